#include "formats/container_lengths.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formats/carving_context.h"

namespace tallow {
namespace {

// Walks stop after this many steps whatever the bytes say (boxes, elements, tags, packs, IFDs).
constexpr uint32_t kMaxSteps = 1u << 22;

bool Add(uint64_t a, uint64_t b, uint64_t* sum) { return !__builtin_add_overflow(a, b, sum); }

template <size_t N>
bool Fetch(FileBytes& f, uint64_t offset, std::array<uint8_t, N>& out, size_t count = N) {
  return count <= N && f.Read(offset, std::span<uint8_t>(out.data(), count));
}

uint64_t Be(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}
uint64_t Le(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = n; i > 0; --i) v = v << 8 | p[i - 1];
  return v;
}

constexpr uint32_t Fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

bool Printable(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

// ---------------------------------------------------------------------------------------------
// ISO base media (mp4, mov, 3gp, heic, avif, cr3)

// The boxes that stand at the top level of the files the walk measures; anything else ends it.
bool IsTopLevelBox(uint32_t type) {
  static constexpr uint32_t kTypes[] = {
      Fourcc("ftyp"), Fourcc("moov"), Fourcc("mdat"), Fourcc("free"), Fourcc("skip"), Fourcc("wide"),
      Fourcc("uuid"), Fourcc("meta"), Fourcc("pdin"), Fourcc("moof"), Fourcc("mfra"), Fourcc("styp"),
      Fourcc("sidx"), Fourcc("ssix"), Fourcc("prft"), Fourcc("emsg"), Fourcc("pnot"), Fourcc("udta"),
      Fourcc("junk"), Fourcc("PICT"), Fourcc("jumb"),
  };
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

struct Box {
  uint64_t start = 0;
  uint64_t dataStart = 0;
  uint64_t end = 0;
  uint32_t type = 0;
};

// The box header at pos inside [pos, limit). A size of 0 runs to limit.
bool ReadBox(FileBytes& f, uint64_t pos, uint64_t limit, Box* box) {
  std::array<uint8_t, 16> h{};
  if (!Fetch(f, pos, h, 8)) return false;
  uint64_t size = Be(h.data(), 4);
  uint64_t header = 8;
  if (size == 1) {
    if (!f.Read(pos + 8, std::span<uint8_t>(h.data() + 8, 8))) return false;
    size = Be(h.data() + 8, 8);
    header = 16;
  } else if (size == 0) {
    size = limit > pos ? limit - pos : 0;
  }
  if (size < header || !Add(pos, size, &box->end) || box->end > limit) return false;
  box->start = pos;
  box->dataStart = pos + header;
  box->type = static_cast<uint32_t>(Be(h.data() + 4, 4));
  return true;
}

// Where the media a movie box points at ends: for every track, the last chunk's offset (from
// stco/co64: tracks store their chunks in ascending order) plus its size (the last stsc entry's
// samples per chunk, sized by stsz). exact turns false when a track's last chunk size cannot be
// told (compact sample sizes, an oversized table); its offset still counts.
struct MediaEnd {
  uint64_t end = 0;
  bool exact = true;
};

bool SampleTableEnd(FileBytes& f, const Box& stbl, MediaEnd* media, uint32_t* steps) {
  uint64_t lastOffset = 0, chunks = 0, perChunk = 0, sampleSize = 0, samples = 0, sizes = 0;
  bool haveOffsets = false, haveSizes = false;
  for (uint64_t pos = stbl.dataStart; pos + 8 <= stbl.end;) {
    if (++*steps > kMaxSteps) return false;
    Box b;
    if (!ReadBox(f, pos, stbl.end, &b)) return false;
    std::array<uint8_t, 12> v{};
    if (b.type == Fourcc("stco") || b.type == Fourcc("co64")) {
      const uint64_t width = b.type == Fourcc("stco") ? 4 : 8;
      if (!Fetch(f, b.dataStart, v, 8)) return false;
      chunks = Be(v.data() + 4, 4);
      if (chunks != 0) {
        const uint64_t last = b.dataStart + 8 + (chunks - 1) * width;  // chunks < 2^32: no overflow
        if (last + width > b.end || !Fetch(f, last, v, static_cast<size_t>(width))) return false;
        lastOffset = Be(v.data(), static_cast<size_t>(width));
        haveOffsets = true;
      }
    } else if (b.type == Fourcc("stsc")) {
      if (!Fetch(f, b.dataStart, v, 8)) return false;
      const uint64_t entries = Be(v.data() + 4, 4);
      if (entries != 0) {
        const uint64_t last = b.dataStart + 8 + (entries - 1) * 12;
        if (last + 12 > b.end || !Fetch(f, last, v, 12)) return false;
        perChunk = Be(v.data() + 4, 4);
      }
    } else if (b.type == Fourcc("stsz")) {
      if (!Fetch(f, b.dataStart, v, 12)) return false;
      sampleSize = Be(v.data() + 4, 4);
      samples = Be(v.data() + 8, 4);
      sizes = b.dataStart + 12;
      haveSizes = sizes + (sampleSize == 0 ? samples * 4 : 0) <= b.end;
    }
    pos = b.end;
  }
  if (!haveOffsets) return true;
  uint64_t size = 0;
  if (haveSizes && perChunk != 0 && perChunk <= samples && (sampleSize != 0 || perChunk <= (1u << 16))) {
    if (sampleSize != 0) {
      size = perChunk * sampleSize;
    } else {
      std::array<uint8_t, 4096> buf{};
      for (uint64_t k = samples - perChunk; k < samples;) {
        const uint64_t n = std::min<uint64_t>(samples - k, buf.size() / 4);
        if (!f.Read(sizes + 4 * k, std::span<uint8_t>(buf.data(), static_cast<size_t>(4 * n)))) return false;
        for (uint64_t i = 0; i < n; ++i) size += Be(buf.data() + 4 * i, 4);
        k += n;
      }
    }
  } else {
    media->exact = false;
  }
  media->end = std::max(media->end, lastOffset + size);
  return true;
}

bool MovieMediaEnd(FileBytes& f, uint64_t start, uint64_t end, int depth, MediaEnd* media, uint32_t* steps) {
  for (uint64_t pos = start; pos + 8 <= end;) {
    if (++*steps > kMaxSteps) return false;
    Box b;
    if (!ReadBox(f, pos, end, &b)) return false;
    const uint32_t t = b.type;
    if ((t == Fourcc("trak") || t == Fourcc("mdia") || t == Fourcc("minf")) && depth < 6) {
      if (!MovieMediaEnd(f, b.dataStart, b.end, depth + 1, media, steps)) return false;
    } else if (t == Fourcc("stbl")) {
      if (!SampleTableEnd(f, b, media, steps)) return false;
    }
    pos = b.end;
  }
  return true;
}

}  // namespace

std::optional<uint64_t> MeasureIsoMedia(FileBytes& f, bool still) {
  uint64_t pos = 0;
  bool moov = false, mdat = false, meta = false;
  Box movie, last;
  for (uint32_t steps = 0; steps < kMaxSteps; ++steps) {
    std::array<uint8_t, 8> h{};
    if (!Fetch(f, pos, h)) break;  // the source ends here
    const uint32_t type = static_cast<uint32_t>(Be(h.data() + 4, 4));
    if (!IsTopLevelBox(type)) break;
    // A second file type box or movie box is the next file.
    if ((type == Fourcc("ftyp") && pos != 0) || (type == Fourcc("moov") && moov)) break;
    if (Be(h.data(), 4) == 0) return std::nullopt;  // "to the end of the file": the end is what we look for
    Box b;
    if (!ReadBox(f, pos, f.Limit(), &b)) return std::nullopt;
    if (type == Fourcc("moov")) {
      moov = true;
      movie = b;
    }
    mdat |= type == Fourcc("mdat");
    meta |= type == Fourcc("meta");
    last = b;
    pos = b.end;
  }
  if (!mdat || !(moov || (still && meta))) return std::nullopt;
  if (moov) {
    // The media the movie points at lies inside the walked boxes: a broken box size that ended the
    // walk early is caught here. A media data box that ends the file reaches little beyond the
    // media: a size grown by damage would otherwise hide what follows the file.
    MediaEnd media;
    uint32_t steps = 0;
    if (!MovieMediaEnd(f, movie.dataStart, movie.end, 0, &media, &steps)) return std::nullopt;
    if (media.end > pos) return std::nullopt;
    const uint64_t slack = (1u << 20) + (last.end - last.start) / 64;
    if (media.exact && media.end != 0 && last.type == Fourcc("mdat") && pos - media.end > slack) return std::nullopt;
  }
  return pos;
}

// ---------------------------------------------------------------------------------------------
// Matroska / WebM

namespace {

constexpr uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kCluster = 0x1F43B675;

struct Element {
  uint32_t id = 0;
  uint64_t dataStart = 0;
  uint64_t end = 0;
  bool unknownSize = false;
};

// An EBML element header at pos: an ID of at most 4 bytes and a size of at most 8, both of them
// variable-length integers whose first byte's leading zeros give their length.
bool ReadElement(FileBytes& f, uint64_t pos, Element* e) {
  std::array<uint8_t, 12> h{};
  if (!Fetch(f, pos, h, 1) || h[0] < 0x10) return false;  // IDs are 1 to 4 bytes long
  const size_t idLength = static_cast<size_t>(std::countl_zero(h[0])) + 1;
  if (!Fetch(f, pos, h, idLength + 1)) return false;
  const uint8_t first = h[idLength];
  if (first == 0) return false;
  const size_t sizeLength = static_cast<size_t>(std::countl_zero(first)) + 1;
  if (!f.Read(pos + idLength, std::span<uint8_t>(h.data() + idLength, sizeLength))) return false;
  e->id = static_cast<uint32_t>(Be(h.data(), idLength));
  uint64_t size = Be(h.data() + idLength, sizeLength);
  const uint64_t mask = sizeLength == 8 ? ~uint64_t{0} >> 8 : (uint64_t{1} << (7 * sizeLength)) - 1;
  size &= mask;
  e->unknownSize = size == mask;
  e->dataStart = pos + idLength + sizeLength;
  e->end = 0;
  if (!e->unknownSize && (!Add(e->dataStart, size, &e->end) || e->end > f.Limit())) return false;
  return true;
}

bool IsSegmentChild(uint32_t id) {
  switch (id) {
    case 0x114D9B74:  // SeekHead
    case 0x1549A966:  // Info
    case 0x1654AE6B:  // Tracks
    case kCluster:
    case 0x1C53BB6B:  // Cues
    case 0x1941A469:  // Attachments
    case 0x1043A770:  // Chapters
    case 0x1254C367:  // Tags
    case 0xEC:        // Void
    case 0xBF:        // CRC-32
      return true;
    default:
      return false;
  }
}

bool IsClusterChild(uint32_t id) {
  switch (id) {
    case 0xE7: case 0x5854: case 0xA7: case 0xAB: case 0xA3: case 0xA0: case 0xAF: case 0xEC: case 0xBF:
      return true;
    default:
      return false;
  }
}

// Walks the children of an element from pos. With a known end the children must fill it exactly;
// without one (a live recording's unknown size) the element ends at the first ID that is not one of
// its children. A cluster of unknown size inside is walked the same way.
std::optional<uint64_t> WalkChildren(FileBytes& f, uint64_t pos, std::optional<uint64_t> end, bool segment,
                                     uint32_t* steps) {
  bool any = false;
  while (++*steps < kMaxSteps) {
    if (end && pos >= *end) return pos == *end ? std::optional<uint64_t>(pos) : std::nullopt;
    Element e;
    bool read = ReadElement(f, pos, &e);
    bool child = read && (segment ? IsSegmentChild(e.id) : IsClusterChild(e.id));
    if (!child) {
      if (end || !any) return std::nullopt;
      return pos;
    }
    any = true;
    if (e.unknownSize) {
      if (!segment || e.id != kCluster) return std::nullopt;
      std::optional<uint64_t> clusterEnd = WalkChildren(f, e.dataStart, std::nullopt, false, steps);
      if (!clusterEnd) return std::nullopt;
      pos = *clusterEnd;
    } else {
      pos = e.end;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> MeasureMatroska(FileBytes& f) {
  Element header;
  if (!ReadElement(f, 0, &header) || header.id != kEbmlHeader || header.unknownSize) return std::nullopt;
  Element segment;
  if (!ReadElement(f, header.end, &segment) || segment.id != kSegment) return std::nullopt;
  uint32_t steps = 0;
  std::optional<uint64_t> end;
  if (!segment.unknownSize) end = segment.end;
  return WalkChildren(f, segment.dataStart, end, true, &steps);
}

// ---------------------------------------------------------------------------------------------
// FLV

std::optional<uint64_t> MeasureFlv(FileBytes& f) {
  std::array<uint8_t, 15> h{};
  if (!Fetch(f, 0, h, 9) || std::memcmp(h.data(), "FLV", 3) != 0) return std::nullopt;
  uint64_t pos = Be(h.data() + 5, 4);  // the header's size
  if (pos < 9 || pos > 1024) return std::nullopt;
  pos += 4;  // PreviousTagSize0
  uint32_t tags = 0;
  while (tags < kMaxSteps) {
    if (!Fetch(f, pos, h, 11)) break;
    const uint8_t type = h[0] & 0x1F;
    if ((h[0] & 0xC0) != 0 || (type != 8 && type != 9 && type != 18)) break;
    if (Be(h.data() + 8, 3) != 0) break;  // stream id
    const uint64_t dataSize = Be(h.data(), 4) & 0xFFFFFF;
    // Every tag is followed by its own size, which a file written to its end always carries.
    std::array<uint8_t, 4> back{};
    if (!Fetch(f, pos + 11 + dataSize, back) || Be(back.data(), 4) != 11 + dataSize) break;
    pos += 15 + dataSize;
    ++tags;
  }
  if (tags == 0) return std::nullopt;
  return pos;
}

// ---------------------------------------------------------------------------------------------
// MPEG program stream

std::optional<uint64_t> MeasureMpegProgramStream(FileBytes& f) {
  uint64_t pos = 0;
  uint32_t packs = 0, packets = 0;
  uint64_t lastClock = 0;
  for (uint32_t steps = 0; steps < kMaxSteps; ++steps) {
    std::array<uint8_t, 14> h{};
    if (!Fetch(f, pos, h, 4) || h[0] != 0 || h[1] != 0 || h[2] != 1) break;
    const uint8_t code = h[3];
    uint64_t size = 0;
    if (code == 0xBA) {
      if (!Fetch(f, pos, h, 12)) break;
      uint64_t clock = 0;
      if ((h[4] >> 6) == 1) {  // MPEG-2 pack header: 14 bytes and stuffing
        if (!Fetch(f, pos, h, 14)) break;
        size = 14 + (h[13] & 7);
        clock = uint64_t((h[4] >> 3) & 7) << 30 | uint64_t(h[4] & 3) << 28 | uint64_t(h[5]) << 20 |
                uint64_t(h[6] >> 3) << 15 | uint64_t(h[6] & 3) << 13 | uint64_t(h[7]) << 5 | (h[8] >> 3);
      } else if ((h[4] >> 4) == 2) {  // MPEG-1 pack header: 12 bytes
        size = 12;
        clock = uint64_t((h[4] >> 1) & 7) << 30 | uint64_t(h[5]) << 22 | uint64_t(h[6] >> 1) << 15 |
                uint64_t(h[7]) << 7 | (h[8] >> 1);
      } else {
        break;
      }
      // The system clock never runs backwards within a stream; a pack that restarts it is the next file.
      if (packs != 0 && clock < lastClock) break;
      lastClock = clock;
      ++packs;
    } else if (code == 0xB9) {  // program end code
      pos += 4;
      break;
    } else if (code >= 0xBB) {  // system header or PES packet
      if (!Fetch(f, pos, h, 6)) break;
      size = 6 + Be(h.data() + 4, 2);
      if (size == 6 && code != 0xBB) return std::nullopt;  // an unbounded packet: no length to follow
      if (code != 0xBB) ++packets;
    } else {
      break;  // a start code that does not continue the stream
    }
    if (pos + size > f.Limit()) break;
    pos += size;
  }
  // A pack that nothing follows is no stream to measure.
  if (packs == 0 || packets == 0) return std::nullopt;
  return pos;
}

// ---------------------------------------------------------------------------------------------
// TIFF

namespace {

class TiffReader {
 public:
  TiffReader(FileBytes& f, bool little) : f_(f), little_(little) {}
  bool Value(uint64_t offset, size_t width, uint64_t* value) {
    std::array<uint8_t, 8> b{};
    if (width > 8 || !Fetch(f_, offset, b, width)) return false;
    *value = little_ ? Le(b.data(), width) : Be(b.data(), width);
    return true;
  }
  FileBytes& f_;
  bool little_;
};

size_t TiffTypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;  // BYTE ASCII SBYTE UNDEFINED
    case 3: case 8: return 2;                  // SHORT SSHORT
    case 4: case 9: case 11: case 13: return 4;  // LONG SLONG FLOAT IFD
    case 5: case 10: case 12: return 8;        // RATIONAL SRATIONAL DOUBLE
    default: return 0;
  }
}

struct TiffArray {
  uint16_t type = 0;
  uint64_t count = 0;
  uint64_t at = 0;  // where the values are: inside the entry or at its offset
};

constexpr uint64_t kMaxTiffValues = 1u << 20;

}  // namespace

std::optional<uint64_t> MeasureTiff(FileBytes& f) {
  std::array<uint8_t, 8> h{};
  if (!Fetch(f, 0, h)) return std::nullopt;
  bool little = h[0] == 'I' && h[1] == 'I' && h[2] == 0x2A && h[3] == 0;
  bool big = h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 0x2A;
  if (!little && !big) return std::nullopt;
  TiffReader r(f, little);
  uint64_t end = 8;
  uint64_t covered = 8;  // bytes the structure accounts for (overlaps counted twice)
  bool imageData = false;
  std::array<uint64_t, 256> pending{};
  size_t pendingCount = 0;
  std::array<uint64_t, 256> seen{};
  size_t seenCount = 0;
  uint64_t first = little ? Le(h.data() + 4, 4) : Be(h.data() + 4, 4);
  pending[pendingCount++] = first;
  uint32_t steps = 0;
  auto push = [&](uint64_t offset) {
    if (offset < 8 || pendingCount == pending.size()) return;
    if (std::find(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(seenCount), offset) !=
        seen.begin() + static_cast<std::ptrdiff_t>(seenCount)) {
      return;
    }
    pending[pendingCount++] = offset;
  };
  while (pendingCount > 0) {
    uint64_t ifd = pending[--pendingCount];
    if (seenCount == seen.size()) return std::nullopt;
    if (std::find(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(seenCount), ifd) !=
        seen.begin() + static_cast<std::ptrdiff_t>(seenCount)) {
      continue;
    }
    seen[seenCount++] = ifd;
    uint64_t count = 0;
    if (!r.Value(ifd, 2, &count) || count == 0 || count > 4096) return std::nullopt;
    const uint64_t entries = ifd + 2;
    end = std::max(end, entries + 12 * count + 4);
    covered += 2 + 12 * count + 4;
    TiffArray offsets[2], sizes[2];  // strips, tiles
    TiffArray jpeg, jpegLength;
    for (uint64_t i = 0; i < count; ++i) {
      if (++steps > kMaxSteps) return std::nullopt;
      const uint64_t e = entries + 12 * i;
      uint64_t tag = 0, type = 0, n = 0;
      if (!r.Value(e, 2, &tag) || !r.Value(e + 2, 2, &type) || !r.Value(e + 4, 4, &n)) return std::nullopt;
      const size_t width = TiffTypeSize(static_cast<uint16_t>(type));
      if (width == 0) continue;  // an unknown type is skipped, as readers must
      TiffArray a{static_cast<uint16_t>(type), n, e + 8};
      const uint64_t bytes = n * width;  // n < 2^32, width <= 8
      if (bytes > 4) {
        uint64_t at = 0;
        if (!r.Value(e + 8, 4, &at)) return std::nullopt;
        a.at = at;
        end = std::max(end, at + bytes);
        covered += bytes;
      }
      switch (tag) {
        case 273: offsets[0] = a; break;   // StripOffsets
        case 279: sizes[0] = a; break;     // StripByteCounts
        case 324: offsets[1] = a; break;   // TileOffsets
        case 325: sizes[1] = a; break;     // TileByteCounts
        case 513: jpeg = a; break;         // JPEGInterchangeFormat
        case 514: jpegLength = a; break;   // JPEGInterchangeFormatLength
        case 330:                           // SubIFDs
        case 34665:                         // Exif IFD
        case 34853:                         // GPS IFD
        case 40965:                         // Interoperability IFD
          if (width == 4 && n <= 64) {
            for (uint64_t k = 0; k < n; ++k) {
              uint64_t sub = 0;
              if (!r.Value(a.at + 4 * k, 4, &sub)) return std::nullopt;
              push(sub);
            }
          }
          break;
        default:
          break;
      }
    }
    for (int kind = 0; kind < 2; ++kind) {
      const TiffArray& o = offsets[kind];
      const TiffArray& s = sizes[kind];
      if (o.count == 0) continue;
      const size_t ow = TiffTypeSize(o.type), sw = TiffTypeSize(s.type);
      if (o.count != s.count || o.count > kMaxTiffValues || (ow != 2 && ow != 4) || (sw != 2 && sw != 4)) {
        return std::nullopt;
      }
      for (uint64_t k = 0; k < o.count; ++k) {
        if (++steps > kMaxSteps) return std::nullopt;
        uint64_t at = 0, size = 0;
        if (!r.Value(o.at + ow * k, ow, &at) || !r.Value(s.at + sw * k, sw, &size)) return std::nullopt;
        end = std::max(end, at + size);
        covered += size;
      }
      imageData = true;
    }
    if (jpeg.count == 1 && jpegLength.count == 1) {
      uint64_t at = 0, size = 0;
      const size_t jw = TiffTypeSize(jpeg.type), lw = TiffTypeSize(jpegLength.type);
      if (jw <= 4 && lw <= 4 && r.Value(jpeg.at, jw, &at) && r.Value(jpegLength.at, lw, &size)) {
        end = std::max(end, at + size);
        covered += size;
        imageData = true;
      }
    }
    uint64_t next = 0;
    if (!r.Value(entries + 12 * count, 4, &next)) return std::nullopt;
    if (next != 0) push(next);
  }
  if (!imageData || end > f.Limit()) return std::nullopt;
  // A file is its structure and its image data; an offset that damage sent far away leaves most of
  // the claimed length unaccounted for, and would hide the files behind this one.
  if (covered < end / 2) return std::nullopt;
  return end;
}

// ---------------------------------------------------------------------------------------------
// ZIP

namespace {

constexpr uint32_t kZipLocal = 0x04034B50;
constexpr uint32_t kZipCentral = 0x02014B50;
constexpr uint32_t kZipEnd = 0x06054B50;
constexpr uint32_t kZip64End = 0x06064B50;
constexpr uint32_t kZip64Locator = 0x07064B50;
constexpr uint32_t kZipDescriptor = 0x08074B50;
constexpr uint32_t kZipSignature = 0x05054B50;

// The end of an entry's data written with a data descriptor (general purpose flag 3): its sizes
// come behind the data, so the data is searched for a descriptor (with or without its signature)
// whose compressed size names the distance it lies from the data's start.
std::optional<uint64_t> DescriptorEnd(FileBytes& f, uint64_t dataStart, bool zip64) {
  constexpr size_t kChunk = 4096;
  std::array<uint8_t, kChunk + 32> buf{};
  const uint64_t limit = f.Limit();
  for (uint64_t base = dataStart; base < limit; base += kChunk) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk + 32, limit - base));
    if (!f.Read(base, std::span<uint8_t>(buf.data(), want))) return std::nullopt;
    for (size_t i = 0; i + 4 <= want && i < kChunk; ++i) {
      if (buf[i] != 'P' || buf[i + 1] != 'K') continue;
      const uint32_t sig = static_cast<uint32_t>(Le(buf.data() + i, 4));
      const uint64_t at = base + i;
      const uint64_t distance = at - dataStart;
      const size_t sizeWidth = zip64 ? 8 : 4;
      std::array<uint8_t, 8> v{};
      if (sig == kZipDescriptor) {
        if (!Fetch(f, at + 8, v, sizeWidth)) continue;
        if (Le(v.data(), sizeWidth) == distance) return at + 8 + 2 * sizeWidth;
      } else if (sig == kZipLocal || sig == kZipCentral) {
        // A descriptor without its signature: crc, compressed size, uncompressed size.
        const uint64_t descriptor = 4 + 2 * sizeWidth;
        if (distance < descriptor) continue;
        if (!Fetch(f, at - descriptor + 4, v, sizeWidth)) continue;
        if (Le(v.data(), sizeWidth) == distance - descriptor) return at;
      }
    }
  }
  return std::nullopt;
}

// The compressed size of a zip64 entry from its extra field (tag 1: the sizes the header left at
// FFFFFFFF, uncompressed first).
std::optional<uint64_t> Zip64CompressedSize(FileBytes& f, uint64_t extra, uint64_t extraLength,
                                            bool uncompressedToo) {
  for (uint64_t pos = extra; pos + 4 <= extra + extraLength;) {
    std::array<uint8_t, 20> h{};
    if (!Fetch(f, pos, h, 4)) return std::nullopt;
    const uint64_t tag = Le(h.data(), 2), size = Le(h.data() + 2, 2);
    if (tag == 1) {
      const uint64_t skip = uncompressedToo ? 8 : 0;
      if (size < skip + 8 || !Fetch(f, pos + 4 + skip, h, 8)) return std::nullopt;
      return Le(h.data(), 8);
    }
    pos += 4 + size;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> MeasureZip(FileBytes& f) {
  uint64_t pos = 0;
  uint64_t entries = 0;
  uint32_t steps = 0;
  std::array<uint8_t, 46> h{};
  // Local entries: header, name, extra, data (and a data descriptor when flag 3 is set).
  while (true) {
    if (++steps > kMaxSteps || !Fetch(f, pos, h, 4)) return std::nullopt;
    const uint32_t sig = static_cast<uint32_t>(Le(h.data(), 4));
    if (sig == kZipCentral) break;
    if (sig != kZipLocal) {
      // An APK signing block sits between the entries and the central directory: its size, its
      // pairs, its size again and the magic text.
      if (entries == 0 || !Fetch(f, pos, h, 8)) return std::nullopt;
      const uint64_t size = Le(h.data(), 8);
      uint64_t blockEnd = 0;
      if (size < 24 || !Add(pos + 8, size, &blockEnd) || blockEnd > f.Limit()) return std::nullopt;
      std::array<uint8_t, 24> tail{};
      if (!Fetch(f, blockEnd - 24, tail) || Le(tail.data(), 8) != size ||
          std::memcmp(tail.data() + 8, "APK Sig Block 42", 16) != 0) {
        return std::nullopt;
      }
      pos = blockEnd;
      continue;
    }
    if (!Fetch(f, pos, h, 30)) return std::nullopt;
    const uint64_t flags = Le(h.data() + 6, 2);
    uint64_t compressed = Le(h.data() + 18, 4);
    const uint64_t uncompressed = Le(h.data() + 22, 4);
    const uint64_t nameLength = Le(h.data() + 26, 2), extraLength = Le(h.data() + 28, 2);
    const uint64_t dataStart = pos + 30 + nameLength + extraLength;
    bool zip64 = false;
    if (compressed == 0xFFFFFFFF || uncompressed == 0xFFFFFFFF) {
      std::optional<uint64_t> size =
          Zip64CompressedSize(f, pos + 30 + nameLength, extraLength, uncompressed == 0xFFFFFFFF);
      zip64 = true;
      if (compressed == 0xFFFFFFFF) {
        if (!size) return std::nullopt;
        compressed = *size;
      }
    }
    if ((flags & 8) && compressed == 0) {
      std::optional<uint64_t> end = DescriptorEnd(f, dataStart, zip64);
      if (!end) return std::nullopt;
      pos = *end;
    } else {
      if (!Add(dataStart, compressed, &pos)) return std::nullopt;
      if (flags & 8) {
        // The descriptor follows the data even when the header knew the sizes.
        std::array<uint8_t, 4> s{};
        if (!Fetch(f, pos, s)) return std::nullopt;
        pos += (Le(s.data(), 4) == kZipDescriptor ? 4 : 0) + (zip64 ? 20 : 12);
      }
    }
    if (pos > f.Limit()) return std::nullopt;
    ++entries;
  }
  // The central directory, the zip64 end record and its locator, and the end record with its comment.
  const uint64_t directory = pos;
  uint64_t listed = 0;
  while (true) {
    if (++steps > kMaxSteps || !Fetch(f, pos, h, 4)) return std::nullopt;
    const uint32_t sig = static_cast<uint32_t>(Le(h.data(), 4));
    if (sig == kZipCentral) {
      if (!Fetch(f, pos, h, 46)) return std::nullopt;
      pos += 46 + Le(h.data() + 28, 2) + Le(h.data() + 30, 2) + Le(h.data() + 32, 2);
      ++listed;
    } else if (sig == kZipSignature) {
      if (!Fetch(f, pos, h, 6)) return std::nullopt;
      pos += 6 + Le(h.data() + 4, 2);
    } else if (sig == kZip64End) {
      if (!Fetch(f, pos, h, 12)) return std::nullopt;
      const uint64_t size = Le(h.data() + 4, 8);
      if (!Add(pos + 12, size, &pos)) return std::nullopt;
    } else if (sig == kZip64Locator) {
      pos += 20;
    } else if (sig == kZipEnd) {
      if (!Fetch(f, pos, h, 22)) return std::nullopt;
      const uint64_t total = Le(h.data() + 10, 2), offset = Le(h.data() + 16, 4);
      if (offset != 0xFFFFFFFF && offset != directory) return std::nullopt;
      if (total != 0xFFFF && total != (listed & 0xFFFF)) return std::nullopt;
      const uint64_t end = pos + 22 + Le(h.data() + 20, 2);
      if (end > f.Limit()) return std::nullopt;
      return end;
    } else {
      return std::nullopt;
    }
    if (pos > f.Limit()) return std::nullopt;
  }
}

// ---------------------------------------------------------------------------------------------
// WebP (RIFF)

std::optional<uint64_t> MeasureWebp(FileBytes& f) {
  std::array<uint8_t, 12> h{};
  if (!Fetch(f, 0, h) || std::memcmp(h.data(), "RIFF", 4) != 0 || std::memcmp(h.data() + 8, "WEBP", 4) != 0) {
    return std::nullopt;
  }
  const uint64_t end = 8 + Le(h.data() + 4, 4);
  if (end > f.Limit()) return std::nullopt;
  // The chunks must fill the RIFF size exactly.
  uint64_t pos = 12;
  uint32_t chunks = 0;
  while (pos + 8 <= end) {
    if (++chunks > kMaxSteps || !Fetch(f, pos, h, 8) || !Printable(h.data(), 4)) return std::nullopt;
    const uint64_t size = Le(h.data() + 4, 4);
    pos += 8 + size + (size & 1);
  }
  if (pos != end && pos != end + 1) return std::nullopt;  // the last chunk's pad byte may be left out
  if (chunks == 0) return std::nullopt;
  return end;
}

// ---------------------------------------------------------------------------------------------
// Photoshop (psd, psb)

std::optional<uint64_t> MeasurePsd(FileBytes& f) {
  std::array<uint8_t, 26> h{};
  if (!Fetch(f, 0, h) || std::memcmp(h.data(), "8BPS", 4) != 0) return std::nullopt;
  const uint64_t version = Be(h.data() + 4, 2);
  if (version != 1 && version != 2) return std::nullopt;
  const uint64_t channels = Be(h.data() + 12, 2), height = Be(h.data() + 14, 4), width = Be(h.data() + 18, 4);
  const uint64_t depth = Be(h.data() + 22, 2);
  if (channels == 0 || channels > 56 || height == 0 || width == 0 || height > 300000 || width > 300000) {
    return std::nullopt;
  }
  if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return std::nullopt;
  uint64_t pos = 26;
  // Colour mode data, image resources (4-byte lengths), layer and mask information (8 bytes in psb).
  for (int section = 0; section < 3; ++section) {
    const size_t width4 = section == 2 && version == 2 ? 8 : 4;
    std::array<uint8_t, 8> v{};
    if (!Fetch(f, pos, v, width4)) return std::nullopt;
    if (!Add(pos + width4, Be(v.data(), width4), &pos) || pos > f.Limit()) return std::nullopt;
  }
  std::array<uint8_t, 4> c{};
  if (!Fetch(f, pos, c, 2)) return std::nullopt;
  const uint64_t compression = Be(c.data(), 2);
  pos += 2;
  const uint64_t rows = channels * height;  // at most 56 * 300000
  if (compression == 0) {
    const uint64_t rowBytes = (width * depth + 7) / 8;
    pos += rows * rowBytes;
  } else if (compression == 1) {
    // RLE: a table of the compressed length of every row of every channel, then the rows.
    const size_t countWidth = version == 2 ? 4 : 2;
    uint64_t table = pos, sum = 0;
    std::array<uint8_t, 4096> buf{};
    for (uint64_t row = 0; row < rows;) {
      const uint64_t n = std::min<uint64_t>(rows - row, buf.size() / countWidth);
      if (!f.Read(table + row * countWidth, std::span<uint8_t>(buf.data(), static_cast<size_t>(n * countWidth)))) {
        return std::nullopt;
      }
      for (uint64_t k = 0; k < n; ++k) sum += Be(buf.data() + k * countWidth, countWidth);
      row += n;
    }
    pos = table + rows * countWidth + sum;
  } else {
    return std::nullopt;  // zip-compressed image data states no length
  }
  if (pos > f.Limit()) return std::nullopt;
  return pos;
}

// ---------------------------------------------------------------------------------------------
// RealMedia

std::optional<uint64_t> MeasureRealMedia(FileBytes& f) {
  uint64_t pos = 0;
  bool data = false;
  for (uint32_t steps = 0; steps < kMaxSteps; ++steps) {
    std::array<uint8_t, 8> h{};
    if (!Fetch(f, pos, h)) break;
    const uint32_t id = static_cast<uint32_t>(Be(h.data(), 4));
    const bool known = id == Fourcc("PROP") || id == Fourcc("MDPR") || id == Fourcc("CONT") ||
                       id == Fourcc("DATA") || id == Fourcc("INDX") || id == Fourcc("RMMD") ||
                       (id == Fourcc(".RMF") && pos == 0);
    if (!known) break;
    const uint64_t size = Be(h.data() + 4, 4);
    if (size < 8) return std::nullopt;
    if (id == Fourcc("DATA")) {
      // The data chunk counts its packets (each with its own length); writers disagree on the
      // chunk's size field, the packets do not.
      data = true;
      std::array<uint8_t, 18> d{};
      if (!Fetch(f, pos, d)) return std::nullopt;
      uint64_t packet = pos + 18;
      const uint64_t packets = Be(d.data() + 10, 4);
      uint64_t k = 0;
      for (; k < packets && k < kMaxSteps; ++k) {
        std::array<uint8_t, 4> p{};
        if (!Fetch(f, packet, p)) break;
        const uint64_t version = Be(p.data(), 2), length = Be(p.data() + 2, 2);
        if (version > 1 || length < 12) break;
        packet += length;
      }
      if (k == packets && packet <= f.Limit()) {
        // Some writers close the stream with an empty 8-byte header that the chunk's size covers.
        std::array<uint8_t, 8> tail{};
        if (packet + 8 <= pos + size && Fetch(f, packet, tail) &&
            std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == 0; })) {
          packet += 8;
        }
        pos = packet;
        continue;
      }
    }
    if (pos + size > f.Limit()) return std::nullopt;
    pos += size;
  }
  if (!data) return std::nullopt;
  return pos;
}

// ---------------------------------------------------------------------------------------------
// MXF

std::optional<uint64_t> MeasureMxf(FileBytes& f) {
  static constexpr uint8_t kUl[] = {0x06, 0x0E, 0x2B, 0x34};
  static constexpr uint8_t kPartition[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                           0x0D, 0x01, 0x02, 0x01, 0x01};
  uint64_t pos = 0;
  bool footer = false;
  for (uint32_t steps = 0; steps < kMaxSteps; ++steps) {
    std::array<uint8_t, 25> k{};
    if (!Fetch(f, pos, k, 17) || std::memcmp(k.data(), kUl, 4) != 0) break;
    const bool partition = std::memcmp(k.data(), kPartition, sizeof(kPartition)) == 0;
    if (partition && k[13] == 0x02 && pos != 0) break;  // the next file's header partition
    uint64_t length = k[16];
    uint64_t header = 17;
    if (length >= 0x80) {
      const size_t n = length & 0x7F;
      if (n == 0 || n > 8 || !Fetch(f, pos, k, 17 + n)) return std::nullopt;
      length = Be(k.data() + 17, n);
      header += n;
    }
    uint64_t end = 0;
    if (!Add(pos + header, length, &end) || end > f.Limit()) return std::nullopt;
    pos = end;
    if (partition && k[13] == 0x04) footer = true;
    if (partition && k[13] == 0x11) break;  // the random index pack closes the file
  }
  if (!footer) return std::nullopt;
  return pos;
}

// ---------------------------------------------------------------------------------------------
// AVCHD transport stream (192-byte packets: a 4-byte time stamp and a 188-byte packet)

std::optional<uint64_t> MeasureM2ts(FileBytes& f) {
  std::array<uint8_t, 4096> buf{};
  constexpr uint64_t kPacket = 192;
  const uint64_t chunk = buf.size() / kPacket * kPacket;
  uint64_t pos = 0;
  while (pos < f.Limit()) {
    const uint64_t want = std::min(chunk, (f.Limit() - pos) / kPacket * kPacket);
    if (want == 0 || !f.Read(pos, std::span<uint8_t>(buf.data(), static_cast<size_t>(want)))) break;
    uint64_t k = 0;
    while (k < want && buf[static_cast<size_t>(k + 4)] == 0x47) k += kPacket;
    pos += k;
    if (k < want) break;
  }
  if (pos == 0) return std::nullopt;
  return pos;
}

// ---------------------------------------------------------------------------------------------
// JPEG

namespace {

bool IsRestart(uint8_t code) { return code >= 0xD0 && code <= 0xD7; }
// Start-of-frame markers: C0-CF except DHT (C4), JPG (C8) and DAC (CC).
bool IsFrame(uint8_t code) { return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC; }

// The entropy-coded data of a scan from pos: stuffed FF 00 pairs and the restart markers (in their
// cycle D0..D7) belong to it. Answers where the marker behind it starts (its last fill byte), or
// nothing when the data runs past the source or a restart marker is out of its cycle.
std::optional<uint64_t> EntropyEnd(FileBytes& f, uint64_t pos) {
  std::array<uint8_t, 16384> buf{};
  uint8_t restart = 0xD0;
  const uint64_t limit = f.Limit();
  while (pos < limit) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), limit - pos));
    if (!f.Read(pos, std::span<uint8_t>(buf.data(), n))) return std::nullopt;
    size_t i = 0;
    while (i < n) {
      const void* hit = std::memchr(buf.data() + i, 0xFF, n - i);
      if (!hit) {
        i = n;
        break;
      }
      i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf.data());
      if (i + 1 == n) break;  // the code lies in the next chunk: read again from this FF
      const uint8_t code = buf[i + 1];
      if (code == 0x00) {
        i += 2;
      } else if (IsRestart(code)) {
        if (code != restart) return std::nullopt;
        restart = static_cast<uint8_t>(0xD0 + ((code - 0xD0 + 1) & 7));
        i += 2;
      } else if (code == 0xFF) {
        i += 1;  // a fill byte: the marker starts at the last FF
      } else {
        return pos + i;
      }
    }
    if (i == 0) return std::nullopt;  // a lone FF at the source's end
    pos += i;
  }
  return std::nullopt;
}

