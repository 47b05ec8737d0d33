#include "formats/format_table.h"

#include <array>
#include <initializer_list>
#include <vector>

#include "engine/cluster_content.h"
#include "formats/carving_context.h"
#include "platform/error_codes.h"
#include "platform/text_encoding.h"

namespace tallow {
namespace {

using Ext = FormatLine::Extension;

constexpr FormatLine Line(std::initializer_list<Ext> extensions, FormatDetector detector, LengthRule rule,
                          uint32_t minLength) {
  FormatLine line;
  for (const Ext& e : extensions) line.extensions[line.extensionCount++] = e;
  line.detector = detector;
  line.rule = rule;
  line.minLength = minLength;
  return line;
}

// Table order is significant: the first detector that answers wins. Video and audio come before
// pictures, pictures before documents, archives last; fla (a compound file whose directory names a
// Flash authoring file) precedes the compound-file line, and the OOXML line precedes plain zip.
const std::array<FormatLine, 50> kTable = {{
    Line({{"mpeg", kTypeMpeg}, {"mpg", kTypeMpeg}, {"vob", kTypeMpeg}}, DetectMpeg, LengthRule::kMpeg, 16),
    Line({{"mp4", kTypeMp4}}, DetectMp4, LengthRule::kMp4, 32),
    Line({{"rmvb", kTypeRm}, {"rm", kTypeRm}}, DetectRm, LengthRule::kRm, 4),
    Line({{"wmv", kTypeWmv}, {"asf", kTypeWmv}, {"wma", kTypeWmv}}, DetectAsf, LengthRule::kWmv, 24),
    Line({{"swf", kTypeSwf}}, DetectSwf, LengthRule::kSwf, 8),
    Line({{"avi", kTypeAvi}}, DetectAvi, LengthRule::kAvi, 16),
    Line({{"flv", kTypeFlv}}, DetectFlv, LengthRule::kFlv, 16),
    Line({{"3gp", kType3gp}}, Detect3gp, LengthRule::k3gp, 32),
    Line({{"mkv", kTypeMkv}}, DetectMkv, LengthRule::kMkv, 16),
    Line({{"ts", kTypeTs}}, DetectTransportStream, LengthRule::kTs, 188),
    Line({{"mts", kTypeMts}}, DetectMts, LengthRule::kMts, 16),
    Line({{"mxf", kTypeMxf}}, DetectMxf, LengthRule::kMxf, 16),
    Line({{"mp3", kTypeMp3}}, DetectMp3, LengthRule::kMp3, 10),
    Line({{"mid", kTypeMid}}, DetectMidi, LengthRule::kMid, 16),
    Line({{"ape", kTypeApe}}, DetectApe, LengthRule::kApe, 4),
    Line({{"wav", kTypeWav}}, DetectWav, LengthRule::kWav, 16),
    Line({{"mov", kTypeMov}}, DetectMov, LengthRule::kMov, 16),
    Line({{"mp2", kTypeMp2}}, DetectMp2, LengthRule::kMp2, 4),
    Line({{"mmf", kTypeMmf}}, DetectMmf, LengthRule::kMmf, 4),
    Line({{"fla", kTypeFla}}, DetectFla, LengthRule::kFla, 16),
    Line({{"gif", kTypeGif}}, DetectGif, LengthRule::kGif, 8),
    Line({{"bmp", kTypeBmp}, {"dib", kTypeBmp}}, DetectBmp, LengthRule::kBmp, 40),
    Line({{"jpg", kTypeJpg}, {"jpeg", kTypeJpg}, {"jpe", kTypeJpg}, {"jfif", kTypeJpg}}, DetectJpeg,
         LengthRule::kJpg, 16),
    Line({{"png", kTypePng}}, DetectPng, LengthRule::kPng, 8),
    Line({{"psd", kTypePsd}}, DetectPsd, LengthRule::kPsd, 40),
    Line({{"tif", kTypeTif}, {"tiff", kTypeTif}}, DetectTiff, LengthRule::kTif, 4),
    Line({{"ico", kTypeIco}}, DetectIcon, LengthRule::kIco, 16),
    Line({{"doc", kTypeDoc}, {"dot", kTypeDoc}, {"wps", kTypeDoc}, {"wpt", kTypeDoc},
          {"xls", kTypeXls}, {"xlt", kTypeXls}, {"xla", kTypeXls}, {"et", kTypeXls}, {"ett", kTypeXls},
          {"ppt", kTypePpt}, {"pot", kTypePpt}, {"pps", kTypePpt}, {"dps", kTypePpt}, {"dpt", kTypePpt},
          {"ole", kTypeOle}, {"msg", kTypeMsg}},
         DetectOleDocument, LengthRule::kOle, 8),
    Line({{"docx", kTypeDocx}, {"docm", kTypeDocx}, {"dotm", kTypeDocx}, {"dotx", kTypeDocx},
          {"xlsx", kTypeXlsx}, {"xlsb", kTypeXlsx}, {"xlsm", kTypeXlsx}, {"xlam", kTypeXlsx}, {"xltx", kTypeXlsx},
          {"xltm", kTypeXlsx},
          {"pptx", kTypePptx}, {"pptm", kTypePptx}, {"potx", kTypePptx}, {"potm", kTypePptx}, {"ppsx", kTypePptx},
          {"ppsm", kTypePptx},
          {"mso07", kTypeMso07}},
         DetectZipDocument, LengthRule::kZip, 50),
    Line({{"pdf", kTypePdf}}, DetectPdf, LengthRule::kPdf, 5),
    Line({{"gz", kTypeGz}, {"gzip", kTypeGz}}, DetectGzip, LengthRule::kNone, 16),
    Line({{"7z", kType7z}}, Detect7z, LengthRule::kNone, 5),
    Line({{"zip", kTypeZip}}, DetectZip, LengthRule::kZip, 48),
    Line({{"rar", kTypeRar}}, DetectRar, LengthRule::kNone, 7),
    Line({{"cab", kTypeCab}}, DetectCab, LengthRule::kNone, 36),
    Line({{"exe", kTypeExe}, {"dll", kTypeDll}, {"sys", kTypeSys}}, DetectExecutable, LengthRule::kNone, 512),
    Line({{"gho", kTypeGho}}, DetectGho, LengthRule::kNone, 4),
    Line({{"db", kTypeDb}}, DetectSqlite, LengthRule::kNone, 16),
    Line({{"dbx", kTypeDbx}}, DetectDbx, LengthRule::kNone, 16),
    Line({{"pst", kTypePst}}, DetectPst, LengthRule::kNone, 16),
    Line({{"ttf", kTypeTtf}}, DetectTtf, LengthRule::kNone, 16),
    // Formats of current phones and cameras, added after the original rows so that those keep
    // their order and answers.
    Line({{"heic", kTypeHeic}, {"heif", kTypeHeic}}, DetectHeif, LengthRule::kHeif, 16),
    Line({{"avif", kTypeAvif}}, DetectAvif, LengthRule::kAvif, 16),
    Line({{"cr3", kTypeCr3}}, DetectCr3, LengthRule::kCr3, 16),
    Line({{"webp", kTypeWebp}}, DetectWebp, LengthRule::kWebp, 16),
    // ISO base media brands the mp4, mov and 3gp rows do not test. The last line answers mp4's own
    // id, so its files are named and measured by the mp4 row.
    Line({{"m4a", kTypeM4a}, {"m4b", kTypeM4a}}, DetectM4a, LengthRule::kM4a, 16),
    Line({{"m4v", kTypeM4v}, {"f4v", kTypeM4v}}, DetectM4v, LengthRule::kM4v, 16),
    Line({{"3g2", kType3g2}}, Detect3g2, LengthRule::k3g2, 16),
    Line({{"mp4", kTypeMp4}}, DetectOtherMp4, LengthRule::kMp4, 16),
    // AAC in ADTS frames, added last so that the rows above keep their answers.
    Line({{"aac", kTypeAac}}, DetectAdts, LengthRule::kAac, 7),
}};

// The first bytes each line can answer for, in table order; "" means any first byte (the test looks
// elsewhere: an ftyp box, an mts table, an OOXML member name at offset 31).
const std::array<std::string_view, 50> kFirstBytes = {{
    std::string_view("\x00", 1),  // mpeg
    "",                           // mp4: ftyp at 4
    ".",                          // rm
    "\x30",                       // asf
    "CF",                         // swf
    "R",                          // avi
    "F",                          // flv
    "",                           // 3gp: ftyp at 4
    "\x1A",                       // mkv
    "\x47",                       // ts
    "",                           // mts: table at 8
    "\x06",                       // mxf
    "I",                          // mp3
    "M",                          // mid
    "M",                          // ape
    "R",                          // wav
    "",                           // mov: "moov" or ftyp at 4
    "\xFF",                       // mp2
    "M",                          // mmf
    "\xD0",                       // fla
    "G",                          // gif
    "B",                          // bmp
    "\xFF",                       // jpg
    "\x89",                       // png
    "8",                          // psd
    "MI",                         // tif
    std::string_view("\x00", 1),  // ico
    "\xD0",                       // ole
    "",                           // ooxml: PK or a member name at 31
    "%",                          // pdf
    "\x1F",                       // gz
    "7",                          // 7z
    "P",                          // zip
    "R",                          // rar
    "M",                          // cab
    "M",                          // exe
    "\xFE",                       // gho
    "S",                          // db
    "\xCF",                       // dbx
    "!",                          // pst
    std::string_view("\x00", 1),  // ttf
    std::string_view("\x00", 1),  // heic: the ftyp box's size is small
    std::string_view("\x00", 1),  // avif
    std::string_view("\x00", 1),  // cr3
    "R",                          // webp: RIFF
    std::string_view("\x00", 1),  // m4a
    std::string_view("\x00", 1),  // m4v
    std::string_view("\x00", 1),  // 3g2
    std::string_view("\x00", 1),  // other mp4 brands
    "\xFFI",                      // aac: the ADTS sync, or an ID3v2 tag before it
}};

// For every first byte, the lines that can answer, in table order.
struct FirstByteIndex {
  static constexpr size_t kMaxLines = 16;
  std::array<std::array<uint8_t, kMaxLines>, 256> lines{};
  std::array<uint8_t, 256> counts{};

