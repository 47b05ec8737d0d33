// The detectors of the format table. Each looks at the first sector of a would-be file; every read of
// the sector goes through the bounds-checked loaders, so a short or hostile sector reads as zeros.
#include <algorithm>
#include <array>
#include <optional>
#include <cstring>
#include <vector>

#include "formats/carving_context.h"
#include "formats/container_lengths.h"
#include "formats/format_table.h"
#include "platform/byte_order.h"
#include "platform/text_encoding.h"

namespace tallow {
namespace {

using Bytes = std::span<const uint8_t>;

bool Has(Bytes s, size_t offset, std::string_view text) {
  if (!InBounds(s, offset, text.size())) return false;
  return std::memcmp(s.data() + offset, text.data(), text.size()) == 0;
}

template <size_t N>
bool HasBytes(Bytes s, size_t offset, const uint8_t (&bytes)[N]) {
  return InBounds(s, offset, N) && std::memcmp(s.data() + offset, bytes, N) == 0;
}

// Whether the pattern occurs wholly inside s[0, limit).
bool Occurs(Bytes s, size_t limit, Bytes pattern) {
  limit = std::min(limit, s.size());
  if (pattern.empty() || limit < pattern.size()) return false;
  return std::search(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(limit), pattern.begin(), pattern.end()) !=
         s.begin() + static_cast<std::ptrdiff_t>(limit);
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

bool StartsWithNoCase(Bytes s, size_t offset, std::string_view text) {
  if (!InBounds(s, offset, text.size())) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (LowerAscii(s[offset + i]) != LowerAscii(static_cast<uint8_t>(text[i]))) return false;
  }
  return true;
}

// A UTF-16LE name at offset that begins with text, ignoring ASCII case.
bool Utf16StartsWithNoCase(Bytes s, size_t offset, std::string_view text) {
  if (!InBounds(s, offset, text.size() * 2)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    uint16_t ch = LoadLE16(s, offset + 2 * i);
    if (ch > 0x7F || LowerAscii(static_cast<uint8_t>(ch)) != LowerAscii(static_cast<uint8_t>(text[i]))) return false;
  }
  return true;
}

// Sector sizes the readers accept: a 64 KiB block holds at least one sector.
bool UsableSectorSize(uint32_t size) { return size != 0 && size <= kWorkBufferSize; }

// A buffer for the detectors that read further sectors: zero-filled, at least minBytes and at least
// count sectors long.
std::vector<uint8_t> SectorBuffer(uint32_t sectorSize, size_t minBytes, uint64_t sectors) {
  return std::vector<uint8_t>(std::max<size_t>(minBytes, static_cast<size_t>(sectors) * sectorSize), 0);
}

}  // namespace

int32_t DetectMpeg(const CarvingContext&, Bytes s) {
  static constexpr uint8_t kPack[] = {0x00, 0x00, 0x01, 0xBA};
  static constexpr uint8_t kSystem[] = {0x00, 0x00, 0x01, 0xBB};
  static constexpr uint8_t kSequence[] = {0x00, 0x00, 0x01, 0xB3};
  static constexpr uint8_t kGop[] = {0x00, 0x00, 0x01, 0xB8};
  if (s.size() < 16) return kTypeNone;
  if (HasBytes(s, 0, kPack) && Occurs(s, 32, kSystem)) return kTypeMpeg;
  if (HasBytes(s, 0, kSequence) && Occurs(s, 32, kGop)) return kTypeMpeg;
  return kTypeNone;
}

int32_t DetectMp4(const CarvingContext&, Bytes s) {
  if (s.size() < 32 || !Has(s, 4, "ftyp")) return kTypeNone;
  return Has(s, 8, "iso") || Has(s, 8, "mp42") ? kTypeMp4 : kTypeNone;
}

int32_t DetectRm(const CarvingContext&, Bytes s) { return Has(s, 0, ".RMF") ? kTypeRm : kTypeNone; }

int32_t DetectAsf(const CarvingContext&, Bytes s) {
  static constexpr uint8_t kHeaderObject[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  return s.size() >= 24 && HasBytes(s, 0, kHeaderObject) ? kTypeWmv : kTypeNone;
}

int32_t DetectSwf(const CarvingContext&, Bytes s) {
  if (s.size() < 8) return kTypeNone;
  uint8_t version = s[3];
  if (Has(s, 0, "CWS") && version >= 6 && version <= 15) return kTypeSwf;
  if (Has(s, 0, "FWS") && version < 6) return kTypeSwf;
  return kTypeNone;
}

int32_t DetectAvi(const CarvingContext&, Bytes s) {
  return s.size() >= 16 && Has(s, 0, "RIFF") && Has(s, 8, "AVI ") && Has(s, 12, "LIST") ? kTypeAvi : kTypeNone;
}

int32_t DetectFlv(const CarvingContext&, Bytes s) {
  static constexpr uint8_t kSignature[] = {0x46, 0x4C, 0x56, 0x01};
  static constexpr uint8_t kHeaderSize[] = {0x00, 0x00, 0x00, 0x09};
  return s.size() >= 16 && HasBytes(s, 0, kSignature) && HasBytes(s, 5, kHeaderSize) ? kTypeFlv : kTypeNone;
}

int32_t Detect3gp(const CarvingContext&, Bytes s) {
  return s.size() >= 32 && Has(s, 4, "ftyp") && Has(s, 8, "3gp") ? kType3gp : kTypeNone;
}

int32_t DetectMkv(const CarvingContext&, Bytes s) {
  static constexpr uint8_t kEbml[] = {0x1A, 0x45, 0xDF, 0xA3};
  return s.size() >= 16 && HasBytes(s, 0, kEbml) ? kTypeMkv : kTypeNone;
}

int32_t DetectTransportStream(const CarvingContext& c, Bytes s) {
  constexpr size_t kPacket = 188;
  if (s.size() < kPacket || s[0] != 0x47 || (s[1] == 0 && s[2] == 0 && s[3] == 0)) return kTypeNone;
  for (size_t offset = 0; offset < s.size(); offset += kPacket) {
    if (s[offset] != 0x47) return kTypeNone;
  }
  if (!UsableSectorSize(c.sectorSize)) return kTypeNone;
  // The grid must go on for 4096 bytes: 22 packets.
  uint64_t sectors = std::max<uint64_t>(1, 4096 / c.sectorSize);
  std::vector<uint8_t> ahead = SectorBuffer(c.sectorSize, 4096, sectors);
  uint64_t got = ReadCarvingSectors(c, c.currentSector, sectors, ahead.data());
  if (got == 0 || got * c.sectorSize < 21 * kPacket + 1) return kTypeNone;
  for (size_t i = 0; i < 22; ++i) {
    if (ahead[i * kPacket] != 0x47) return kTypeNone;
  }
  if (c.tsContinuation) {
    // A grid that merely runs on from the previous sector is the middle of a stream already seen.
    // Sector 0 has no previous sector, so nothing can run on into it.
    if (c.currentSector > 0) {
      std::vector<uint8_t> previous = SectorBuffer(c.sectorSize, 0, 1);
      if (ReadCarvingSectors(c, c.currentSector - 1, 1, previous.data()) != 1) return kTypeNone;
      for (size_t j = 1; j * kPacket <= c.sectorSize; ++j) {
        if (previous[c.sectorSize - j * kPacket] == 0x47) return kTypeNone;
      }
    }
    for (const auto& [first, last] : c.tsRanges) {
      if (c.startSector >= first && c.startSector <= last) return kTypeNone;
    }
  }
  return kTypeTs;
}

int32_t DetectMts(const CarvingContext& c, Bytes s) {
  static constexpr uint8_t kPat[] = {0x00, 0x00, 0xB0, 0x11, 0x00, 0x00, 0xC1, 0x00};
  if (s.size() < 16 || !HasBytes(s, 8, kPat)) return kTypeNone;
  // Inside an mts stream every packet carries a time stamp in bytes 0-3; its repeated tables are
  // not new files.
  if (c.mtsSeen && (s[0] | s[1] | s[2] | s[3]) != 0) return kTypeNone;
  return kTypeMts;
}

int32_t DetectMxf(const CarvingContext&, Bytes s) {
  static constexpr uint8_t kPartition[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                           0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
  return s.size() >= 16 && HasBytes(s, 0, kPartition) ? kTypeMxf : kTypeNone;
}

int32_t DetectMp3(const CarvingContext&, Bytes s) {
  if (s.size() < 10 || !Has(s, 0, "ID3")) return kTypeNone;
  if (s[3] == 0xFF || s[4] == 0xFF || (s[5] & 0x1F) != 0) return kTypeNone;
  for (size_t i = 6; i < 10; ++i) {
    if (s[i] >= 0x80) return kTypeNone;  // the tag size is a 28-bit synch-safe number
  }
  return kTypeMp3;
}

int32_t DetectMidi(const CarvingContext&, Bytes s) {
  return s.size() >= 16 && Has(s, 0, "MThd") && LoadBE32(s, 4) == 6 && Has(s, 14, "MTrk") ? kTypeMid : kTypeNone;
}

int32_t DetectApe(const CarvingContext&, Bytes s) { return Has(s, 0, "MAC ") ? kTypeApe : kTypeNone; }

int32_t DetectWav(const CarvingContext&, Bytes s) {
  return s.size() >= 16 && Has(s, 0, "RIFF") && Has(s, 8, "WAVE") && Has(s, 12, "fmt ") ? kTypeWav : kTypeNone;
}

int32_t DetectMov(const CarvingContext&, Bytes s) {
  if (s.size() < 16) return kTypeNone;
  if (Has(s, 0, "moov")) return kTypeMov;
  return Has(s, 4, "ftyp") && Has(s, 8, "qt  ") ? kTypeMov : kTypeNone;
}

int32_t DetectMp2(const CarvingContext&, Bytes s) {
  static constexpr uint8_t kFrame[] = {0xFF, 0xFD, 0xE4, 0x00};
  return HasBytes(s, 0, kFrame) ? kTypeMp2 : kTypeNone;
}

int32_t DetectMmf(const CarvingContext&, Bytes s) { return Has(s, 0, "MMMD") ? kTypeMmf : kTypeNone; }

// A compound file is a Flash authoring file only when its directory says so; the documents and
// other compound files are the compound-file row's.
int32_t DetectFla(const CarvingContext& c, Bytes s) {
  static constexpr uint8_t kOle[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  return s.size() >= 16 && HasBytes(s, 0, kOle) && ClassifyOleDocument(c, s) == kTypeFla ? kTypeFla : kTypeNone;
}

int32_t DetectGif(const CarvingContext&, Bytes s) {
  if (s.size() < 8 || !Has(s, 0, "GIF")) return kTypeNone;
  return IsDigit(s[3]) && IsDigit(s[4]) && s[5] >= 'a' && s[5] <= 'z' ? kTypeGif : kTypeNone;
}

int32_t DetectBmp(const CarvingContext&, Bytes s) {
  if (s.size() < 40 || !(Has(s, 0, "BM") || Has(s, 0, "BA"))) return kTypeNone;
  // Reserved words zero and a BITMAPINFOHEADER (40 bytes) behind the file header.
  return LoadLE16(s, 6) == 0 && LoadLE16(s, 8) == 0 && LoadLE32(s, 14) == 40 ? kTypeBmp : kTypeNone;
}

int32_t DetectJpeg(const CarvingContext&, Bytes s) {
  static constexpr uint8_t kApp0[] = {0xFF, 0xD8, 0xFF, 0xE0};
  static constexpr uint8_t kApp1[] = {0xFF, 0xD8, 0xFF, 0xE1};
  if (s.size() < 16) return kTypeNone;
  if (HasBytes(s, 0, kApp0) && Has(s, 6, "JFIF")) return kTypeJpg;
  if (HasBytes(s, 0, kApp1) && Has(s, 6, "Exif")) return kTypeJpg;
  return kTypeNone;
}

int32_t DetectPng(const CarvingContext&, Bytes s) {
  static constexpr uint8_t kSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  return HasBytes(s, 0, kSignature) ? kTypePng : kTypeNone;
}

int32_t DetectPsd(const CarvingContext&, Bytes s) { return s.size() >= 40 && Has(s, 0, "8BPS") ? kTypePsd : kTypeNone; }

int32_t DetectTiff(const CarvingContext&, Bytes s) {
  static constexpr uint8_t kBig[] = {0x4D, 0x4D, 0x00, 0x2A};
  static constexpr uint8_t kLittle[] = {0x49, 0x49, 0x2A, 0x00};
  return HasBytes(s, 0, kBig) || HasBytes(s, 0, kLittle) ? kTypeTif : kTypeNone;
}

int32_t DetectIcon(const CarvingContext&, Bytes s) {
  static constexpr uint8_t kIconDir[] = {0x00, 0x00, 0x01, 0x00};
  if (s.size() < 16 || !HasBytes(s, 0, kIconDir)) return kTypeNone;
  uint64_t count = LoadLE16(s, 4);
  if (count == 0 || 16 * count + 6 > s.size()) return kTypeNone;
  // The images must lie back to back directly behind the directory, in directory order.
  uint64_t expected = 16 * count + 6;
  for (uint64_t i = 0; i < count; ++i) {
    size_t entry = static_cast<size_t>(6 + 16 * i);
    if (s[entry + 3] != 0) return kTypeNone;  // reserved byte
    if (LoadLE32(s, entry + 12) != expected) return kTypeNone;
    expected += LoadLE32(s, entry + 8);
  }
  return kTypeIco;
}

int32_t ClassifyOleDocument(const CarvingContext& c, Bytes header) {
  // The directory tells what the file holds: the streams at its top level and the root's class id.
  SectorFileBytes file(c, header);
  const std::optional<CompoundKind> kind = IdentifyCompoundFile(file);
  switch (kind.value_or(CompoundKind::kUnknown)) {
    case CompoundKind::kWord: return kTypeDoc;
    case CompoundKind::kExcel: return kTypeXls;
    case CompoundKind::kPowerPoint: return kTypePpt;
    case CompoundKind::kOutlook: return kTypeMsg;
    case CompoundKind::kFlash: return kTypeFla;
    case CompoundKind::kThumbs: return kTypeOle;  // a thumbnail cache: a plain compound file
    case CompoundKind::kUnknown: break;
  }
  // A directory that cannot be read: the stream behind the header often starts with Word's magic
  // (A5EC) or a BIFF8 workbook's BOF record (0809, version 0600).
  std::array<uint8_t, 6> stream{};
  const uint64_t headerSector = LoadLE16(header, 30) == 12 ? 4096 : 512;
  if (!file.Read(headerSector, stream)) return kTypeOle;
  const Bytes s(stream.data(), stream.size());
  if (LoadLE16(s, 0) == 0xA5EC) return kTypeDoc;
  if (LoadLE16(s, 0) == 0x0809 && LoadLE16(s, 2) == 0x0010 && LoadLE16(s, 4) == 0x0600) return kTypeXls;
  return kTypeOle;
}

int32_t DetectOleDocument(const CarvingContext& c, Bytes s) {
  static constexpr uint8_t kOle[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (!HasBytes(s, 0, kOle)) return kTypeNone;
  // A Flash authoring file is the fla row's.
  const int32_t type = ClassifyOleDocument(c, s);
  return type == kTypeFla ? kTypeNone : type;
}

namespace {

// The next occurrence of a 4-byte signature in window at or after from; npos when none.
size_t FindSignature(Bytes window, size_t from, const uint8_t (&signature)[4]) {
  if (from >= window.size()) return std::string_view::npos;
  auto it = std::search(window.begin() + static_cast<std::ptrdiff_t>(from), window.end(), signature, signature + 4);
  return it == window.end() ? std::string_view::npos : static_cast<size_t>(it - window.begin());
}

int32_t ClassifyMemberName(Bytes window, size_t name) {
  if (StartsWithNoCase(window, name, "word")) return kTypeDocx;
  if (StartsWithNoCase(window, name, "ppt")) return kTypePptx;
  if (StartsWithNoCase(window, name, "xl")) return kTypeXlsx;
  return kTypeNone;
}

}  // namespace

int32_t ClassifyZipDocument(const CarvingContext& c, Bytes) {
  static constexpr uint8_t kLocal[] = {0x50, 0x4B, 0x03, 0x04};
  static constexpr uint8_t kCentral[] = {0x50, 0x4B, 0x01, 0x02};
  static constexpr uint8_t kEnd[] = {0x50, 0x4B, 0x05, 0x06};
  constexpr uint64_t kWindowSectors = 4;
  constexpr uint64_t kMaxSectors = 20;
  constexpr size_t npos = std::string_view::npos;
  if (!UsableSectorSize(c.sectorSize)) return kTypeNone;
  const size_t windowSize = kWindowSectors * c.sectorSize + 4;
  std::vector<uint8_t> window(windowSize, 0);
  uint64_t sectorsRead = 0;
  while (true) {
    // The first 4 bytes carry the end of the previous window, so that a signature cut by the
    // window boundary is still seen.
    // A ZIP near the end of the device brings fewer sectors; the missing part reads as zeros.
    std::fill(window.begin() + 4, window.end(), 0);
    uint64_t got = ReadCarvingSectors(c, c.currentSector + sectorsRead, kWindowSectors, window.data() + 4);
    if (got == 0) return kTypeNone;
    sectorsRead += kWindowSectors;
    Bytes w(window.data(), window.size());
    size_t end = FindSignature(w, 0, kEnd);
    size_t local = 0, central = 0;
    bool localDone = false, centralDone = false;
    bool firstLocal = true, firstCentral = true;
    while (!localDone || !centralDone) {
      if (!localDone) {
        size_t hit = FindSignature(w, firstLocal ? 0 : local + 4, kLocal);
        firstLocal = false;
        if (hit == npos || (end != npos && hit > end) || w.size() - hit - 4 <= 4) {
          localDone = true;
        } else {
          local = hit;
          int32_t answer = ClassifyMemberName(w, hit + 30);
          if (answer != kTypeNone) return answer;
        }
      }
      if (!centralDone) {
        size_t hit = FindSignature(w, firstCentral ? 0 : central + 4, kCentral);
        firstCentral = false;
        if (hit == npos || (end != npos && hit > end) || w.size() - hit - 4 <= 47) {
          centralDone = true;
        } else {
          central = hit;
          int32_t answer = ClassifyMemberName(w, hit + 46);
          if (answer != kTypeNone) return answer;
        }
      }
    }
    std::memmove(window.data(), window.data() + windowSize - 4, 4);
    if (sectorsRead >= kMaxSectors) return kTypeNone;
  }
}

int32_t DetectZipDocument(const CarvingContext& c, Bytes s) {
  static constexpr uint8_t kLocal[] = {0x50, 0x4B, 0x03, 0x04};
  if (s.size() < 50) return kTypeNone;
  if (!HasBytes(s, 0, kLocal) && !Has(s, 31, "[Content_Types].xml")) return kTypeNone;
  return ClassifyZipDocument(c, s);
}

int32_t DetectPdf(const CarvingContext&, Bytes s) { return Has(s, 0, "%PDF-") ? kTypePdf : kTypeNone; }

int32_t DetectGzip(const CarvingContext&, Bytes s) {
  if (s.size() < 16 || s[0] != 0x1F || s[1] != 0x8B || s[2] != 0x08) return kTypeNone;
  if (s[3] != 0 && s[3] != 8) return kTypeNone;    // flags: none, or a file name
  if (s[8] != 2 && s[8] != 4) return kTypeNone;    // extra flags: best or fastest compression
  if (s[9] > 13 && s[9] != 0xFF) return kTypeNone;  // operating system
  return kTypeGz;
}

int32_t Detect7z(const CarvingContext&, Bytes s) {
  static constexpr uint8_t kSignature[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27};
  return HasBytes(s, 0, kSignature) ? kType7z : kTypeNone;
}

int32_t DetectZip(const CarvingContext&, Bytes s) {
  static constexpr uint8_t kLocal[] = {0x50, 0x4B, 0x03, 0x04};
  return s.size() >= 48 && HasBytes(s, 0, kLocal) ? kTypeZip : kTypeNone;
}

int32_t DetectRar(const CarvingContext&, Bytes s) {
  static constexpr uint8_t kSignature[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  return HasBytes(s, 0, kSignature) ? kTypeRar : kTypeNone;
}

int32_t DetectCab(const CarvingContext&, Bytes s) { return s.size() >= 36 && Has(s, 0, "MSCF") ? kTypeCab : kTypeNone; }

int32_t DetectExecutable(const CarvingContext&, Bytes s) {
  if (s.size() < 512 || !Has(s, 0, "MZ")) return kTypeNone;
  uint32_t pe = LoadLE32(s, 60);  // e_lfanew
  if (pe > 488) return kTypeNone;
  static constexpr uint8_t kPe[] = {0x50, 0x45, 0x00, 0x00};
  if (!HasBytes(s, pe, kPe)) return kTypeNone;
  uint16_t characteristics = LoadLE16(s, pe + 22);
  if ((characteristics & 0x0002) == 0) return kTypeNone;  // not executable
  if (characteristics & 0x1000) return kTypeSys;
  if (characteristics & 0x2000) return kTypeDll;
  return kTypeExe;
}

int32_t DetectGho(const CarvingContext&, Bytes s) {
  static constexpr uint8_t kSignature[] = {0xFE, 0xEF, 0x00, 0x00};
  return HasBytes(s, 0, kSignature) ? kTypeGho : kTypeNone;
}

int32_t DetectSqlite(const CarvingContext&, Bytes s) {
  static constexpr uint8_t kSignature[] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                           'o', 'r', 'm', 'a', 't', ' ', '3', 0};
  return HasBytes(s, 0, kSignature) ? kTypeDb : kTypeNone;
}

int32_t DetectDbx(const CarvingContext&, Bytes s) {
  static constexpr uint8_t kSignature[] = {0xCF, 0xAD, 0x12, 0xFE};
  return s.size() >= 16 && HasBytes(s, 0, kSignature) ? kTypeDbx : kTypeNone;
}

int32_t DetectPst(const CarvingContext&, Bytes s) {
  return s.size() >= 16 && Has(s, 0, "!BDN") && Has(s, 8, "SM") ? kTypePst : kTypeNone;
}

int32_t DetectTtf(const CarvingContext&, Bytes s) {
  static constexpr uint8_t kVersion[] = {0x00, 0x01, 0x00, 0x00};
  if (s.size() < 16 || !HasBytes(s, 0, kVersion)) return kTypeNone;
  uint64_t tables = LoadBE16(s, 4);
  if (tables == 0 || LoadBE16(s, 6) == 0 || LoadBE16(s, 8) == 0 || LoadBE16(s, 10) == 0) return kTypeNone;
  if (16 * tables + 16 > s.size()) return kTypeNone;
  return HasBytes(s, static_cast<size_t>(12 + 16 * tables), kVersion) ? kTypeTtf : kTypeNone;
}

namespace {

// The brands of an ISO base media file type box at the start of the sector: the major brand at 8,
// the compatible brands from 16 to the box's end (within the sector). The box is small, so its size
// starts with a zero byte: the table's index offers these rows only sectors that start with one.
bool IsFileTypeBox(Bytes s) { return s.size() >= 16 && s[0] == 0 && Has(s, 4, "ftyp"); }

bool HasBrand(Bytes s, std::string_view brand, bool compatibleToo) {
  if (!IsFileTypeBox(s)) return false;
  if (Has(s, 8, brand)) return true;
  if (!compatibleToo) return false;
  const size_t end = std::min<size_t>(LoadBE32(s, 0), s.size());
  for (size_t at = 16; at + 4 <= end; at += 4) {
    if (Has(s, at, brand)) return true;
  }
  return false;
}

bool IsAvif(Bytes s) { return HasBrand(s, "avif", false) || HasBrand(s, "avis", false); }

}  // namespace

// The detectors that try several brands look for the file type box once: every sector that starts
// with a zero byte (free space among them) meets them all.
int32_t DetectHeif(const CarvingContext&, Bytes s) {
  if (!IsFileTypeBox(s)) return kTypeNone;
  for (std::string_view brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs"}) {
    if (HasBrand(s, brand, false)) return kTypeHeic;
  }
  // The generic image brands name HEIF unless the file lists itself as AVIF.
  if ((HasBrand(s, "mif1", false) || HasBrand(s, "msf1", false)) && !HasBrand(s, "avif", true) &&
      !HasBrand(s, "avis", true)) {
    return kTypeHeic;
  }
  return kTypeNone;
}

int32_t DetectAvif(const CarvingContext&, Bytes s) {
  if (!IsFileTypeBox(s)) return kTypeNone;
  if (IsAvif(s)) return kTypeAvif;
  if ((HasBrand(s, "mif1", false) || HasBrand(s, "msf1", false)) &&
      (HasBrand(s, "avif", true) || HasBrand(s, "avis", true))) {
    return kTypeAvif;
  }
  return kTypeNone;
}

int32_t DetectCr3(const CarvingContext&, Bytes s) { return HasBrand(s, "crx ", false) ? kTypeCr3 : kTypeNone; }

int32_t DetectM4a(const CarvingContext&, Bytes s) {
  if (!IsFileTypeBox(s)) return kTypeNone;
  for (std::string_view brand : {"M4A ", "M4B ", "M4P ", "F4A ", "F4B "}) {
    if (HasBrand(s, brand, false)) return kTypeM4a;
  }
  return kTypeNone;
}

int32_t DetectM4v(const CarvingContext&, Bytes s) {
  if (!IsFileTypeBox(s)) return kTypeNone;
  for (std::string_view brand : {"M4V ", "M4VH", "M4VP", "F4V ", "F4P "}) {
    if (HasBrand(s, brand, false)) return kTypeM4v;
  }
  return kTypeNone;
}

int32_t Detect3g2(const CarvingContext&, Bytes s) { return HasBrand(s, "3g2", false) ? kType3g2 : kTypeNone; }

int32_t DetectOtherMp4(const CarvingContext&, Bytes s) {
  if (!IsFileTypeBox(s)) return kTypeNone;
  // Camera and phone brands: GoPro and others (mp41), AVC files (avc1), Sony (XAVC, MSNV), DASH.
  for (std::string_view brand : {"mp41", "avc1", "XAVC", "MSNV", "mmp4", "dash", "mp71"}) {
    if (HasBrand(s, brand, false)) return kTypeMp4;
  }
  return kTypeNone;
}

// A stream of ADTS frames: the first header in the sector and the seven behind it consistent with
// it (read on from the device where the sector ends). A single header is two bytes any compressed
// data holds now and then.
int32_t DetectAdts(const CarvingContext& c, Bytes s) {
  if (s.size() < 10) return kTypeNone;
  uint64_t start = 0;
  if (Has(s, 0, "ID3")) {
    // A tagged stream (the carving walk names these by the mp3 row, which answers first; the
    // content check of a deleted .aac file comes here).
    if ((s[6] | s[7] | s[8] | s[9]) & 0x80) return kTypeNone;
    start = 10 + (uint64_t{s[6]} << 21 | uint64_t{s[7]} << 14 | uint64_t{s[8]} << 7 | s[9]) + ((s[5] & 0x10) ? 10 : 0);
  } else if (s[0] != 0xFF || (s[1] & 0xF6) != 0xF0) {
    return kTypeNone;
  }
  SectorFileBytes file(c, s);
  return CountAdtsFrames(file, start, 8) == 8 ? kTypeAac : kTypeNone;
}

int32_t DetectWebp(const CarvingContext&, Bytes s) {
  if (s.size() < 16 || !Has(s, 0, "RIFF") || !Has(s, 8, "WEBP")) return kTypeNone;
  return Has(s, 12, "VP8 ") || Has(s, 12, "VP8L") || Has(s, 12, "VP8X") ? kTypeWebp : kTypeNone;
}

}  // namespace tallow