// The end of the images a Multi-Picture segment (APP2 "MPF") lists behind the primary image: each
// entry gives an image's size and its offset from the segment's TIFF header. Nothing when the index
// cannot be read or an image it names does not start with a JPEG start marker where it says.
std::optional<uint64_t> MultiPictureEnd(FileBytes& f, uint64_t segment, uint64_t segmentEnd) {
  const uint64_t base = segment + 8;  // behind the marker, the length and "MPF" with its zero
  std::array<uint8_t, 8> h{};
  if (base + 8 > segmentEnd || !Fetch(f, base, h)) return std::nullopt;
  const bool little = h[0] == 'I' && h[1] == 'I' && h[2] == 0x2A && h[3] == 0;
  const bool big = h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 0x2A;
  if (!little && !big) return std::nullopt;
  TiffReader r(f, little);
  uint64_t ifd = 0, count = 0;
  if (!r.Value(base + 4, 4, &ifd) || !r.Value(base + ifd, 2, &count) || count == 0 || count > 64) return std::nullopt;
  uint64_t end = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t e = base + ifd + 2 + 12 * i;
    uint64_t tag = 0, n = 0, at = 0;
    if (e + 12 > segmentEnd || !r.Value(e, 2, &tag)) return std::nullopt;
    if (tag != 0xB002) continue;  // MPEntry: 16 bytes per image
    if (!r.Value(e + 4, 4, &n) || !r.Value(e + 8, 4, &at) || n % 16 != 0 || n == 0 || n > 16 * 64) {
      return std::nullopt;
    }
    for (uint64_t k = 0; k < n / 16; ++k) {
      uint64_t size = 0, offset = 0;
      const uint64_t entry = base + at + 16 * k;
      if (entry + 16 > segmentEnd || !r.Value(entry + 4, 4, &size) || !r.Value(entry + 8, 4, &offset)) {
        return std::nullopt;
      }
      if (offset == 0) continue;  // the primary image: this file's own start
      std::array<uint8_t, 2> soi{};
      if (size < 4 || !Fetch(f, base + offset, soi) || soi[0] != 0xFF || soi[1] != 0xD8) return std::nullopt;
      end = std::max(end, base + offset + size);
    }
  }
  if (end == 0) return std::nullopt;
  return end;
}

}  // namespace

