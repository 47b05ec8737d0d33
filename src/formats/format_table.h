// The format signature table: one row per known file format, in a fixed order, each with a detector
// that recognises the format's first sector, and the length rule that carving uses.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "disk/sector_device.h"

namespace tallow {

struct CarvingContext;

// Type ids. 49 means "no match" and ends the table.
enum FormatTypeId : int32_t {
  kTypeDoc = 0,
  kTypeDocx = 1,
  kTypeOle = 2,
  kTypeXls = 3,
  kTypeXlsx = 4,
  kTypePpt = 5,
  kTypePptx = 6,
  kTypeMso07 = 7,
  kTypePdf = 8,
  kTypeGho = 9,
  kTypeJpg = 10,
  kTypeMp2 = 11,
  kTypeMp3 = 12,
  kTypeMid = 13,
  kTypeMmf = 14,
  kTypeMpeg = 15,
  kType3gp = 16,
  kTypeMov = 17,
  kTypeMp4 = 18,
  kTypeMkv = 19,
  kTypeTs = 20,
  kTypeWav = 21,
  kTypeAvi = 22,
  kTypeRm = 23,
  kTypeWmv = 24,
  kTypeApe = 25,
  kTypeSwf = 26,
  kTypeFlv = 27,
  kTypePsd = 28,
  kTypeBmp = 29,
  kTypePng = 30,
  kTypeGif = 31,
  kTypeTif = 32,
  kTypeCab = 33,
  kType7z = 34,
  kTypeZip = 35,
  kTypeGz = 36,
  kTypeRar = 37,
  kTypePst = 38,
  kTypeDb = 39,
  kTypeDbx = 40,
  kTypeExe = 41,
  kTypeDll = 42,
  kTypeSys = 43,
  kTypeFla = 44,
  kTypeTtf = 45,
  kTypeIco = 46,
  kTypeMts = 47,
  kTypeMxf = 48,
  kTypeNone = 49,
  // Rows added after the original table; 49 keeps its meaning.
  kTypeHeic = 50,
  kTypeAvif = 51,
  kTypeCr3 = 52,
  kTypeWebp = 53,
  kTypeM4a = 54,
  kTypeM4v = 55,
  kType3g2 = 56,
  kTypeMsg = 57,  // an Outlook message: a compound file told apart by its directory
  kTypeAac = 58,  // AAC audio in ADTS frames
};

// A detector looks at the first sector of a would-be file and answers a type id or kTypeNone. The
// context says where that sector lies and what the walk has seen before it; the detectors that read
// further sectors read them through it.
using FormatDetector = int32_t (*)(const CarvingContext& context, std::span<const uint8_t> sector);

// How a carved file's length is found; see carving_step.h.
enum class LengthRule : uint8_t {
  kNone,  // recognised, never carved
  kMpeg, kMp4, kRm, kWmv, kSwf, kAvi, kFlv, k3gp, kMkv, kTs, kMts, kMxf, kMp3, kMid, kApe, kWav,
  kMov, kMp2, kMmf, kFla, kGif, kBmp, kJpg, kPng, kPsd, kTif, kIco,
  kPdf, kZip, kHeif, kAvif, kCr3, kWebp, kM4a, kM4v, k3g2,
  kOle,  // compound files by their allocation table (doc, xls, ppt, msg, ...)
  kAac,  // ADTS frames
};

// One line of the table: the extensions that share a detector and a length rule. Each extension
// keeps its own type id (doc 0 and xls 3 share the compound-file detector).
struct FormatLine {
  static constexpr size_t kMaxExtensions = 17;
  struct Extension {
    std::string_view text;  // lower-case, no dot, at most five characters
    int32_t typeId;
  };
  std::array<Extension, kMaxExtensions> extensions{};
  uint8_t extensionCount = 0;
  FormatDetector detector = nullptr;
  LengthRule rule = LengthRule::kNone;
  uint32_t minLength = 0;  // shortest sector for which the detector can answer anything but 49
};

// The 50 lines in table order. The order decides which detector answers first.
std::span<const FormatLine> FormatTable();

// Walks the table in order and returns the first answer other than kTypeNone (kTypeNone when none
// answers). The index on the first byte skips lines that cannot match, so the walk's result is the
// same as calling every line's detector in turn. *lineIndex receives the answering line.
int32_t DetectFormat(const CarvingContext& context, std::span<const uint8_t> sector, size_t* lineIndex = nullptr);
// The same walk without the index, for tests that compare the two.
int32_t DetectFormatLinear(const CarvingContext& context, std::span<const uint8_t> sector,
                           size_t* lineIndex = nullptr);

// The first (line, extension) whose type id equals typeId: the extension that names carved files of
// that type. False when no row has the id.
bool FindNamingRow(int32_t typeId, const FormatLine** line, std::string_view* extension);

// Whether two lower-case extensions name one format: the same text, or rows of one type id (mpeg,
// mpg and vob; jpg and jpeg; tif and tiff), so that a carved copy named by the naming row is known
// as the file a file system lists under another of its extensions.
bool SameFormatExtension(std::string_view a, std::string_view b);

// Individual detectors. Most look at the sector alone; the ones marked "reads" read further sectors
// through the context (its device, sector size and current sector), and two use what it remembers
// of the walk's earlier sectors. A failed read is an answer, never an error.
int32_t DetectMpeg(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectMp4(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectRm(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectAsf(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectSwf(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectAvi(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectFlv(const CarvingContext& context, std::span<const uint8_t> s);
int32_t Detect3gp(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectMkv(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectTransportStream(const CarvingContext& context, std::span<const uint8_t> s);  // reads; stream memory
int32_t DetectMts(const CarvingContext& context, std::span<const uint8_t> s);  // the mts seen flag
int32_t DetectMxf(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectMp3(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectMidi(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectApe(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectWav(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectMov(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectMp2(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectMmf(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectFla(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectGif(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectBmp(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectJpeg(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectPng(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectPsd(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectTiff(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectIcon(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectOleDocument(const CarvingContext& context, std::span<const uint8_t> s);  // reads
int32_t DetectZipDocument(const CarvingContext& context, std::span<const uint8_t> s);  // reads
int32_t DetectPdf(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectGzip(const CarvingContext& context, std::span<const uint8_t> s);
int32_t Detect7z(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectZip(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectRar(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectCab(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectExecutable(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectGho(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectSqlite(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectDbx(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectPst(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectTtf(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectHeif(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectAvif(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectCr3(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectWebp(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectAdts(const CarvingContext& context, std::span<const uint8_t> s);  // reads
int32_t DetectM4a(const CarvingContext& context, std::span<const uint8_t> s);
int32_t DetectM4v(const CarvingContext& context, std::span<const uint8_t> s);
int32_t Detect3g2(const CarvingContext& context, std::span<const uint8_t> s);
// ISO base media video brands that the mp4 row's test misses (mp41, avc1, XAVC, ...): answers mp4.
int32_t DetectOtherMp4(const CarvingContext& context, std::span<const uint8_t> s);

// Decides among doc (0), xls (3), ppt (5), msg (57), fla (44) and a plain compound file (2) for a
// sector that starts with the compound-file signature, from the file's directory; the context's
// current sector is that sector, and the file is read in bytes from it whatever the sector size.
// Reads.
int32_t ClassifyOleDocument(const CarvingContext& context, std::span<const uint8_t> header);
// Decides among docx (1), xlsx (4), pptx (6) and no match (49) from the member names of the ZIP
// that starts at the context's current sector; looks at most 20 sectors. Reads.
int32_t ClassifyZipDocument(const CarvingContext& context, std::span<const uint8_t> header);

// Whether the first sector of a deleted file still holds what its extension promises. Extensions the
// table does not list are accepted. device may be null (the detectors that read further sectors then
// see read failures). The check builds a carving context of its own for the sector (sectorNumber on
// device), so it can run in the middle of a carving walk without disturbing the walk's context.
bool VerifyContentByExtension(std::span<const uint8_t> sector, std::string_view extension,
                              const SectorDevice* device, uint32_t sectorSize, uint64_t sectorNumber);

// The content check of a file named name whose data starts at sector (absolute, before volumeEnd):
// 1 when the name has no extension, the sector cannot be read or the check passes, else 0.
uint32_t ContentCheckAt(const SectorDevice& device, uint32_t sectorSize, uint64_t volumeEnd, uint64_t sector,
                        std::string_view name);

}  // namespace tallow
