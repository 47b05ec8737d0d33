#include "signature/carving.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "exfat/exfat_structures.h"
#include "fat/fat_structures.h"
#include "formats/carving_context.h"
#include "formats/container_lengths.h"
#include "platform/byte_order.h"
#include "platform/error_codes.h"

namespace tallow {
namespace {

using Bytes = std::span<const uint8_t>;
constexpr size_t npos = static_cast<size_t>(-1);
constexpr size_t kTsPacket = 188;

bool UsableSectorSize(uint32_t size) { return size != 0 && size <= kWorkBufferSize; }

// The first occurrence of pattern in bytes at or after from; npos when none. The end markers are
// searched in every block a rule reads, so the search runs memchr on the pattern's last non-zero byte
// (rare in compressed data, and never the zero that fills free space) and compares around each hit.
size_t Find(Bytes bytes, size_t from, Bytes pattern) {
  if (pattern.empty() || from >= bytes.size() || bytes.size() - from < pattern.size()) return npos;
  size_t anchor = pattern.size();
  while (anchor > 0 && pattern[anchor - 1] == 0) --anchor;
  if (anchor == 0) {
    const void* hit = ::memmem(bytes.data() + from, bytes.size() - from, pattern.data(), pattern.size());
    return hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes.data()) : npos;
  }
  --anchor;
  const uint8_t key = pattern[anchor];
  const uint8_t* data = bytes.data();
  const size_t last = bytes.size() - pattern.size();  // the last possible start
  for (size_t start = from; start <= last;) {
    const void* hit = std::memchr(data + start + anchor, key, last - start + 1);
    if (!hit) return npos;
    size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data) - anchor;
    if (std::memcmp(data + at, pattern.data(), pattern.size()) == 0) return at;
    start = at + 1;
  }
  return npos;
}

template <size_t N>
Bytes Pattern(const uint8_t (&bytes)[N]) {
  return Bytes(bytes, N);
}