std::optional<uint64_t> MeasureJpeg(FileBytes& f) {
  std::array<uint8_t, 8> h{};
  if (!Fetch(f, 0, h, 2) || h[0] != 0xFF || h[1] != 0xD8) return std::nullopt;
  uint64_t pos = 2;
  bool frame = false, scanned = false, hierarchical = false;
  uint64_t pictures = 0;  // the end of the images a Multi-Picture index lists behind this one
  for (uint32_t steps = 0; steps < kMaxSteps; ++steps) {
    // A marker: FF, any number of fill bytes FF, its code.
    if (!Fetch(f, pos, h, 2) || h[0] != 0xFF) return std::nullopt;
    for (uint32_t fill = 0; h[1] == 0xFF; ++fill) {
      if (fill > 256 || !Fetch(f, ++pos, h, 2)) return std::nullopt;
    }
    const uint8_t code = h[1];
    if (code == 0xD9) {
      // Only the end of an image that has a frame and a scan ends the file; a thumbnail's end
      // marker lies inside its segment and was stepped over with it.
      if (!frame || !scanned) return std::nullopt;
      return std::max(pos + 2, pictures);
    }
    // Standalone and reserved codes have no place between segments; a second start is another file.
    if (code < 0xC0 || code == 0xD8 || IsRestart(code)) return std::nullopt;
    if (!Fetch(f, pos + 2, h, 2)) return std::nullopt;
    const uint64_t length = Be(h.data(), 2);
    const uint64_t segmentEnd = pos + 2 + length;
    if (length < 2 || segmentEnd > f.Limit()) return std::nullopt;
    if (code == 0xDE) hierarchical = true;
    if (IsFrame(code)) {
      // One frame per image (a hierarchical file has one per stage): a second frame is damage.
      if (frame && !hierarchical) return std::nullopt;
      frame = true;
    }
    if (code == 0xE2 && length >= 6 + 8 && Fetch(f, pos + 4, h, 4) && std::memcmp(h.data(), "MPF", 4) == 0) {
      if (std::optional<uint64_t> end = MultiPictureEnd(f, pos, segmentEnd)) pictures = std::max(pictures, *end);
    }
    pos = segmentEnd;
    if (code == 0xDA) {
      if (!frame) return std::nullopt;
      std::optional<uint64_t> next = EntropyEnd(f, pos);
      if (!next) return std::nullopt;
      scanned = true;
      pos = *next;
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Compound files (the OLE2 structured storage of Office 97-2003 documents, Outlook messages, ...)

namespace {

constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kFatSectorMark = 0xFFFFFFFD;
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr size_t kHeaderDifat = 109;  // allocation table sectors the header lists itself
constexpr uint64_t kMaxDifatSectors = 1024;

// The header of a compound file and the way to its allocation table. Sector n lies at byte
// (n + 1) * sectorSize: the header takes the first sector (512 bytes in version 3, 4096 in 4).
class CompoundReader {
 public:
  explicit CompoundReader(FileBytes& f) : f_(f) {}

  bool Open() {
    static constexpr uint8_t kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (!Fetch(f_, 0, header_) || std::memcmp(header_.data(), kSignature, sizeof(kSignature)) != 0) return false;
    const uint64_t major = Le(header_.data() + 26, 2), shift = Le(header_.data() + 30, 2);
    if (Le(header_.data() + 28, 2) != 0xFFFE || Le(header_.data() + 32, 2) != 6) return false;
    if (!(major == 3 && shift == 9) && !(major == 4 && shift == 12)) return false;
    shift_ = static_cast<uint32_t>(shift);
    sectorSize_ = uint64_t{1} << shift_;
    perSector_ = static_cast<uint32_t>(sectorSize_ / 4);
    fatSectors_ = static_cast<uint32_t>(Le(header_.data() + 44, 4));
    firstDirectory_ = static_cast<uint32_t>(Le(header_.data() + 48, 4));
    firstDifat_ = static_cast<uint32_t>(Le(header_.data() + 68, 4));
    difatSectors_ = static_cast<uint32_t>(Le(header_.data() + 72, 4));
    // No more sectors than the source can hold, and no more table than those sectors need.
    maxSectors_ = (f_.Limit() >> shift_) > 0 ? (f_.Limit() >> shift_) - 1 : 0;
    if (fatSectors_ == 0 || fatSectors_ > maxSectors_ / perSector_ + 1) return false;
    return firstDirectory_ <= kMaxRegularSector;
  }

  uint64_t SectorSize() const { return sectorSize_; }
  uint32_t PerSector() const { return perSector_; }
  uint32_t FatSectors() const { return fatSectors_; }
  uint32_t FirstDirectory() const { return firstDirectory_; }
  uint64_t MaxSectors() const { return maxSectors_; }
  uint64_t Offset(uint64_t sector) const { return (sector + 1) << shift_; }  // sector < 2^32

  // The sector number of the index-th allocation table sector: from the header's list, then from
  // the chain of DIFAT sectors (each lists perSector - 1 and names the next in its last entry).
  std::optional<uint32_t> FatLocation(uint32_t index) {
    if (index >= fatSectors_) return std::nullopt;
    uint64_t location = 0;
    if (index < kHeaderDifat) {
      location = Le(header_.data() + 76 + 4 * index, 4);
    } else {
      const uint64_t k = index - kHeaderDifat;
      const uint64_t step = k / (perSector_ - 1);
      // 1024 DIFAT sectors list the table of a file far beyond the largest cap; a header that
      // claims more would have the walk read sector after sector of a chain.
      if (step >= kMaxDifatSectors) return std::nullopt;
      while (difat_.size() <= step) {
        if (difat_.size() >= difatSectors_) return std::nullopt;
        uint32_t next = firstDifat_;
        if (!difat_.empty()) {
          std::array<uint8_t, 4> v{};
          if (!Fetch(f_, Offset(difat_.back()) + sectorSize_ - 4, v)) return std::nullopt;
          next = static_cast<uint32_t>(Le(v.data(), 4));
        }
        if (next > kMaxRegularSector || next >= maxSectors_) return std::nullopt;
        difat_.push_back(next);
      }
      std::array<uint8_t, 4> v{};
      if (!Fetch(f_, Offset(difat_[step]) + 4 * (k % (perSector_ - 1)), v)) return std::nullopt;
      location = Le(v.data(), 4);
    }
    if (location > kMaxRegularSector || location >= maxSectors_) return std::nullopt;
    return static_cast<uint32_t>(location);
  }

  // The allocation table's entry for a sector: the next sector of its chain or a mark.
  std::optional<uint32_t> Entry(uint32_t sector) {
    std::optional<uint32_t> location = FatLocation(sector / perSector_);
    std::array<uint8_t, 4> v{};
    if (!location || !Fetch(f_, Offset(*location) + 4 * (sector % perSector_), v)) return std::nullopt;
    return static_cast<uint32_t>(Le(v.data(), 4));
  }

 private:
  FileBytes& f_;
  std::array<uint8_t, 512> header_{};
  uint32_t shift_ = 9;
  uint64_t sectorSize_ = 512;
  uint32_t perSector_ = 128;
  uint32_t fatSectors_ = 0, firstDirectory_ = 0, firstDifat_ = 0, difatSectors_ = 0;
  uint64_t maxSectors_ = 0;
  std::vector<uint32_t> difat_;  // the DIFAT sectors found so far, in chain order
};

// A directory entry's name (UTF-16, its length in bytes with the terminator at 64) in lower-case
// ASCII; other characters read as '?'.
std::string EntryName(const uint8_t* entry) {
  const uint64_t bytes = Le(entry + 64, 2);
  std::string name;
  if (bytes < 2 || bytes > 64 || bytes % 2 != 0) return name;
  for (uint64_t i = 0; i + 2 < bytes; i += 2) {
    const uint64_t ch = Le(entry + i, 2);
    name.push_back(ch < 0x80 ? static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch) : '?');
  }
  return name;
}

}  // namespace

std::optional<uint64_t> MeasureCompoundFile(FileBytes& f) {
  CompoundReader r(f);
  if (!r.Open()) return std::nullopt;
  // The file ends behind the highest sector the allocation table uses: the table is read from its
  // last sector back to the first that holds a used entry.
  std::vector<uint8_t> table(static_cast<size_t>(r.SectorSize()));
  uint64_t sectors = 0;
  for (uint32_t k = r.FatSectors(); k-- > 0 && sectors == 0;) {
    std::optional<uint32_t> location = r.FatLocation(k);
    if (!location || !f.Read(r.Offset(*location), table)) return std::nullopt;
    for (uint32_t i = r.PerSector(); i-- > 0;) {
      if (Le(table.data() + 4 * i, 4) != kFreeSector) {
        sectors = uint64_t{k} * r.PerSector() + i + 1;
        break;
      }
    }
  }
  if (sectors == 0 || sectors > r.MaxSectors() || r.FirstDirectory() >= sectors) return std::nullopt;
  // Every table sector lies inside the file and is marked as one in the table itself: a header or
  // table that damage changed does not pass.
  for (uint32_t k = 0; k < r.FatSectors(); ++k) {
    std::optional<uint32_t> location = r.FatLocation(k);
    if (!location || *location >= sectors) return std::nullopt;
    std::optional<uint32_t> mark = r.Entry(*location);
    if (!mark || *mark != kFatSectorMark) return std::nullopt;
  }
  const uint64_t length = r.Offset(sectors);
  if (length > f.Limit()) return std::nullopt;
  return length;
}

std::optional<CompoundKind> IdentifyCompoundFile(FileBytes& f) {
  CompoundReader r(f);
  if (!r.Open()) return std::nullopt;
  // The directory: 128-byte entries along its chain, as far as it can be followed.
  constexpr uint32_t kMaxDirectorySectors = 64;
  const size_t sectorSize = static_cast<size_t>(r.SectorSize());
  std::vector<uint8_t> directory;
  uint32_t sector = r.FirstDirectory();
  for (uint32_t n = 0; n < kMaxDirectorySectors && sector <= kMaxRegularSector && sector < r.MaxSectors(); ++n) {
    directory.resize(directory.size() + sectorSize);
    if (!f.Read(r.Offset(sector), std::span<uint8_t>(directory.data() + directory.size() - sectorSize, sectorSize))) {
      directory.resize(directory.size() - sectorSize);
      break;
    }
    std::optional<uint32_t> next = r.Entry(sector);
    if (!next) break;
    sector = *next;
  }
  const size_t entries = directory.size() / 128;
  if (entries == 0 || directory[66] != 5) return CompoundKind::kUnknown;  // entry 0 is the root
  // The root's children: its child entry and that entry's siblings, a tree by left and right links.
  std::vector<std::string> names;
  std::vector<bool> seen(entries, false);
  std::vector<uint32_t> pending = {static_cast<uint32_t>(Le(directory.data() + 76, 4))};
  while (!pending.empty()) {
    const uint32_t id = pending.back();
    pending.pop_back();
    if (id == 0 || id >= entries || seen[id]) continue;
    seen[id] = true;
    const uint8_t* e = directory.data() + size_t{id} * 128;
    if (e[66] != 1 && e[66] != 2) continue;  // a storage or a stream
    names.push_back(EntryName(e));
    pending.push_back(static_cast<uint32_t>(Le(e + 68, 4)));
    pending.push_back(static_cast<uint32_t>(Le(e + 72, 4)));
  }
  if (names.empty()) {
    // A tree that cannot be followed: every named entry counts.
    for (size_t id = 1; id < entries; ++id) {
      const uint8_t* e = directory.data() + id * 128;
      if (e[66] == 1 || e[66] == 2) names.push_back(EntryName(e));
    }
  }
  auto has = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  auto hasPrefix = [&](std::string_view prefix) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); });
  };
  if (has("worddocument")) return CompoundKind::kWord;
  if (has("workbook") || has("book")) return CompoundKind::kExcel;
  if (has("powerpoint document")) return CompoundKind::kPowerPoint;
  if (hasPrefix("__substg1.0_")) return CompoundKind::kOutlook;
  if (has("contents") && (hasPrefix("page ") || hasPrefix("symbol "))) return CompoundKind::kFlash;
  if (has("catalog")) return CompoundKind::kThumbs;
  // Without a telling name, the root's class id.
  static constexpr uint8_t kOleSuffix[] = {0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x46};
  const uint8_t* clsid = directory.data() + 80;
  if (std::memcmp(clsid + 4, kOleSuffix, sizeof(kOleSuffix)) == 0) {
    switch (Le(clsid, 4)) {
      case 0x00020906: return CompoundKind::kWord;
      case 0x00020810: case 0x00020820: return CompoundKind::kExcel;
      case 0x00020D0B: return CompoundKind::kOutlook;
      default: break;
    }
  }
  static constexpr uint8_t kPowerPoint[] = {0x10, 0x8D, 0x81, 0x64, 0x9B, 0x4F, 0xCF, 0x11,
                                            0x86, 0xEA, 0x00, 0xAA, 0x00, 0xB9, 0x29, 0xE8};
  if (std::memcmp(clsid, kPowerPoint, sizeof(kPowerPoint)) == 0) return CompoundKind::kPowerPoint;
  return CompoundKind::kUnknown;
}

