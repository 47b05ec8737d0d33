// The format signature table: one row per known file format, in a fixed order, each with a detector
// that recognises the format's first sector, and the length rule that carving uses.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "disk/sector_device.h"

namespace tallow {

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
};

// A detector looks at the first sector of a would-be file and answers a type id or kTypeNone.
using FormatDetector = int32_t (*)(std::span<const uint8_t> sector);

// How a carved file's length is found; see carving_step.h.
enum class LengthRule : uint8_t {
  kNone,  // recognised, never carved
  kMpeg, kMp4, kRm, kWmv, kSwf, kAvi, kFlv, k3gp, kMkv, kTs, kMts, kMxf, kMp3, kMid, kApe, kWav,
  kMov, kMp2, kMmf, kFla, kGif, kBmp, kJpg, kPng, kPsd, kTif, kIco,
  kPdf, kZip, kHeif, kAvif, kCr3, kWebp, kM4a, kM4v, k3g2,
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

// The 49 lines in table order. The order decides which detector answers first.
std::span<const FormatLine> FormatTable();

// Walks the table in order and returns the first answer other than kTypeNone (kTypeNone when none
// answers). The index on the first byte skips lines that cannot match, so the walk's result is the
// same as calling every line's detector in turn. *lineIndex receives the answering line.
int32_t DetectFormat(std::span<const uint8_t> sector, size_t* lineIndex = nullptr);
// The same walk without the index, for tests that compare the two.
int32_t DetectFormatLinear(std::span<const uint8_t> sector, size_t* lineIndex = nullptr);

// The first (line, extension) whose type id equals typeId: the extension that names carved files of
// that type. False when no row has the id.
bool FindNamingRow(int32_t typeId, const FormatLine** line, std::string_view* extension);

// Whether two lower-case extensions name one format: the same text, or rows of one type id (mpeg,
// mpg and vob; jpg and jpeg; tif and tiff), so that a carved copy named by the naming row is known
// as the file a file system lists under another of its extensions.
bool SameFormatExtension(std::string_view a, std::string_view b);

// Individual detectors. The ones marked "reads" read further sectors through the carving context
// (its device, sector size and current sector); a failed read is an answer, never an error.
int32_t DetectMpeg(std::span<const uint8_t> s);
int32_t DetectMp4(std::span<const uint8_t> s);
int32_t DetectRm(std::span<const uint8_t> s);
int32_t DetectAsf(std::span<const uint8_t> s);
int32_t DetectSwf(std::span<const uint8_t> s);
int32_t DetectAvi(std::span<const uint8_t> s);
int32_t DetectFlv(std::span<const uint8_t> s);
int32_t Detect3gp(std::span<const uint8_t> s);
int32_t DetectMkv(std::span<const uint8_t> s);
int32_t DetectTransportStream(std::span<const uint8_t> s);  // reads
int32_t DetectMts(std::span<const uint8_t> s);              // uses the MTS seen flag
int32_t DetectMxf(std::span<const uint8_t> s);
int32_t DetectMp3(std::span<const uint8_t> s);
int32_t DetectMidi(std::span<const uint8_t> s);
int32_t DetectApe(std::span<const uint8_t> s);
int32_t DetectWav(std::span<const uint8_t> s);
int32_t DetectMov(std::span<const uint8_t> s);
int32_t DetectMp2(std::span<const uint8_t> s);
int32_t DetectMmf(std::span<const uint8_t> s);
int32_t DetectFla(std::span<const uint8_t> s);
int32_t DetectGif(std::span<const uint8_t> s);
int32_t DetectBmp(std::span<const uint8_t> s);
int32_t DetectJpeg(std::span<const uint8_t> s);
int32_t DetectPng(std::span<const uint8_t> s);
int32_t DetectPsd(std::span<const uint8_t> s);
int32_t DetectTiff(std::span<const uint8_t> s);
int32_t DetectIcon(std::span<const uint8_t> s);
int32_t DetectOleDocument(std::span<const uint8_t> s);  // reads
int32_t DetectZipDocument(std::span<const uint8_t> s);  // reads
int32_t DetectPdf(std::span<const uint8_t> s);
int32_t DetectGzip(std::span<const uint8_t> s);
int32_t Detect7z(std::span<const uint8_t> s);
int32_t DetectZip(std::span<const uint8_t> s);
int32_t DetectRar(std::span<const uint8_t> s);
int32_t DetectCab(std::span<const uint8_t> s);
int32_t DetectExecutable(std::span<const uint8_t> s);
int32_t DetectGho(std::span<const uint8_t> s);
int32_t DetectSqlite(std::span<const uint8_t> s);
int32_t DetectDbx(std::span<const uint8_t> s);
int32_t DetectPst(std::span<const uint8_t> s);
int32_t DetectTtf(std::span<const uint8_t> s);
int32_t DetectHeif(std::span<const uint8_t> s);
int32_t DetectAvif(std::span<const uint8_t> s);
int32_t DetectCr3(std::span<const uint8_t> s);
int32_t DetectWebp(std::span<const uint8_t> s);
int32_t DetectM4a(std::span<const uint8_t> s);
int32_t DetectM4v(std::span<const uint8_t> s);
int32_t Detect3g2(std::span<const uint8_t> s);
// ISO base media video brands that the mp4 row's test misses (mp41, avc1, XAVC, ...): answers mp4.
int32_t DetectOtherMp4(std::span<const uint8_t> s);

// Decides among doc (0), xls (3), ppt (5) and a plain compound file (2) for a sector that starts
// with the compound-file signature; the context's current sector is that sector. Reads.
int32_t ClassifyOleDocument(std::span<const uint8_t> header);
// Decides among docx (1), xlsx (4), pptx (6) and no match (49) from the member names of the ZIP
// that starts at the context's current sector; looks at most 20 sectors. Reads.
int32_t ClassifyZipDocument(std::span<const uint8_t> header);

// Whether the first sector of a deleted file still holds what its extension promises. Extensions the
// table does not list are accepted. device may be null (the three detectors that read further
// sectors then see read failures).
bool VerifyContentByExtension(std::span<const uint8_t> sector, std::string_view extension,
                              const SectorDevice* device, uint32_t sectorSize, uint64_t sectorNumber);

}  // namespace tallow