// A marker that ends at offset end of bytes (which start on a sector boundary of the file) is padded
// when it ends exactly on a sector boundary or only zeros follow it up to the end of its sector.
bool PaddedAt(Bytes bytes, size_t end, uint32_t sectorSize) {
  if (end % sectorSize == 0) return true;
  size_t sectorEnd = std::min(bytes.size(), (end / sectorSize + 1) * sectorSize);
  for (size_t i = end; i < sectorEnd; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// The offset just behind the first padded occurrence of marker in bytes, trying each in turn.
std::optional<uint64_t> FirstPadded(Bytes bytes, Bytes marker, uint32_t sectorSize) {
  for (size_t at = Find(bytes, 0, marker); at != npos; at = Find(bytes, at + 1, marker)) {
    if (PaddedAt(bytes, at + marker.size(), sectorSize)) return at + marker.size();
  }
  return std::nullopt;
}

// Reports the rule's progress; sectorsRead counts every sector this rule has read so far. A nonzero
// answer is kept as the callback result and ends the rule's scan.
int32_t ReportRuleProgress(CarvingContext& c, uint64_t sectorsRead) {
  if (!c.scanProc) return 0;
  uint64_t position = c.processedBase + sectorsRead;
  int32_t percent = 10;
  if (c.total != 0) {
    // A candidate can read past the end of the surrounding scan's range; the bar stops at full.
    unsigned __int128 share = static_cast<unsigned __int128>(position) * 100 / c.total;
    percent += static_cast<int32_t>(std::min<unsigned __int128>(share, 100));
  }
  int32_t answer = c.scanProc(c.user, percent, c.weight, c.secondsLeft, position, c.total, c.filesFound, 0);
  if (answer != 0) c.callbackResult = answer;
  return answer;
}

// What a format's end search sees of one block: its bytes, the offset of the block from the file's
// first byte, and how far the file can reach in it (up to the next header when one was found in the
// block, else the block's end).
struct BlockView {
  Bytes bytes;
  uint64_t base;
  uint64_t limit;
  bool headerFound;
};

struct NoEndSearch {
  std::optional<uint64_t> operator()(const BlockView&) const { return std::nullopt; }
};

// An end found behind the sector that stopped the scan of a block (a marker read past another file's
// header) still must not take in a file-system sector: the walk never looks inside a carved file, so
// a directory or file record there would be lost to the deep engines. The end moves back to the
// first such sector between the stop and it.
uint64_t NoMetadataBefore(uint32_t sectorSize, const BlockView& view, uint64_t end) {
  for (uint64_t at = view.limit; at < end; at += sectorSize) {
    const uint64_t offset = at - view.base;
    if (offset + sectorSize > view.bytes.size()) break;
    if (IsFileSystemStructure(view.bytes.subspan(static_cast<size_t>(offset), sectorSize))) return at;
  }
  return end;
}

// A MIDI file's length is the sum of its chunks, found without reading the chunks' bytes, and the
// walk skips the file like any other whose length was read (only the files measured by a size field
// in their header, which the walk steps through sector by sector, are exempt). So the range is read
// through once and ends at the first sector behind the header sector that holds file-system
// metadata, as the reading rules do. A failed read or a cancel leaves the length as it was.
uint64_t CutAtMetadata(CarvingContext& c, uint64_t length) {
  const uint32_t sectorSize = c.sectorSize;
  if (c.startSector == UINT64_MAX || length <= sectorSize) return length;
  uint8_t* buffer = c.WorkBuffer();
  const uint64_t perBlock = kWorkBufferSize / sectorSize;
  const uint64_t behind = (length + sectorSize - 1) / sectorSize - 1;  // sectors after the header sector
  uint64_t sectorsRead = 0;
  while (sectorsRead < behind) {
    uint64_t n = std::min(perBlock, behind - sectorsRead);
    uint64_t got = ReadCarvingSectors(c, c.startSector + 1 + sectorsRead, n, buffer);
    if (got == 0) break;
    for (uint64_t i = 0; i < got; ++i) {
      if (IsFileSystemStructure(Bytes(buffer + i * sectorSize, sectorSize))) return (sectorsRead + 1 + i) * sectorSize;
    }
    sectorsRead += got;
    if (ReportRuleProgress(c, sectorsRead) != 0) break;
  }
  return length;
}

// The forward scan every reading rule shares: read the sectors behind the header sector a block at a
// time, report progress once per block, stop at the next header or metadata sector, at the cap, at a
// failed read or when the callback answers. The end search may end the rule with a length of its own.
template <typename EndSearch>
uint64_t ForwardScan(CarvingContext& c, uint64_t cap, int32_t ownHeader, EndSearch&& endSearch) {
  const uint32_t sectorSize = c.sectorSize;
  uint8_t* buffer = c.WorkBuffer();
  const uint64_t perBlock = kWorkBufferSize / sectorSize;
  uint64_t length = sectorSize;
  uint64_t base = sectorSize;
  uint64_t sectorsRead = 0;
  // The cap is the largest length the rule can reach; the header sector is part of it.
  uint64_t remaining = cap / sectorSize > 0 ? cap / sectorSize - 1 : 0;
  if (c.startSector == UINT64_MAX) return length;
  while (remaining != 0) {
    uint64_t n = std::min(perBlock, remaining);
    uint64_t got = ReadCarvingSectors(c, c.startSector + 1 + sectorsRead, n, buffer);
    if (got == 0) break;
    if (ReportRuleProgress(c, sectorsRead + got) != 0) break;
    Bytes block(buffer, static_cast<size_t>(got * sectorSize));
    bool found = FindNextHeader(c, block, &length, ownHeader);
    BlockView view{block, base, found ? length : length + block.size(), found};
    if (std::optional<uint64_t> end = endSearch(view)) return found ? NoMetadataBefore(sectorSize, view, *end) : *end;
    if (found) break;
    length += block.size();
    base += block.size();
    sectorsRead += got;
    remaining -= got;
  }
  return length;
}

// A rule that keeps the latest marker as a candidate end (a later block's replaces an earlier one)
// and takes it when it is shorter than what the scan reached. Only a marker that lies within the
// file's own bytes counts: one behind a header found in the same block belongs to the next file, and
// taking it would throw away the file's real end found in an earlier block.
uint64_t ScanWithCandidate(CarvingContext& c, uint64_t cap, Bytes marker, uint64_t extra, bool needPadded) {
  const uint32_t sectorSize = c.sectorSize;
  std::optional<uint64_t> candidate;
  uint64_t length = ForwardScan(c, cap, kTypeNone, [&](const BlockView& v) -> std::optional<uint64_t> {
    size_t at = Find(v.bytes, 0, marker);
    if (at == npos) return std::nullopt;
    if (needPadded && !PaddedAt(v.bytes, at + marker.size(), sectorSize)) return std::nullopt;
    uint64_t end = v.base + at + extra;
    if (end <= v.limit) candidate = end;
    return std::nullopt;
  });
  return candidate && *candidate < length ? *candidate : length;
}

// A rule that ends at the first padded marker found in a block, wherever in the block it lies.
uint64_t ScanToPaddedMarker(CarvingContext& c, uint64_t cap, Bytes marker, int32_t ownHeader) {
  const uint32_t sectorSize = c.sectorSize;
  return ForwardScan(c, cap, ownHeader, [&](const BlockView& v) -> std::optional<uint64_t> {
    if (std::optional<uint64_t> end = FirstPadded(v.bytes, marker, sectorSize)) return v.base + *end;
    return std::nullopt;
  });
}

// The fallback for a JPEG whose segments and scans cannot be walked (damaged, or cut by another
// file): an end marker followed by zeros to the end of its sector.
uint64_t MeasureJpeg(CarvingContext& c, Bytes header) {
  static constexpr uint8_t kEoi[] = {0xFF, 0xD9};
  const uint32_t sectorSize = c.sectorSize;
  // Only the header sector's first end marker is tried; a thumbnail's marker is never padded.
  size_t at = Find(header, 0, Pattern(kEoi));
  if (at != npos && PaddedAt(header, at + 2, sectorSize)) return at + 2;
  return ScanWithCandidate(c, kCapPicture, Pattern(kEoi), 2, true);
}

uint64_t MeasureMarkerEnded(CarvingContext& c, Bytes header, Bytes marker) {
  const uint32_t sectorSize = c.sectorSize;
  if (std::optional<uint64_t> end = FirstPadded(header, marker, sectorSize)) return *end;
  return ScanToPaddedMarker(c, kCapPicture, marker, kTypeNone);
}

uint64_t MeasureMpeg(CarvingContext& c, Bytes header) {
  static constexpr uint8_t kSequenceHeader[] = {0x00, 0x00, 0x01, 0xB3};
  static constexpr uint8_t kSequenceEnd[] = {0x00, 0x00, 0x01, 0xB7};
  static constexpr uint8_t kProgramEnd[] = {0x00, 0x00, 0x01, 0xB9};
  bool elementary = header.size() >= 4 && std::memcmp(header.data(), kSequenceHeader, 4) == 0;
  return ScanToPaddedMarker(c, kCapVideo, elementary ? Pattern(kSequenceEnd) : Pattern(kProgramEnd), kTypeMpeg);
}

uint64_t MeasureRm(CarvingContext& c) {
  // An empty index chunk that names no further index: the last chunk of the file.
  static constexpr uint8_t kLastIndex[] = {0x49, 0x4E, 0x44, 0x58, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};
  return ForwardScan(c, kCapVideo, kTypeNone, [&](const BlockView& v) -> std::optional<uint64_t> {
    size_t at = Find(v.bytes, 0, Pattern(kLastIndex));
    if (at == npos) return std::nullopt;
    return v.base + at + sizeof(kLastIndex);
  });
}

uint64_t MeasureMp4(CarvingContext& c) {
  static constexpr std::string_view kTrailer = "freeIsoMedia File Produced";
  Bytes trailer(reinterpret_cast<const uint8_t*>(kTrailer.data()), kTrailer.size());
  return ForwardScan(c, kCapVideo, kTypeNone, [&](const BlockView& v) -> std::optional<uint64_t> {
    size_t at = Find(v.bytes, 0, trailer);
    if (at == npos) return std::nullopt;
    size_t end = at + trailer.size();
    while (end < v.bytes.size() && v.bytes[end] != 0) ++end;
    return v.base + end;
  });
}

uint64_t MeasureApe(CarvingContext& c) {
  static constexpr uint8_t kTag[] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07};
  return ForwardScan(c, kCapAudio, kTypeNone, [&](const BlockView& v) -> std::optional<uint64_t> {
    size_t at = Find(v.bytes, 0, Pattern(kTag));
    if (at == npos) return std::nullopt;
    // The header of a tag is optional, its footer is not: a tag found without the header flag (bit
    // 29 of the flags at 20) is the footer, and its 32 bytes end the file (an ID3v1 tag may follow).
    if (InBounds(v.bytes, at, 32) && (LoadLE32(v.bytes, at + 20) & (1u << 29)) == 0) {
      size_t end = at + 32;
      if (InBounds(v.bytes, end, 3) && std::memcmp(v.bytes.data() + end, "TAG", 3) == 0) end += 128;
      return v.base + end;
    }
    // The tag's header is followed by its footer; the footer's 32 bytes end the file.
    size_t footer = Find(v.bytes, at + sizeof(kTag), Pattern(kTag));
    if (footer != npos) return v.base + footer + 32;
    return v.base + v.bytes.size();
  });
}

// Reads the bytes [offset, offset + out.size()) of the candidate file, from the header sector or from
// the device one sector at a time. False when a sector cannot be read.
bool ReadFileRange(CarvingContext& c, Bytes header, uint64_t offset, std::span<uint8_t> out) {
  const uint32_t sectorSize = c.sectorSize;
  uint8_t* buffer = c.WorkBuffer();
  uint64_t cached = UINT64_MAX;
  for (size_t i = 0; i < out.size(); ++i) {
    uint64_t at = offset + i;
    if (at < header.size()) {
      out[i] = header[static_cast<size_t>(at)];
      continue;
    }
    uint64_t sector = at / sectorSize;
    if (sector != cached) {
      if (__builtin_add_overflow(c.startSector, sector, &cached)) return false;
      if (ReadCarvingSectors(c, cached, 1, buffer) != 1) return false;
      cached = sector;
    }
    out[i] = buffer[at % sectorSize];
  }
  return true;
}

// A MIDI file is its 14-byte header chunk plus its chunks, each a 4-character type and a big-endian
// 32-bit length; it ends behind the last of the track chunks the header counts. When the chunks
// cannot be walked, the file ends at the next header as other scanned formats do.
uint64_t MeasureMidi(CarvingContext& c, Bytes header) {
  uint16_t tracks = LoadBE16(header, 10);
  uint64_t position = 14;
  uint32_t seen = 0;
  while (tracks != 0 && seen < tracks) {
    uint8_t chunk[8];
    if (!ReadFileRange(c, header, position, chunk)) break;
    bool printable = std::all_of(chunk, chunk + 4, [](uint8_t b) { return b >= 0x20 && b <= 0x7E; });
    if (!printable) break;
    position += 8 + LoadBE32(Bytes(chunk, 8), 4);
    if (position > kCapMid) break;
    if (std::memcmp(chunk, "MTrk", 4) == 0) ++seen;
  }
  if (tracks != 0 && seen == tracks) return CutAtMetadata(c, position);
  return ForwardScan(c, kCapMid, kTypeNone, NoEndSearch{});
}

uint64_t MeasureTransportStream(CarvingContext& c) {
  const uint32_t sectorSize = c.sectorSize;
  // The grid starts at the file's first byte; the packets wholly inside the header sector were
  // checked by the detector. carry is the part of a packet that runs on into the next block.
  uint64_t carry = sectorSize % kTsPacket;
  uint64_t goodEnd = sectorSize - carry;
  bool broken = false;
  uint64_t length = ForwardScan(c, kCapStream, kTypeNone, [&](const BlockView& v) -> std::optional<uint64_t> {
    if (broken) return std::nullopt;
    size_t first = 0;
    if (carry != 0) {
      goodEnd += kTsPacket;  // the packet that straddles into this block; its first byte was behind us
      first = static_cast<size_t>(kTsPacket - carry);
    }
    size_t at = first;
    for (; at + kTsPacket <= v.bytes.size(); at += kTsPacket) {
      if (v.bytes[at] != 0x47) {
        broken = true;
        break;
      }
      goodEnd += kTsPacket;
    }
    if (!broken) {
      if (at > v.bytes.size()) {
        broken = true;  // the straddling packet does not even end here (a tiny sector size)
      } else {
        carry = v.bytes.size() - at;
      }
    }
    // Once the grid has broken nothing behind it can belong to the stream: stop reading.
    if (broken && !v.headerFound && goodEnd < v.limit) return goodEnd;
    return std::nullopt;
  });
  if (goodEnd != 0 && goodEnd < length) length = goodEnd;
  uint64_t sectors = (length + sectorSize - 1) / sectorSize;
  c.tsRanges.emplace_back(c.startSector, c.startSector + sectors - 1);
  return length;
}

uint64_t MeasureWmv(Bytes header, uint32_t sectorSize) {
  static constexpr uint8_t kFileProperties[] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  size_t at = Find(header, 30, Pattern(kFileProperties));
  // Flags at 88 and the file size at 40 must lie in the sector; a broadcast stream has no size.
  if (at == npos || !InBounds(header, at + 88, 4)) return sectorSize;
  if (LoadLE32(header, at + 88) & 1) return sectorSize;
  uint64_t size = std::min<uint64_t>(LoadLE64(header, at + 40), kCapSmallMedia);
  return size != 0 ? size : sectorSize;
}

uint64_t MeasureIcon(CarvingContext& c, Bytes header) {
  const uint32_t sectorSize = c.sectorSize;
  uint64_t count = LoadLE16(header, 4);
  if (count == 0) return sectorSize;
  auto lastImageEnd = [&](Bytes directory) -> uint64_t {
    return uint64_t{LoadLE32(directory, static_cast<size_t>(16 * count + 2))} +
           LoadLE32(directory, static_cast<size_t>(16 * count - 2));
  };
  uint64_t length = 0;
  if (16 * count + 6 <= header.size()) {
    length = lastImageEnd(header);
  } else {
    uint64_t got = ReadCarvingSectors(c, c.startSector, kWorkBufferSize / sectorSize, c.WorkBuffer());
    if (got == 0) return sectorSize;
    length = lastImageEnd(Bytes(c.WorkBuffer(), static_cast<size_t>(got * sectorSize)));
  }
  return length != 0 ? length : sectorSize;
}

// A PDF ends with its last "%%EOF" line; incremental updates append sections that end in one each,
// so the scan keeps the latest it finds before the next header, the cap or the device's end.
uint64_t MeasurePdf(CarvingContext& c, Bytes header) {
  std::optional<uint64_t> candidate = LastPdfEofEnd(header);
  uint64_t length = ForwardScan(c, kCapDocument, kTypeNone, [&](const BlockView& v) -> std::optional<uint64_t> {
    Bytes own = v.bytes.first(static_cast<size_t>(std::min<uint64_t>(v.limit - v.base, v.bytes.size())));
    if (std::optional<size_t> end = LastPdfEofEnd(own)) candidate = v.base + *end;
    return std::nullopt;
  });
  return candidate && *candidate <= length ? *candidate : length;
}

// Formats that state their own length are measured from their structure first; the rule of the
// switch below is the fallback when the structure cannot be followed.
std::optional<uint64_t> MeasureStructure(CarvingContext& c, LengthRule rule, Bytes header) {
  Container kind;
  uint64_t cap = 0;
  switch (rule) {
    case LengthRule::kMp4: case LengthRule::kMov: case LengthRule::k3gp: case LengthRule::kM4v:
    case LengthRule::k3g2:
      kind = Container::kIsoMovie, cap = kCapVideo; break;
    case LengthRule::kM4a: kind = Container::kIsoMovie, cap = kCapAudio; break;
    case LengthRule::kHeif: case LengthRule::kAvif: case LengthRule::kCr3:
      kind = Container::kIsoStill, cap = kCapPicture; break;
    case LengthRule::kMkv: kind = Container::kMatroska, cap = kCapStream; break;
    case LengthRule::kFlv: kind = Container::kFlv, cap = kCapVideo; break;
    case LengthRule::kMpeg: kind = Container::kMpegPs, cap = kCapVideo; break;
    case LengthRule::kTif: kind = Container::kTiff, cap = kCapPicture; break;
    case LengthRule::kZip: kind = Container::kZip, cap = kCapArchive; break;
    case LengthRule::kWebp: kind = Container::kWebp, cap = kCapPicture; break;
    case LengthRule::kPsd: kind = Container::kPsd, cap = kCapPicture; break;
    case LengthRule::kRm: kind = Container::kRealMedia, cap = kCapVideo; break;
    case LengthRule::kMxf: kind = Container::kMxf, cap = kCapVideo; break;
    case LengthRule::kMts: kind = Container::kM2ts, cap = kCapVideo; break;
    case LengthRule::kJpg: kind = Container::kJpeg, cap = kCapPicture; break;
    case LengthRule::kOle: case LengthRule::kFla: kind = Container::kCompound, cap = kCapArchive; break;
    case LengthRule::kMp3: kind = Container::kMpegAudio, cap = kCapAudio; break;
    case LengthRule::kAac: kind = Container::kAdts, cap = kCapAudio; break;
    default: return std::nullopt;
  }
  DeviceFileBytes file(c, header, cap, ReportRuleProgress);
  return MeasureContainer(kind, file);
}

uint64_t Measure(CarvingContext& c, LengthRule rule, Bytes header) {
  const uint32_t sectorSize = c.sectorSize;
  if (std::optional<uint64_t> exact = MeasureStructure(c, rule, header)) return *exact;
  if (c.callbackResult != 0) return sectorSize;  // the callback stopped the walk: no fallback scan
  // Size fields of 0 say nothing about the file; it is kept as one sector.
  auto fieldOrSector = [&](uint64_t value) { return value != 0 ? value : uint64_t{sectorSize}; };
  switch (rule) {
    case LengthRule::kJpg:
      return MeasureJpeg(c, header);
    case LengthRule::kGif: {
      static constexpr uint8_t kTrailer[] = {0x00, 0x3B};
      return MeasureMarkerEnded(c, header, Pattern(kTrailer));
    }
    case LengthRule::kPng: {
      static constexpr uint8_t kIend[] = {0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
      return MeasureMarkerEnded(c, header, Pattern(kIend));
    }
    case LengthRule::kBmp:
      return fieldOrSector(std::min<uint64_t>(LoadLE32(header, 2), kCapPicture));
    case LengthRule::kPsd:
    case LengthRule::kTif:
      return ForwardScan(c, kCapPicture, kTypeNone, NoEndSearch{});
    case LengthRule::kAvi:
      if (header.size() < 16) return sectorSize;
      return uint64_t{LoadLE32(header, 4)} + 8;
    case LengthRule::kWav:
      return uint64_t{LoadLE32(header, 4)} + 8;
    case LengthRule::kRm:
      return MeasureRm(c);
    case LengthRule::kMkv:
      return ForwardScan(c, kCapStream, kTypeNone, NoEndSearch{});
    case LengthRule::kMp4:
      return MeasureMp4(c);
    case LengthRule::kSwf:
      if (header.empty() || header[0] != 0x46) return sectorSize;  // compressed: no usable size
      return fieldOrSector(std::min<uint64_t>(LoadLE32(header, 4), kCapSmallMedia));
    case LengthRule::kFlv:
    case LengthRule::k3gp:
    case LengthRule::kMts:
    case LengthRule::kMxf:
    case LengthRule::kMov:
      return ForwardScan(c, kCapVideo, kTypeNone, NoEndSearch{});
    case LengthRule::kMp2:
      // Every frame of an mp2 stream starts with the bytes the detector looks for; a frame that
      // happens to start on a sector boundary is not a new file.
      return ForwardScan(c, kCapSmallMedia, kTypeMp2, NoEndSearch{});
    case LengthRule::kMmf:
    case LengthRule::kFla:
      return ForwardScan(c, kCapSmallMedia, kTypeNone, NoEndSearch{});
    case LengthRule::kMpeg:
      return MeasureMpeg(c, header);
    case LengthRule::kMp3: {
      // The end of a 128-byte ID3v1 tag.
      static constexpr uint8_t kTag[] = {'T', 'A', 'G'};
      return ScanWithCandidate(c, kCapAudio, Pattern(kTag), 128, false);
    }
    case LengthRule::kWmv:
      return MeasureWmv(header, sectorSize);
    case LengthRule::kMid:
      return MeasureMidi(c, header);
    case LengthRule::kApe:
      return MeasureApe(c);
    case LengthRule::kTs:
      return MeasureTransportStream(c);
    case LengthRule::kIco:
      return MeasureIcon(c, header);
    case LengthRule::kPdf:
      return MeasurePdf(c, header);
    case LengthRule::kZip:
      return ForwardScan(c, kCapArchive, kTypeNone, NoEndSearch{});
    case LengthRule::kHeif:
    case LengthRule::kAvif:
    case LengthRule::kCr3:
    case LengthRule::kWebp:
      return ForwardScan(c, kCapPicture, kTypeNone, NoEndSearch{});
    case LengthRule::kM4v:
    case LengthRule::k3g2:
      return ForwardScan(c, kCapVideo, kTypeNone, NoEndSearch{});
    case LengthRule::kM4a:
      return ForwardScan(c, kCapAudio, kTypeNone, NoEndSearch{});
    case LengthRule::kOle:
      return ForwardScan(c, kCapDocument, kTypeNone, NoEndSearch{});
    case LengthRule::kAac:
      // Every frame of the stream starts like an aac file: one on a sector boundary is no new file.
      return ForwardScan(c, kCapAudio, kTypeAac, NoEndSearch{});
    case LengthRule::kNone:
      break;
  }
  return sectorSize;
}

}  // namespace

bool IsFileSystemStructure(Bytes s) {
  if (s.size() < 32) return false;
  switch (s[0]) {
    case '.':
      // A directory's first sector: its "." and ".." entries fail the name test of the entry check
      // below, so they are looked for first.
      if (s.size() >= 2 * kFatDirEntrySize && IsDotPair(s.first(2 * kFatDirEntrySize))) return true;
      break;
    case 'F':
      if (std::memcmp(s.data(), "FILE", 4) == 0) return true;  // NTFS file record
      break;
    case 'R':
      if (std::memcmp(s.data(), "RSTR", 4) == 0) {
        // An NTFS log restart page names the file system in UTF-16.
        static constexpr uint8_t kNtfs[] = {0x4E, 0x00, 0x54, 0x00, 0x46, 0x00, 0x53, 0x00};
        if (Find(s, 0, Pattern(kNtfs)) != npos) return true;
      }
      break;
    case 'I':
      if (std::memcmp(s.data(), "INDX", 4) == 0) return true;  // NTFS index buffer
      break;
    case '$': {
      static constexpr uint8_t kAttrDef[] = {0x24, 0x00, 0x53, 0x00, 0x54, 0x00, 0x41, 0x00};
      if (std::memcmp(s.data(), kAttrDef, sizeof(kAttrDef)) == 0) return true;  // $STANDARD_INFORMATION
      break;
    }
    case 0xEB:
      if (s[2] == 0x90) {
        // The OEM name of a FAT, NTFS or exFAT boot sector.
        for (std::string_view oem : {"MSDOS5.0", "MSWIN4.0", "MSWIN4.1", "NTFS    ", "EXFAT   "}) {
          if (std::memcmp(s.data() + 3, oem.data(), 8) == 0) return true;
        }
      }
      break;
    case 0x85:  // exFAT file entry, live or deleted, or the root's own entries
    case 0x05:
    case 0x81:
    case 0x83:
      if (LooksLikeExfatDirectorySector(s)) return true;
      break;
    default:
      break;
  }
  return DirBlockLooksValid(s);  // FAT directory entries
}

bool FindNextHeader(CarvingContext& c, Bytes block, uint64_t* length, int32_t ignoredType) {
  const uint32_t sectorSize = c.sectorSize;
  if (!UsableSectorSize(sectorSize)) return false;
  const size_t count = block.size() / sectorSize;
  for (size_t i = 0; i < count; ++i) {
    ++c.currentSector;  // the sector being looked at: detectors that read go on from it
    Bytes sector = block.subspan(i * sectorSize, sectorSize);
    int32_t answer = DetectFormat(c, sector);
    bool header = answer != kTypeNone && answer != ignoredType;
    if (header || IsFileSystemStructure(sector)) {
      *length += uint64_t{i} * sectorSize;
      return true;
    }
  }
  return false;
}

int32_t DetectAndMeasure(CarvingContext& c, uint32_t sectorSize, const SectorDevice* device, Bytes bytes,
                         uint64_t startSector, const WalkProgress& progress, CarvedFile* out) {
  if (!UsableSectorSize(sectorSize) || !out) return kErrorInvalidParameter;
  c.sectorSize = sectorSize;
  c.device = device;
  c.processedBase = progress.processed;
  c.total = progress.total;
  c.secondsLeft = progress.secondsLeft;
  c.filesFound = progress.filesFound;
  c.startSector = c.currentSector = startSector;
  // The sectors behind this one that the caller holds are read from memory during this step only.
  c.held = bytes.size() >= sectorSize ? bytes : Bytes();
  struct ReleaseHeld {
    CarvingContext& c;
    ~ReleaseHeld() { c.held = {}; }
  } release{c};
  const Bytes sector = bytes.first(std::min<size_t>(bytes.size(), sectorSize));

  // The stream flags still hold what the previous step left; this step's answer sets them anew.
  size_t line = 0;
  int32_t answer = DetectFormat(c, sector, &line);
  c.tsContinuation = true;
  c.mtsSeen = false;
  if (answer == kTypeNone || FormatTable()[line].rule == LengthRule::kNone) return kErrorInvalidParameter;

  const FormatLine* naming = nullptr;
  std::string_view extension;
  if (!FindNamingRow(answer, &naming, &extension) || naming->rule == LengthRule::kNone) return kErrorInvalidParameter;
  if (answer != kTypeTs) c.tsContinuation = false;
  if (answer == kTypeMts) c.mtsSeen = true;

  out->name = std::to_string(static_cast<int64_t>(startSector)) + "." + std::string(extension);
  out->typeId = answer;
  c.callbackResult = 0;
  out->length = Measure(c, naming->rule, sector);
  return c.callbackResult == kCancelled ? kCancelled : kSuccess;
}

}  // namespace tallow