// ---------------------------------------------------------------------------------------------
// MPEG audio (mp3, and mp2 or mp1 streams behind an ID3v2 tag)

namespace {

struct AudioFrame {
  uint32_t version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5 (the header's two bits)
  uint32_t layer = 0;    // 3 layer I, 2 layer II, 1 layer III (the header's two bits)
  uint32_t sampleRate = 0;
  uint64_t length = 0;
};

// The frame header in h (4 bytes), or nothing when it is none: the 11-bit sync, no reserved
// version, layer, bit rate or sample rate, and a stated bit rate (free format has no length).
std::optional<AudioFrame> ReadAudioFrame(const uint8_t* h) {
  static constexpr uint16_t kRates[5][16] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2/2.5 layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2/2.5 II, III
  };
  static constexpr uint32_t kSampleRates[3] = {44100, 48000, 32000};
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
  AudioFrame f;
  f.version = (h[1] >> 3) & 3;
  f.layer = (h[1] >> 1) & 3;
  const uint32_t rateIndex = h[2] >> 4, sampleIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
  if (f.version == 1 || f.layer == 0 || rateIndex == 0 || rateIndex == 15 || sampleIndex == 3) return std::nullopt;
  const bool mpeg1 = f.version == 3;
  const size_t table = mpeg1 ? 3 - f.layer : (f.layer == 3 ? 3 : 4);
  const uint64_t bitRate = uint64_t{kRates[table][rateIndex]} * 1000;
  f.sampleRate = kSampleRates[sampleIndex] >> (mpeg1 ? 0 : f.version == 2 ? 1 : 2);
  if (f.layer == 3) {
    f.length = (12 * bitRate / f.sampleRate + padding) * 4;
  } else {
    const uint64_t factor = f.layer == 1 && !mpeg1 ? 72 : 144;
    f.length = factor * bitRate / f.sampleRate + padding;
  }
  if (f.length < 4) return std::nullopt;
  return f;
}

// An ADTS header (AAC): the 12-bit sync FFF, layer 0, a sample rate index below 13, a frame length
// of at least the header's own (7 bytes, 9 with a CRC). The fixed part (profile, sample rate,
// channels) must stay the same from frame to frame.
struct AdtsFrame {
  uint32_t fixed = 0;
  uint64_t length = 0;
};

std::optional<AdtsFrame> ReadAdtsFrame(const uint8_t* h) {
  if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0 || ((h[2] >> 2) & 0x0F) > 12) return std::nullopt;
  AdtsFrame f;
  f.fixed = uint32_t{h[1]} << 16 | uint32_t(h[2] & 0xFD) << 8 | (h[3] & 0xC0);
  f.length = uint64_t(h[3] & 0x03) << 11 | uint64_t{h[4]} << 3 | h[5] >> 5;
  const uint64_t header = (h[1] & 1) ? 7 : 9;
  if (f.length < header + 1) return std::nullopt;
  return f;
}