  FirstByteIndex() {
    for (size_t value = 0; value < 256; ++value) {
      for (size_t line = 0; line < kTable.size(); ++line) {
        std::string_view first = kFirstBytes[line];
        bool may = first.empty() || first.find(static_cast<char>(value)) != std::string_view::npos;
        if (may) lines[value][counts[value]++] = static_cast<uint8_t>(line);
      }
    }
  }
};

const FirstByteIndex& Index() {
  static const FirstByteIndex index;
  return index;
}

}  // namespace

std::span<const FormatLine> FormatTable() { return kTable; }

int32_t DetectFormat(const CarvingContext& context, std::span<const uint8_t> sector, size_t* lineIndex) {
  if (sector.empty()) return kTypeNone;
  const FirstByteIndex& index = Index();
  uint8_t first = sector[0];
  for (size_t i = 0; i < index.counts[first]; ++i) {
    size_t line = index.lines[first][i];
    int32_t answer = kTable[line].detector(context, sector);
    if (answer != kTypeNone) {
      if (lineIndex) *lineIndex = line;
      return answer;
    }
  }
  return kTypeNone;
}

int32_t DetectFormatLinear(const CarvingContext& context, std::span<const uint8_t> sector, size_t* lineIndex) {
  for (size_t line = 0; line < kTable.size(); ++line) {
    int32_t answer = kTable[line].detector(context, sector);
    if (answer != kTypeNone) {
      if (lineIndex) *lineIndex = line;
      return answer;
    }
  }
  return kTypeNone;
}

bool FindNamingRow(int32_t typeId, const FormatLine** line, std::string_view* extension) {
  for (const FormatLine& l : kTable) {
    for (size_t e = 0; e < l.extensionCount; ++e) {
      if (l.extensions[e].typeId == typeId) {
        if (line) *line = &l;
        if (extension) *extension = l.extensions[e].text;
        return true;
      }
    }
  }
  return false;
}

namespace {
int32_t TypeOfExtension(std::string_view extension) {
  for (const FormatLine& l : kTable)
    for (size_t e = 0; e < l.extensionCount; ++e)
      if (l.extensions[e].text == extension) return l.extensions[e].typeId;
  return kTypeNone;
}
}  // namespace

bool SameFormatExtension(std::string_view a, std::string_view b) {
  if (a == b) return true;
  int32_t type = TypeOfExtension(a);
  return type != kTypeNone && type == TypeOfExtension(b);
}

bool VerifyContentByExtension(std::span<const uint8_t> sector, std::string_view extension,
                              const SectorDevice* device, uint32_t sectorSize, uint64_t sectorNumber) {
  for (const FormatLine& line : kTable) {
    for (size_t e = 0; e < line.extensionCount; ++e) {
      if (!EqualsNoCase(line.extensions[e].text, extension)) continue;
      // A context of the check's own: it reads from the file's sector on and has no stream memory,
      // so a carving walk that the check runs in the middle of keeps its own context untouched.
      CarvingContext context;
      context.sectorSize = sectorSize;
      context.device = device;
      context.startSector = context.currentSector = sectorNumber;
      context.tsContinuation = false;
      return line.detector(context, sector) == line.extensions[e].typeId;
    }
  }
  return true;  // the table does not know this extension: nothing to contradict it
}

uint32_t ContentCheckAt(const SectorDevice& device, uint32_t sectorSize, uint64_t volumeEnd, uint64_t sector,
                        std::string_view name) {
  if (name.find('.') == std::string_view::npos) return 1;
  std::vector<uint8_t> bytes;
  size_t got = 0;
  if (ReadVolumeSectors(device, sectorSize, volumeEnd, sector, 1, bytes, &got) != kSuccess || got == 0) return 1;
  return VerifyContentByExtension(std::span<const uint8_t>(bytes.data(), got), GetExtension(name), &device, sectorSize,
                                  sector)
             ? 1
             : 0;
}

}  // namespace tallow