// Walks ADTS frames from pos while they keep the first one's fixed part: the end of the last whole
// one and how many there were. Nothing when a frame runs past the source.
std::optional<uint64_t> WalkAdts(FileBytes& f, uint64_t pos, uint64_t* frames, uint64_t max) {
  std::array<uint8_t, 8> h{};
  std::optional<uint32_t> fixed;
  *frames = 0;
  while (*frames < max) {
    if (!Fetch(f, pos, h, 6)) break;
    std::optional<AdtsFrame> frame = ReadAdtsFrame(h.data());
    if (!frame || (fixed && frame->fixed != *fixed)) break;
    fixed = frame->fixed;
    uint64_t end = 0;
    if (!Add(pos, frame->length, &end) || end > f.Limit()) return std::nullopt;
    pos = end;
    ++*frames;
  }
  return pos;
}

// The end of an ID3v2 tag at the start of the file (0 when there is none), nothing when the tag's
// header is broken.
std::optional<uint64_t> Id3v2End(FileBytes& f) {
  std::array<uint8_t, 10> h{};
  if (!Fetch(f, 0, h) || std::memcmp(h.data(), "ID3", 3) != 0) return 0;
  if (h[3] == 0xFF || h[4] == 0xFF || (h[6] | h[7] | h[8] | h[9]) & 0x80) return std::nullopt;
  const uint64_t size = uint64_t{h[6]} << 21 | uint64_t{h[7]} << 14 | uint64_t{h[8]} << 7 | h[9];
  return 10 + size + ((h[5] & 0x10) ? 10 : 0);
}

}  // namespace

uint32_t CountAdtsFrames(FileBytes& f, uint64_t offset, uint32_t max) {
  uint64_t frames = 0;
  WalkAdts(f, offset, &frames, max);  // frames that run past the source still count up to there
  return static_cast<uint32_t>(frames);
}

std::optional<uint64_t> MeasureAdts(FileBytes& f) {
  std::optional<uint64_t> start = Id3v2End(f);
  if (!start) return std::nullopt;
  uint64_t frames = 0;
  std::optional<uint64_t> end = WalkAdts(f, *start, &frames, kMaxSteps);
  if (!end || frames < 4) return std::nullopt;
  uint64_t pos = *end;
  std::array<uint8_t, 3> tag{};
  if (Fetch(f, pos, tag) && std::memcmp(tag.data(), "TAG", 3) == 0) {
    if (pos + 128 > f.Limit()) return std::nullopt;
    pos += 128;
  }
  return pos;
}

std::optional<uint64_t> MeasureMpegAudio(FileBytes& f) {
  std::array<uint8_t, 32> h{};
  // An ID3v2 tag: "ID3", version, flags, a 28-bit synch-safe size, and a footer of 10 in version 4.
  std::optional<uint64_t> tagEnd = Id3v2End(f);
  if (!tagEnd) return std::nullopt;
  uint64_t pos = *tagEnd;
  // Some taggers leave zeros behind the tag that its size does not count.
  std::array<uint8_t, 4096> zeros{};
  for (uint64_t skipped = 0; Fetch(f, pos, h, 1) && h[0] == 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), f.Limit() - pos));
    if (!f.Read(pos, std::span<uint8_t>(zeros.data(), n))) return std::nullopt;
    size_t k = 0;
    while (k < n && zeros[k] == 0) ++k;
    pos += k;
    skipped += k;
    if (skipped > (64u << 10)) return std::nullopt;
    if (k < n) break;
  }
  // AAC in ADTS frames behind the tag (the mp3 row answers for every file that starts with one).
  if (Fetch(f, pos, h, 6) && ReadAdtsFrame(h.data())) return MeasureAdts(f);
  // The frames: each must have the first one's version, layer and sample rate.
  std::optional<AudioFrame> first;
  uint64_t frames = 0;
  for (uint32_t steps = 0; steps < kMaxSteps; ++steps) {
    if (!Fetch(f, pos, h, 4)) break;
    std::optional<AudioFrame> frame = ReadAudioFrame(h.data());
    if (!frame || (first && (frame->version != first->version || frame->layer != first->layer ||
                             frame->sampleRate != first->sampleRate))) {
      break;
    }
    if (!first) first = frame;
    uint64_t end = 0;
    if (!Add(pos, frame->length, &end) || end > f.Limit()) {
      // The last frame of a stream cut short, or one that runs past the source: no exact end.
      return std::nullopt;
    }
    pos = end;
    ++frames;
  }
  // A few frames are no stream: the fallback rule decides.
  if (frames < 4) return std::nullopt;
  // The tags that follow the frames: APEv2 (with or without its header; its footer ends it), Lyrics3
  // version 2 (its size in six digits before "LYRICS200"), then ID3v1 ("TAG" and 125 bytes).
  {
    // APEv2: an optional header, the items, the footer; the size counts the items and the footer.
    std::vector<uint8_t> window(static_cast<size_t>(std::min<uint64_t>(64u << 10, f.Limit() - pos)));
    if (window.size() >= 32 && f.Read(pos, window)) {
      for (size_t at = 0; at + 32 <= window.size(); ++at) {
        const void* hit = ::memmem(window.data() + at, window.size() - at, "APETAGEX", 8);
        if (!hit) break;
        at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - window.data());
        if (at + 32 > window.size()) break;
        const uint64_t size = Le(window.data() + at + 12, 4), flags = Le(window.data() + at + 20, 4);
        const bool isHeader = (flags & (1u << 29)) != 0;
        uint64_t end = 0;
        std::array<uint8_t, 8> footer{};
        if (at == 0 && isHeader && size >= 32 && Add(pos + 32, size, &end) && end <= f.Limit() &&
            Fetch(f, end - 32, footer) && std::memcmp(footer.data(), "APETAGEX", 8) == 0) {
          pos = end;
          break;
        }
        if (!isHeader && at + 32 == size) {
          pos += size;
          break;
        }
      }
    }
  }
  if (Fetch(f, pos, h, 11) && std::memcmp(h.data(), "LYRICSBEGIN", 11) == 0) {
    // The size field counts from LYRICSBEGIN up to the size field itself.
    std::array<uint8_t, 4096> lyrics{};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(lyrics.size(), f.Limit() - pos));
    if (f.Read(pos, std::span<uint8_t>(lyrics.data(), n))) {
      for (size_t at = 11; at + 15 <= n; ++at) {
        if (std::memcmp(lyrics.data() + at + 6, "LYRICS200", 9) != 0) continue;
        uint64_t size = 0;
        bool digits = true;
        for (size_t i = 0; i < 6; ++i) {
          digits &= lyrics[at + i] >= '0' && lyrics[at + i] <= '9';
          size = size * 10 + static_cast<uint64_t>(lyrics[at + i] - '0');
        }
        if (digits && size == at) pos += at + 15;
        break;
      }
    }
  }
  if (Fetch(f, pos, h, 3) && std::memcmp(h.data(), "TAG", 3) == 0) {
    if (pos + 128 > f.Limit()) return std::nullopt;  // the tag runs past the source
    pos += 128;
  }
  return pos;
}

// ---------------------------------------------------------------------------------------------

std::optional<size_t> LastPdfEofEnd(std::span<const uint8_t> bytes) {
  static constexpr char kEof[] = "%%EOF";
  std::optional<size_t> last;
  for (size_t from = 0; from + 5 <= bytes.size();) {
    const void* hit = ::memmem(bytes.data() + from, bytes.size() - from, kEof, 5);
    if (!hit) break;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes.data());
    from = at + 1;
    if (at != 0 && bytes[at - 1] != '\n' && bytes[at - 1] != '\r') continue;  // not at a line's start
    size_t end = at + 5;
    if (end < bytes.size() && bytes[end] == '\r') ++end;
    if (end < bytes.size() && bytes[end] == '\n') ++end;
    last = end;
  }
  return last;
}

std::optional<uint64_t> MeasureContainer(Container kind, FileBytes& f) {
  std::optional<uint64_t> length;
  switch (kind) {
    case Container::kIsoMovie: length = MeasureIsoMedia(f, false); break;
    case Container::kIsoStill: length = MeasureIsoMedia(f, true); break;
    case Container::kMatroska: length = MeasureMatroska(f); break;
    case Container::kFlv: length = MeasureFlv(f); break;
    case Container::kMpegPs: length = MeasureMpegProgramStream(f); break;
    case Container::kTiff: length = MeasureTiff(f); break;
    case Container::kZip: length = MeasureZip(f); break;
    case Container::kWebp: length = MeasureWebp(f); break;
    case Container::kPsd: length = MeasurePsd(f); break;
    case Container::kRealMedia: length = MeasureRealMedia(f); break;
    case Container::kMxf: length = MeasureMxf(f); break;
    case Container::kM2ts: length = MeasureM2ts(f); break;
    case Container::kJpeg: length = MeasureJpeg(f); break;
    case Container::kCompound: length = MeasureCompoundFile(f); break;
    case Container::kMpegAudio: length = MeasureMpegAudio(f); break;
    case Container::kAdts: length = MeasureAdts(f); break;
  }
  if (length && (*length == 0 || *length > f.Limit())) return std::nullopt;
  return length;
}

MemoryFileBytes::MemoryFileBytes(std::span<const uint8_t> bytes, uint64_t limit)
    : bytes_(bytes), limit_(std::min<uint64_t>(limit, bytes.size())) {}

bool MemoryFileBytes::Read(uint64_t offset, std::span<uint8_t> out) {
  if (offset > limit_ || out.size() > limit_ - offset) return false;
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return true;
}

DeviceFileBytes::DeviceFileBytes(CarvingContext& context, std::span<const uint8_t> header, uint64_t cap,
                                 Report report)
    : context_(context), header_(header), report_(report) {
  const CarvingContext& c = context_;
  uint64_t available = header.size();
  uint64_t deviceBytes = 0, startByte = 0;
  if (c.device && c.device->IsOpen() && c.sectorSize != 0 &&
      !__builtin_mul_overflow(c.device->totalSectors, uint64_t{c.device->sectorSize}, &deviceBytes) &&
      !__builtin_mul_overflow(c.startSector, uint64_t{c.sectorSize}, &startByte) && deviceBytes > startByte) {
    available = std::max(available, deviceBytes - startByte);
  }
  limit_ = std::min(cap, available);
}

bool DeviceFileBytes::Read(uint64_t offset, std::span<uint8_t> out) {
  if (offset > limit_ || out.size() > limit_ - offset) return false;
  CarvingContext& c = context_;
  const uint64_t sectorSize = c.sectorSize;
  if (sectorSize == 0 || sectorSize > kWorkBufferSize) return false;
  const uint64_t perBlock = kWorkBufferSize / sectorSize;
  const uint64_t blockBytes = perBlock * sectorSize;
  uint8_t* buffer = c.WorkBuffer();
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = offset + done;
    if (at < header_.size()) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(header_.size() - at, out.size() - done));
      std::memcpy(out.data() + done, header_.data() + at, n);
      done += n;
      continue;
    }
    const uint64_t block = at / blockBytes;
    if (block != block_) {
      if (stopped_) return false;
      block_ = UINT64_MAX;
      uint64_t first = 0;
      if (__builtin_add_overflow(c.startSector, block * perBlock, &first)) return false;
      const uint64_t got = ReadCarvingSectors(c, first, perBlock, buffer);
      if (got == 0) return false;
      sectorsRead_ += got;
      if (report_ && report_(c, sectorsRead_) != 0) {
        stopped_ = true;
        return false;
      }
      block_ = block;
      blockValid_ = got * sectorSize;
    }
    const uint64_t inBlock = at - block * blockBytes;
    if (inBlock >= blockValid_) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(blockValid_ - inBlock, out.size() - done));
    std::memcpy(out.data() + done, buffer + inBlock, n);
    done += n;
  }
  return true;
}

SectorFileBytes::SectorFileBytes(const CarvingContext& context, std::span<const uint8_t> sector)
    : context_(context), sector_(sector) {
  const CarvingContext& c = context_;
  uint64_t available = sector.size();
  uint64_t deviceBytes = 0, startByte = 0;
  if (c.device && c.device->IsOpen() && c.sectorSize != 0 &&
      !__builtin_mul_overflow(c.device->totalSectors, uint64_t{c.device->sectorSize}, &deviceBytes) &&
      !__builtin_mul_overflow(c.currentSector, uint64_t{c.sectorSize}, &startByte) && deviceBytes > startByte) {
    available = std::max(available, deviceBytes - startByte);
  }
  limit_ = available;
}

bool SectorFileBytes::Read(uint64_t offset, std::span<uint8_t> out) {
  if (offset > limit_ || out.size() > limit_ - offset) return false;
  const CarvingContext& c = context_;
  const uint64_t sectorSize = c.sectorSize;
  if (sectorSize == 0 || sectorSize > kWorkBufferSize) return false;
  const uint64_t perPiece = std::max<uint64_t>(1, 4096 / sectorSize);
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = offset + done;
    if (at < sector_.size()) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(sector_.size() - at, out.size() - done));
      std::memcpy(out.data() + done, sector_.data() + at, n);
      done += n;
      continue;
    }
    if (at < pieceStart_ || at - pieceStart_ >= pieceValid_) {
      const uint64_t first = at / sectorSize / perPiece * perPiece;
      uint64_t sector = 0;
      if (__builtin_add_overflow(c.currentSector, first, &sector)) return false;
      piece_.resize(static_cast<size_t>(perPiece * sectorSize));
      pieceStart_ = UINT64_MAX;
      const uint64_t got = ReadCarvingSectors(c, sector, perPiece, piece_.data());
      pieceStart_ = first * sectorSize;
      pieceValid_ = got * sectorSize;
      if (at - pieceStart_ >= pieceValid_) return false;
    }
    const uint64_t inPiece = at - pieceStart_;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(pieceValid_ - inPiece, out.size() - done));
    std::memcpy(out.data() + done, piece_.data() + inPiece, n);
    done += n;
  }
  return true;
}

}  // namespace tallow
