#include "support/media_samples.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "support/test_support.h"

namespace tallow::test {
namespace {

void Put(std::vector<uint8_t>& b, size_t offset, std::initializer_list<uint8_t> bytes) {
  if (b.size() < offset + bytes.size()) b.resize(offset + bytes.size());
  std::memcpy(b.data() + offset, bytes.begin(), bytes.size());
}
void PutText(std::vector<uint8_t>& b, size_t offset, std::string_view text) {
  if (b.size() < offset + text.size()) b.resize(offset + text.size());
  std::memcpy(b.data() + offset, text.data(), text.size());
}
void PutLE16(std::vector<uint8_t>& b, size_t o, uint16_t v) { Put(b, o, {uint8_t(v), uint8_t(v >> 8)}); }
void PutLE32(std::vector<uint8_t>& b, size_t o, uint32_t v) {
  Put(b, o, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
void PutBE32(std::vector<uint8_t>& b, size_t o, uint32_t v) {
  Put(b, o, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
// Filler that looks like compressed data but never holds a zero byte.
void Fill(std::vector<uint8_t>& b, size_t from, size_t to, uint32_t seed) {
  if (b.size() < to) b.resize(to);
  std::vector<uint8_t> r = RandomBytes(to - from, seed);
  for (size_t i = from; i < to; ++i) b[i] = r[i - from] | 1;
}

}  // namespace

// A compound file as the Office programs lay one out: the header, the streams in regular sectors
// (each at least 4096 bytes, so that no mini stream is needed), the directory (the root entry, then
// one entry per stream, chained under the root as right siblings) and the allocation table behind
// them; more than 109 table sectors are listed in DIFAT sectors. shift 9 writes version 3 (512-byte
// sectors), 12 version 4 (4096-byte sectors).
std::vector<uint8_t> CompoundFile(const std::vector<CompoundStream>& streams, const uint8_t* rootClsid,
                                  uint32_t shift) {
  constexpr uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFat = 0xFFFFFFFD, kDifat = 0xFFFFFFFC;
  const size_t ss = size_t{1} << shift, per = ss / 4;
  std::vector<size_t> first;
  size_t sectors = 0;
  for (const CompoundStream& s : streams) {
    first.push_back(sectors);
    sectors += (std::max<size_t>(s.data.size(), 4096) + ss - 1) / ss;
  }
  const size_t directoryStart = sectors;
  const size_t directorySectors = ((streams.size() + 1) * 128 + ss - 1) / ss;
  sectors += directorySectors;
  size_t fats = 1, difats = 0;
  while (true) {
    difats = fats > 109 ? (fats - 109 + per - 2) / (per - 1) : 0;
    if (fats * per >= sectors + fats + difats) break;
    ++fats;
  }
  const size_t fatStart = sectors, difatStart = sectors + fats;
  sectors += fats + difats;
  std::vector<uint8_t> f((sectors + 1) * ss, 0);
  auto at = [&](size_t sector) { return (sector + 1) * ss; };
  // Header.
  Put(f, 0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
  PutLE16(f, 24, 0x003E);
  PutLE16(f, 26, shift == 12 ? 4 : 3);
  PutLE16(f, 28, 0xFFFE);
  PutLE16(f, 30, static_cast<uint16_t>(shift));
  PutLE16(f, 32, 6);
  PutLE32(f, 40, shift == 12 ? static_cast<uint32_t>(directorySectors) : 0);
  PutLE32(f, 44, static_cast<uint32_t>(fats));
  PutLE32(f, 48, static_cast<uint32_t>(directoryStart));
  PutLE32(f, 56, 4096);
  PutLE32(f, 60, kEnd);
  PutLE32(f, 68, difats ? static_cast<uint32_t>(difatStart) : kEnd);
  PutLE32(f, 72, static_cast<uint32_t>(difats));
  for (size_t i = 0; i < 109; ++i) PutLE32(f, 76 + 4 * i, i < fats ? static_cast<uint32_t>(fatStart + i) : kFree);
  // The DIFAT sectors: per - 1 table sectors each, then the next DIFAT sector.
  for (size_t d = 0; d < difats; ++d) {
    for (size_t i = 0; i + 1 < per; ++i) {
      const size_t k = 109 + d * (per - 1) + i;
      PutLE32(f, at(difatStart + d) + 4 * i, k < fats ? static_cast<uint32_t>(fatStart + k) : kFree);
    }
    PutLE32(f, at(difatStart + d) + ss - 4, d + 1 < difats ? static_cast<uint32_t>(difatStart + d + 1) : kEnd);
  }
  // The allocation table.
  std::vector<uint32_t> table(fats * per, kFree);
  auto chain = [&](size_t from, size_t count) {
    for (size_t i = 0; i < count; ++i) table[from + i] = i + 1 < count ? static_cast<uint32_t>(from + i + 1) : kEnd;
  };
  for (size_t i = 0; i < streams.size(); ++i) {
    chain(first[i], (std::max<size_t>(streams[i].data.size(), 4096) + ss - 1) / ss);
    std::copy(streams[i].data.begin(), streams[i].data.end(), f.begin() + static_cast<std::ptrdiff_t>(at(first[i])));
  }
  chain(directoryStart, directorySectors);
  for (size_t i = 0; i < fats; ++i) table[fatStart + i] = kFat;
  for (size_t i = 0; i < difats; ++i) table[difatStart + i] = kDifat;
  for (size_t i = 0; i < table.size(); ++i) PutLE32(f, at(fatStart + i / per) + 4 * (i % per), table[i]);
  // The directory.
  auto entry = [&](size_t id, std::u16string_view name, uint8_t type, uint32_t child, uint32_t right, uint32_t start,
                   uint64_t size) {
    const size_t e = at(directoryStart) + 128 * id;
    for (size_t i = 0; i < name.size(); ++i) PutLE16(f, e + 2 * i, name[i]);
    PutLE16(f, e + 64, static_cast<uint16_t>((name.size() + 1) * 2));
    f[e + 66] = type;
    f[e + 67] = 1;  // black
    PutLE32(f, e + 68, kFree);
    PutLE32(f, e + 72, right);
    PutLE32(f, e + 76, child);
    PutLE32(f, e + 116, start);
    PutLE32(f, e + 120, static_cast<uint32_t>(size));
  };
  entry(0, u"Root Entry", 5, streams.empty() ? kFree : 1, kFree, kEnd, 0);
  if (rootClsid) std::memcpy(f.data() + at(directoryStart) + 80, rootClsid, 16);
  for (size_t i = 0; i < streams.size(); ++i) {
    entry(i + 1, streams[i].name, 2, kFree, i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : kFree,
          static_cast<uint32_t>(first[i]), std::max<size_t>(streams[i].data.size(), 4096));
  }
  for (size_t id = streams.size() + 1; id < directorySectors * ss / 128; ++id) {
    const size_t e = at(directoryStart) + 128 * id;
    PutLE32(f, e + 68, kFree);
    PutLE32(f, e + 72, kFree);
    PutLE32(f, e + 76, kFree);
  }
  return f;
}

namespace {

// Stream contents: the given first bytes, then filler to size.
std::vector<uint8_t> StreamData(std::initializer_list<uint8_t> start, size_t size, uint32_t seed) {
  std::vector<uint8_t> d;
  Fill(d, 0, size, seed);
  Put(d, 0, start);
  return d;
}

// The segments of a JPEG from behind its start marker on, without a JFIF APP0 segment.
std::vector<uint8_t> SegmentsWithoutJfif(const std::vector<uint8_t>& jpeg) {
  if (jpeg.size() < 6 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return {};
  size_t from = 2;
  if (jpeg[2] == 0xFF && jpeg[3] == 0xE0) from = 4 + (size_t{jpeg[4]} << 8 | jpeg[5]);
  return std::vector<uint8_t>(jpeg.begin() + static_cast<std::ptrdiff_t>(from), jpeg.end());
}

// A camera photo with a Multi-Picture segment (APP2 "MPF") behind its Exif segment that lists a
// second, larger preview image stored behind the photo's end marker.
std::vector<uint8_t> MultiPictureJpeg(const std::vector<uint8_t>& camera, const std::vector<uint8_t>& preview) {
  if (camera.size() < 6 || preview.size() < 4) return {};
  const size_t app2 = 4 + (size_t{camera[4]} << 8 | camera[5]);  // behind the Exif segment
  std::vector<uint8_t> mp;
  PutText(mp, 0, std::string_view("MPF\0", 4));
  Put(mp, 4, {'I', 'I', 0x2A, 0x00});
  PutLE32(mp, 8, 8);
  PutLE16(mp, 12, 3);
  Put(mp, 14, {0x00, 0xB0, 0x07, 0x00});  // MPFVersion
  PutLE32(mp, 18, 4);
  PutText(mp, 22, "0100");
  Put(mp, 26, {0x01, 0xB0, 0x04, 0x00});  // NumberOfImages
  PutLE32(mp, 30, 1);
  PutLE32(mp, 34, 2);
  Put(mp, 38, {0x02, 0xB0, 0x07, 0x00});  // MPEntry: two entries of 16 bytes at 50 of the header
  PutLE32(mp, 42, 32);
  PutLE32(mp, 46, 50);
  PutLE32(mp, 50, 0);  // next IFD
  mp.resize(4 + 50 + 32, 0);
  std::vector<uint8_t> f(camera.begin(), camera.begin() + static_cast<std::ptrdiff_t>(app2));
  const size_t segment = 2 + mp.size();
  Put(f, app2, {0xFF, 0xE2, uint8_t(segment >> 8), uint8_t(segment)});
  const size_t header = app2 + 8;  // the MP header's byte order mark: offsets count from it
  f.insert(f.end(), mp.begin(), mp.end());
  f.insert(f.end(), camera.begin() + static_cast<std::ptrdiff_t>(app2), camera.end());
  const size_t primary = f.size();
  PutLE32(f, header + 50, 0x20030000);
  PutLE32(f, header + 54, static_cast<uint32_t>(primary));
  PutLE32(f, header + 58, 0);
  PutLE32(f, header + 66, 0x00010002);
  PutLE32(f, header + 70, static_cast<uint32_t>(preview.size()));
  PutLE32(f, header + 74, static_cast<uint32_t>(primary - header));
  f.insert(f.end(), preview.begin(), preview.end());
  return f;
}

// A PDF as an editor leaves it after one incremental update: the original body, cross-reference
// table and trailer ending in %%EOF, then an appended object, a second table and trailer, and a
// second %%EOF. The body is long enough to cross several sectors.
std::vector<uint8_t> PdfWithUpdate() {
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  std::string text;
  for (int i = 0; i < 60; ++i) text += "BT /F1 10 Tf 40 " + std::to_string(800 - 12 * i) + " Td (Line " + std::to_string(i) + " of a recovered page) Tj ET\n";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
  object("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "endstream");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  auto xref = [&](size_t first, size_t count) {
    size_t at = pdf.size();
    pdf += "xref\n" + std::to_string(first == 1 ? 0 : first) + " " + std::to_string(first == 1 ? count + 1 : count) + "\n";
    char line[32];
    if (first == 1) pdf += "0000000000 65535 f \n";
    for (size_t i = first - 1; i < first - 1 + count; ++i) {
      std::snprintf(line, sizeof(line), "%010zu 00000 n \n", offsets[i]);
      pdf += line;
    }
    return at;
  };
  size_t table = xref(1, offsets.size());
  pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  // The update: an Info dictionary, a table for it and a trailer pointing back at the first table.
  object("<< /Title (Updated) /Producer (hand) >>");
  size_t update = xref(6, 1);
  pdf += "trailer\n<< /Size 7 /Root 1 0 R /Info 6 0 R /Prev " + std::to_string(table) + " >>\nstartxref\n" +
         std::to_string(update) + "\n%%EOF\n";
  return std::vector<uint8_t>(pdf.begin(), pdf.end());
}

// Canon's CR3 raw: ISO base media boxes with brand "crx ", a movie box holding Canon's metadata
// box and one track whose chunk offset points into the media data, a preview box and the media
// data. Built from the published box layout; no tool here writes one.
std::vector<uint8_t> CanonRaw3() {
  std::vector<uint8_t> f;
  auto box = [&](const char* type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> b(8);
    PutBE32(b, 0, uint32_t(8 + body.size()));
    PutText(b, 4, type);
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  std::vector<uint8_t> ftypBody(16, 0);
  PutText(ftypBody, 0, "crx ");
  PutBE32(ftypBody, 4, 1);
  PutText(ftypBody, 8, "crx ");
  PutText(ftypBody, 12, "isom");
  std::vector<uint8_t> uuidCanon(16 + 40, 0);
  Put(uuidCanon, 0, {0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0, 0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48});
  PutText(uuidCanon, 16, "CanonCR3_001/00.09.00/00.00.00");
  std::vector<uint8_t> preview(16 + 4000, 0);
  Put(preview, 0, {0xEA, 0xF4, 0x2B, 0x5E, 0x1C, 0x98, 0x4B, 0x88, 0xB9, 0xFB, 0xB7, 0xDC, 0x40, 0x6E, 0x4D, 0x16});
  Put(preview, 16, {0xFF, 0xD8, 0xFF, 0xDB});
  Fill(preview, 20, preview.size() - 2, 81);
  Put(preview, preview.size() - 2, {0xFF, 0xD9});
  std::vector<uint8_t> media(30000);
  Fill(media, 0, media.size(), 82);
  // The chunk offset is known once the boxes before the media data are laid out.
  auto movie = [&](uint32_t chunk) {
    std::vector<uint8_t> stco(12, 0);
    PutBE32(stco, 4, 1);
    PutBE32(stco, 8, chunk);
    auto stbl = box("stbl", box("stco", stco));
    auto trak = box("trak", box("mdia", box("minf", stbl)));
    return box("moov", cat({box("uuid", uuidCanon), trak}));
  };
  std::vector<uint8_t> head = cat({box("ftyp", ftypBody), movie(0), box("uuid", preview)});
  f = cat({box("ftyp", ftypBody), movie(uint32_t(head.size() + 8)), box("uuid", preview), box("mdat", media)});
  return f;
}

}  // namespace

// A photo as cameras write it: the start marker, an Exif APP1 segment whose IFD1 holds a JPEG
// thumbnail (with the thumbnail's own start and end markers), then the main image's segments and no
// JFIF segment. With thumbnailEnd the segment is padded so that the thumbnail's end marker ends at
// that offset of the file.
std::vector<uint8_t> CameraJpeg(const std::vector<uint8_t>& main, const std::vector<uint8_t>& thumbnail,
                                size_t thumbnailEnd) {
  std::vector<uint8_t> thumb = {0xFF, 0xD8};
  std::vector<uint8_t> thumbSegments = SegmentsWithoutJfif(thumbnail);
  std::vector<uint8_t> mainSegments = SegmentsWithoutJfif(main);
  if (thumbSegments.empty() || mainSegments.empty()) return {};
  thumb.insert(thumb.end(), thumbSegments.begin(), thumbSegments.end());
  constexpr size_t kTiff = 12;  // SOI, APP1 marker and length, "Exif" and two zeros
  constexpr size_t kIfds = 68;  // header 8, IFD0 with one entry 18, IFD1 with three entries 42
  size_t pad = 0;
  const size_t natural = kTiff + kIfds + thumb.size();
  if (thumbnailEnd != 0) {
    if (thumbnailEnd < natural) return {};
    pad = thumbnailEnd - natural;
  }
  std::vector<uint8_t> f;
  Put(f, 0, {0xFF, 0xD8, 0xFF, 0xE1});
  const size_t segment = 2 + 6 + kIfds + pad + thumb.size();
  if (segment > 0xFFFF) return {};
  Put(f, 4, {uint8_t(segment >> 8), uint8_t(segment)});
  PutText(f, 6, std::string_view("Exif\0\0", 6));
  Put(f, kTiff, {'I', 'I', 0x2A, 0x00});
  PutLE32(f, kTiff + 4, 8);
  // IFD0: the orientation, then the offset of IFD1.
  PutLE16(f, kTiff + 8, 1);
  Put(f, kTiff + 10, {0x12, 0x01, 0x03, 0x00});
  PutLE32(f, kTiff + 14, 1);
  PutLE32(f, kTiff + 18, 1);
  PutLE32(f, kTiff + 22, 26);
  // IFD1: JPEG compression and where the thumbnail lies.
  PutLE16(f, kTiff + 26, 3);
  Put(f, kTiff + 28, {0x03, 0x01, 0x03, 0x00});
  PutLE32(f, kTiff + 32, 1);
  PutLE32(f, kTiff + 36, 6);
  Put(f, kTiff + 40, {0x01, 0x02, 0x04, 0x00});
  PutLE32(f, kTiff + 44, 1);
  PutLE32(f, kTiff + 48, static_cast<uint32_t>(kIfds + pad));
  Put(f, kTiff + 52, {0x02, 0x02, 0x04, 0x00});
  PutLE32(f, kTiff + 56, 1);
  PutLE32(f, kTiff + 60, static_cast<uint32_t>(thumb.size()));
  PutLE32(f, kTiff + 64, 0);
  f.resize(kTiff + kIfds + pad, 0);
  f.insert(f.end(), thumb.begin(), thumb.end());
  f.insert(f.end(), mainSegments.begin(), mainSegments.end());
  return f;
}

// Two slides in OpenDocument's flat form, for LibreOffice to write as a PowerPoint file.
constexpr std::string_view kSlides =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" office:version=\"1.2\" "
    "office:mimetype=\"application/vnd.oasis.opendocument.presentation\"><office:body><office:presentation>"
    "<draw:page draw:name=\"one\"><draw:frame svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"20cm\" svg:height=\"5cm\">"
    "<draw:text-box><text:p>Holiday slides</text:p></draw:text-box></draw:frame></draw:page>"
    "<draw:page draw:name=\"two\"><draw:frame svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"20cm\" svg:height=\"5cm\">"
    "<draw:text-box><text:p>Second slide</text:p></draw:text-box></draw:frame></draw:page>"
    "</office:presentation></office:body></office:document>";

std::vector<uint8_t> MakeToolSample(const std::string& kind, const std::string& folder) {
  const std::string ff = "ffmpeg -hide_banner -loglevel error -nostdin -y -fflags +bitexact ";
  const std::string video = "-f lavfi -i testsrc=size=64x48:rate=25 ";
  const std::string audio = "-f lavfi -i sine=frequency=440:sample_rate=44100 ";
  const std::string bitexact = "-flags +bitexact -map_metadata -1 ";
  const std::string picture = "convert -size 64x48 plasma:fractal -seed 7 ";
  std::string out = folder + "/sample." + kind;
  std::map<std::string, std::pair<std::string, std::string>> recipes = {
      // kind: tool, command
      {"jpg", {"convert", picture + "-strip " + out}},
      {"exif", {"convert", picture + "-strip " + folder + "/exif-base.jpg"}},
      // Camera photos: a baseline grey photo with one quantisation table and optimised Huffman
      // tables, a progressive colour one, and the same with a Multi-Picture preview behind it.
      {"jpg_camera", {"convert", "convert -size 400x300 plasma:fractal -seed 21 -colorspace Gray -quality 92 "
                                 "-define jpeg:optimize-coding=true -strip " + folder + "/camera-main.jpg && " +
                                 "convert -size 80x60 plasma:fractal -seed 22 -quality 80 -strip " + folder +
                                 "/camera-thumb.jpg"}},
      {"jpg_progressive", {"convert", "convert -size 360x240 plasma:fractal -seed 23 -quality 88 -interlace Plane "
                                      "-strip " + folder + "/progressive-main.jpg && convert -size 80x60 "
                                      "plasma:fractal -seed 24 -quality 80 -strip " + folder + "/progressive-thumb.jpg"}},
      {"jpg_mpf", {"convert", "convert -size 320x240 plasma:fractal -seed 25 -colorspace Gray -quality 90 -strip " +
                              folder + "/mpf-main.jpg && convert -size 64x48 plasma:fractal -seed 26 -quality 80 "
                              "-strip " + folder + "/mpf-thumb.jpg && convert -size 240x180 plasma:fractal -seed 27 "
                              "-quality 85 -strip " + folder + "/mpf-preview.jpg"}},
      {"png", {"convert", picture + "-strip " + out}},
      {"gif", {"convert", picture + out}},
      {"bmp", {"convert", picture + "BMP3:" + out}},
      {"tif", {"convert", picture + out}},
      {"psd", {"convert", picture + out}},
      {"ico", {"convert", picture + out}},
      {"wav", {"sox", "sox -n -r 8000 -c 1 " + out + " synth 0.5 sine 440"}},
      {"mp3", {"ffmpeg", ff + audio + "-t 1 " + bitexact + "-metadata title=Sample -c:a libmp3lame -write_id3v1 1 -id3v2_version 3 -f mp3 " + out}},
      {"mp3_short", {"ffmpeg", ff + audio + "-t 0.1 " + bitexact + "-metadata title=Short -c:a libmp3lame -b:a 96k "
                                "-write_id3v1 1 -id3v2_version 3 -f mp3 " + out}},
      {"mp3_22k", {"ffmpeg", ff + "-f lavfi -i sine=frequency=300:sample_rate=22050 -t 1 " + bitexact +
                              "-metadata title=Low -c:a libmp3lame -b:a 32k -id3v2_version 4 -f mp3 " + out}},
      {"mp3_tags", {"ffmpeg", ff + audio + "-t 1 " + bitexact + "-metadata title=Tagged -c:a libmp3lame "
                               "-write_id3v1 1 -id3v2_version 3 -f mp3 " + out}},
      {"aac", {"ffmpeg", ff + audio + "-t 1 " + bitexact + "-c:a aac -f adts " + out}},
      {"aac_id3", {"ffmpeg", ff + audio + "-t 1 " + bitexact + "-metadata title=Tagged -c:a aac -write_id3v2 1 "
                              "-f adts " + out}},
      {"mp2", {"ffmpeg", ff + "-f lavfi -i sine=sample_rate=48000 -t 1 " + bitexact +
                             "-c:a libtwolame -b:a 384k -original 0 -ac 2 -f mp2 " + out}},
      {"mpeg", {"ffmpeg", ff + video + audio + "-t 1 " + bitexact + "-c:v mpeg1video -c:a mp2 -f mpeg " + out}},
      {"m1v", {"ffmpeg", ff + video + "-t 1 " + bitexact + "-c:v mpeg1video -f mpeg1video " + out}},
      {"mp4", {"ffmpeg", ff + video + audio + "-t 1 " + bitexact + "-c:v mpeg4 -c:a aac -f mp4 " + out}},
      {"mov", {"ffmpeg", ff + video + audio + "-t 1 " + bitexact + "-c:v mpeg4 -c:a aac -f mov " + out}},
      {"3gp", {"ffmpeg", ff + "-f lavfi -i testsrc=size=176x144:rate=25 " + audio + "-t 1 " + bitexact +
                             "-c:v h263 -c:a aac -ar 8000 -ac 1 -f 3gp " + out}},
      {"avi", {"ffmpeg", ff + video + audio + "-t 1 " + bitexact + "-c:v mpeg4 -c:a mp2 -f avi " + out}},
      {"flv", {"ffmpeg", ff + video + audio + "-t 1 " + bitexact + "-c:v flv1 -c:a mp3 -f flv " + out}},
      {"mkv", {"ffmpeg", ff + video + audio + "-t 1 " + bitexact + "-c:v mpeg4 -c:a mp2 -f matroska " + out}},
      {"ts", {"ffmpeg", ff + video + audio + "-t 1 " + bitexact + "-c:v mpeg2video -c:a mp2 -f mpegts " + out}},
      {"wmv", {"ffmpeg", ff + video + audio + "-t 1 " + bitexact + "-c:v wmv2 -c:a wmav2 -f asf " + out}},
      {"rm", {"ffmpeg", ff + video + "-t 1 " + bitexact + "-c:v rv10 -f rm " + out}},
      {"swf", {"ffmpeg", ff + video + "-t 1 " + bitexact + "-c:v flv1 -f swf " + out}},
      {"mxf", {"ffmpeg", ff + video + "-t 1 " + bitexact + "-c:v mpeg2video -f mxf " + out}},
      {"m4a", {"ffmpeg", ff + audio + "-t 1 " + bitexact + "-c:a aac -f ipod " + out}},
      {"m4v", {"ffmpeg", ff + video + "-t 1 " + bitexact + "-c:v mpeg4 -brand 'M4V ' -f mp4 " + out}},
      {"3g2", {"ffmpeg", ff + video + "-t 1 " + bitexact + "-c:v mpeg4 -f 3g2 " + out}},
      {"mp41", {"ffmpeg", ff + video + audio + "-t 1 " + bitexact + "-c:v mpeg4 -c:a aac -brand mp41 -f mp4 " + out}},
      {"heic", {"convert", picture + out}},
      {"avif", {"convert", picture + out}},
      {"webp", {"convert", picture + out}},
      // Larger files whose data spans many sectors: camera-sized in structure, small in bytes.
      {"tif_strips", {"convert", "convert -size 320x240 plasma:fractal -seed 9 -define tiff:rows-per-strip=8 " +
                                     folder + "/sample.tif_strips.tif && mv " + folder +
                                     "/sample.tif_strips.tif " + out}},
      {"mp4_faststart", {"ffmpeg", ff + video + audio + "-t 1 " + bitexact +
                                       "-c:v mpeg4 -c:a aac -movflags +faststart -f mp4 " + out}},
      {"mp4_long", {"ffmpeg", ff + "-f lavfi -i testsrc=size=320x240:rate=25 " + audio + "-t 3 " + bitexact +
                                  "-c:v mpeg4 -c:a aac -f mp4 " + out}},
      {"mov_long", {"ffmpeg", ff + "-f lavfi -i testsrc=size=320x240:rate=25 " + audio + "-t 3 " + bitexact +
                                  "-c:v mjpeg -c:a pcm_s16le -f mov " + out}},
      {"mkv_long", {"ffmpeg", ff + "-f lavfi -i testsrc=size=320x240:rate=25 " + audio + "-t 3 " + bitexact +
                                  "-c:v mjpeg -c:a mp2 -f matroska " + out}},
      // Sizes behind the data (general purpose flag 3), as streaming writers and jar leave them.
      {"zip_dd", {"zip", "cd " + folder + " && mkdir -p ddsrc && head -c 20000 /dev/zero | tr '\\0' 'y' > "
                         "ddsrc/a.txt && printf 'b' > ddsrc/b.txt && cd ddsrc && TZ=UTC touch -t 202001010000 a.txt "
                         "b.txt && zip -fd -X -q ../sample.zip_dd a.txt b.txt"}},
      {"gz", {"gzip", "head -c 3000 /dev/zero | tr '\\0' 'a' > " + folder + "/gz-input && gzip -9 -n -c " +
                          folder + "/gz-input > " + out}},
      {"zip", {"zip", "cd " + folder + " && mkdir -p zipsrc && printf 'hello' > zipsrc/readme.txt && cd zipsrc && "
                      "TZ=UTC touch -t 202001010000 readme.txt && zip -X -q ../sample.zip readme.txt"}},
      {"db", {"sqlite3", "sqlite3 " + out + " 'create table t(a); insert into t values(1);'"}},
      {"ttf", {"cp", "cp /usr/share/fonts/truetype/noto/NotoMono-Regular.ttf " + out}},
  };
  // OpenDocument and EPUB: an uncompressed "mimetype" member first, then the rest deflated.
  for (const char* odf : {"odt", "epub"}) {
    std::string src = folder + "/" + odf + "-src";
    std::string mime = odf == std::string("odt") ? "application/vnd.oasis.opendocument.text" : "application/epub+zip";
    recipes[odf] = {"zip", "mkdir -p " + src + "/META-INF && cd " + src + " && printf '" + mime +
                               "' > mimetype && printf '<manifest/>' > META-INF/manifest.xml && "
                               "head -c 20000 /dev/zero | tr '\\0' 'x' > content.xml && TZ=UTC touch -t "
                               "202001010000 mimetype META-INF/manifest.xml content.xml && zip -X -q -0 ../sample." +
                               odf + " mimetype && zip -X -q -9 ../sample." + odf +
                               " META-INF/manifest.xml content.xml"};
  }
  // Office 97-2003 files as LibreOffice writes them: a letter, a small table, two slides.
  const std::string lo = "cd " + folder + " && HOME=" + folder + "/lo-home soffice --headless --convert-to ";
  recipes["doc_lo"] = {"soffice", "cd " + folder + " && for i in $(seq 1 300); do echo \"Line $i of a letter.\"; "
                                  "done > letter.txt && " + lo + "doc letter.txt >/dev/null 2>&1 && mv letter.doc " + out};
  recipes["xls_lo"] = {"soffice", "cd " + folder + " && printf 'a,b,c\\n1,2,3\\n4,5,6\\n' > sheet.csv && " + lo +
                                  "xls sheet.csv >/dev/null 2>&1 && mv sheet.xls " + out};
  recipes["ppt_lo"] = {"soffice", "cd " + folder + " && printf '%s' '" + std::string(kSlides) + "' > slides.fodp && " +
                                  lo + "ppt slides.fodp >/dev/null 2>&1 && mv slides.ppt " + out};
  for (const char* office : {"docx", "xlsx", "pptx"}) {
    std::string part = office == std::string("docx") ? "word" : office == std::string("xlsx") ? "xl" : "ppt";
    std::string src = folder + "/" + office + "-src";
    recipes[office] = {"zip", "mkdir -p " + src + "/" + part + " " + src + "/_rels && cd " + src +
                                  " && printf '<Types/>' > '[Content_Types].xml' && printf '<r/>' > _rels/.rels && "
                                  "printf '<d/>' > " + part + "/main.xml && TZ=UTC touch -t 202001010000 "
                                  "'[Content_Types].xml' _rels/.rels " + part + "/main.xml && zip -X -q ../sample." +
                                  office + " '[Content_Types].xml' _rels/.rels " + part + "/main.xml"};
  }
  if (kind == "mp4_cover") {
    // An MP4 with a JPEG cover picture in its movie box, starting on a sector boundary of the file:
    // the title before it is lengthened until the picture lands there.
    if (!HaveTool("ffmpeg") || !HaveTool("convert")) return {};
    if (Run(picture + folder + "/cover.jpg") != 0) return {};
    auto make = [&](size_t titleLength) {
      std::string command = ff + video + "-i " + folder + "/cover.jpg -t 1 " + bitexact +
                            "-map 0 -map 1 -c:v:0 mpeg4 -c:v:1 copy -disposition:v:1 attached_pic -metadata title=" +
                            std::string(titleLength, 'a') + " -f mp4 " + out;
      return Run(command) == 0 ? ReadFileBytes(out) : std::vector<uint8_t>{};
    };
    static constexpr uint8_t kJfif[] = {0xFF, 0xD8, 0xFF, 0xE0};
    auto jpegAt = [](const std::vector<uint8_t>& b) {
      return static_cast<size_t>(std::search(b.begin(), b.end(), kJfif, kJfif + 4) - b.begin());
    };
    std::vector<uint8_t> first = make(1);
    size_t at = jpegAt(first);
    if (at >= first.size()) return {};
    std::vector<uint8_t> aligned = make(1 + (512 - at % 512) % 512);
    return jpegAt(aligned) % 512 == 0 ? aligned : std::vector<uint8_t>{};
  }
  auto it = recipes.find(kind);
  if (it == recipes.end() || !HaveTool(it->second.first)) return {};
  std::string log;
  if (Run(it->second.second, &log) != 0) return {};
  if (kind == "exif") {
    // The same picture with an Exif segment (an empty IFD) in place of JFIF's.
    std::vector<uint8_t> base = ReadFileBytes(folder + "/exif-base.jpg");
    if (base.size() < 4 || base[2] != 0xFF || base[3] != 0xE0) return {};
    size_t app0 = 4 + (size_t{base[4]} << 8 | base[5]);
    std::vector<uint8_t> f = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x16, 'E', 'x', 'i', 'f', 0, 0,
                              'I', 'I', 0x2A, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    f.insert(f.end(), base.begin() + static_cast<std::ptrdiff_t>(app0), base.end());
    WriteFileBytes(out, f);
    return f;
  }
  if (kind == "jpg_camera") {
    // The thumbnail's end marker ends exactly on the fourth sector's boundary, where an end marker
    // followed by nothing looks like the file's end.
    return CameraJpeg(ReadFileBytes(folder + "/camera-main.jpg"), ReadFileBytes(folder + "/camera-thumb.jpg"), 2048);
  }
  if (kind == "jpg_progressive") {
    return CameraJpeg(ReadFileBytes(folder + "/progressive-main.jpg"),
                      ReadFileBytes(folder + "/progressive-thumb.jpg"), 0);
  }
  if (kind == "jpg_mpf") {
    std::vector<uint8_t> preview = ReadFileBytes(folder + "/mpf-preview.jpg");
    return MultiPictureJpeg(
        CameraJpeg(ReadFileBytes(folder + "/mpf-main.jpg"), ReadFileBytes(folder + "/mpf-thumb.jpg"), 0), preview);
  }
  std::vector<uint8_t> bytes = ReadFileBytes(out);
  if (kind == "mp3_tags" && bytes.size() > 128) {
    // Between the frames and the ID3v1 tag: an APEv2 tag (header, one item, footer) and a Lyrics3
    // version 2 block, as players and taggers append them.
    std::vector<uint8_t> id3v1(bytes.end() - 128, bytes.end());
    bytes.resize(bytes.size() - 128);
    std::vector<uint8_t> item;
    PutLE32(item, 0, 5);
    PutLE32(item, 4, 0);
    PutText(item, 8, std::string_view("Title\0Hello", 11));
    auto ape = [&](bool header) {
      std::vector<uint8_t> t;
      PutText(t, 0, "APETAGEX");
      PutLE32(t, 8, 2000);
      PutLE32(t, 12, static_cast<uint32_t>(item.size() + 32));
      PutLE32(t, 16, 1);
      PutLE32(t, 20, (1u << 31) | (header ? (1u << 29) : 0));
      t.resize(32, 0);
      return t;
    };
    for (const auto& part : {ape(true), item, ape(false)}) bytes.insert(bytes.end(), part.begin(), part.end());
    const std::string lyrics = "LYRICSBEGININD00002" "00" "LYR00012[00:01]Hello";
    char size[8];
    std::snprintf(size, sizeof(size), "%06zu", lyrics.size());
    const std::string block = lyrics + size + "LYRICS200";
    bytes.insert(bytes.end(), block.begin(), block.end());
    bytes.insert(bytes.end(), id3v1.begin(), id3v1.end());
    return bytes;
  }
  if (kind == "mpeg" || kind == "m1v") {
    // ffmpeg leaves out the stream's end code (ISO 11172 end code / sequence end code) that a
    // well-formed stream carries last.
    bytes.insert(bytes.end(), {0x00, 0x00, 0x01, uint8_t(kind == "mpeg" ? 0xB9 : 0xB7)});
  } else if (kind == "swf" && bytes.size() > 3) {
    bytes[3] = 5;  // ffmpeg writes version 6; uncompressed files of versions 1-5 are the ones recognised
  }
  return bytes;
}

std::vector<uint8_t> MakeCraftedSample(const std::string& kind) {
  std::vector<uint8_t> f;
  if (kind == "mid") {
    // Format 0, one track: note on, note off, end of track; followed by nothing.
    PutText(f, 0, "MThd");
    PutBE32(f, 4, 6);
    Put(f, 8, {0x00, 0x00, 0x00, 0x01, 0x00, 0x60});
    std::vector<uint8_t> events;
    for (int i = 0; i < 300; ++i) {
      uint8_t note = static_cast<uint8_t>(60 + i % 12);
      events.insert(events.end(), {0x00, 0x90, note, 0x40, 0x60, 0x80, note, 0x40});
    }
    events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
    PutText(f, 14, "MTrk");
    PutBE32(f, 18, static_cast<uint32_t>(events.size()));
    f.insert(f.end(), events.begin(), events.end());
  } else if (kind == "ape") {
    // "MAC " descriptor, audio frames, then an APEv2 tag with header and footer.
    PutText(f, 0, "MAC ");
    PutLE16(f, 4, 3990);
    Fill(f, 6, 2400, 21);
    auto tag = [&](size_t at, uint32_t flags) {
      PutText(f, at, "APETAGEX");
      PutLE32(f, at + 8, 2000);
      PutLE32(f, at + 12, 32 + 18);
      PutLE32(f, at + 16, 1);
      PutLE32(f, at + 20, flags);
      Put(f, at + 24, {0, 0, 0, 0, 0, 0, 0, 0});
    };
    tag(2400, 0xA0000000);
    PutLE32(f, 2432, 5);
    PutLE32(f, 2436, 0);
    PutText(f, 2440, "Title");
    f.push_back(0);
    PutText(f, 2446, "hello");
    tag(2451, 0x80000000);
  } else if (kind == "mmf") {
    PutText(f, 0, "MMMD");
    PutBE32(f, 4, 1992);
    PutText(f, 8, "CNTI");
    Fill(f, 12, 2000, 31);
  } else if (kind == "mts") {
    // 192-byte packets: a 4-byte time stamp, then a transport packet. The first carries the
    // program association table of a camcorder stream.
    for (uint32_t p = 0; p < 40; ++p) {
      size_t at = p * 192;
      PutBE32(f, at, p * 1000);
      Put(f, at + 4, {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x11, 0x00, 0x00, 0xC1, 0x00});
      Fill(f, at + 16, at + 192, 40 + p);
    }
  } else if (kind == "doc" || kind == "doc4k") {
    f = CompoundFile({{u"1Table", StreamData({0x00}, 5000, 31)},
                      {u"WordDocument", StreamData({0xEC, 0xA5, 0xC1, 0x00}, 9000, 32)},
                      {u"\u0005SummaryInformation", StreamData({0xFE, 0xFF}, 4096, 33)}},
                     nullptr, kind == "doc4k" ? 12 : 9);
  } else if (kind == "doc_big") {
    // 7.5 MB of document: 14,650 sectors need 115 table sectors, six more than the header lists.
    f = CompoundFile({{u"WordDocument", StreamData({0xEC, 0xA5, 0xC1, 0x00}, 7500000, 34)}}, nullptr, 9);
  } else if (kind == "xls") {
    f = CompoundFile({{u"Workbook", StreamData({0x09, 0x08, 0x10, 0x00, 0x00, 0x06}, 6000, 35)},
                      {u"\u0005SummaryInformation", StreamData({0xFE, 0xFF}, 4096, 36)}},
                     nullptr, 9);
  } else if (kind == "ppt") {
    static const uint8_t kPpt[] = {0x10, 0x8D, 0x81, 0x64, 0x9B, 0x4F, 0xCF, 0x11,
                                   0x86, 0xEA, 0x00, 0xAA, 0x00, 0xB9, 0x29, 0xE8};
    f = CompoundFile({{u"Current User", StreamData({0x00, 0x00}, 4096, 37)},
                      {u"PowerPoint Document", StreamData({0x0F, 0x00}, 12000, 38)}},
                     kPpt, 9);
  } else if (kind == "msg") {
    static const uint8_t kMessage[] = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    f = CompoundFile({{u"__properties_version1.0", StreamData({0x00}, 4096, 39)},
                      {u"__substg1.0_0037001F", StreamData({'H', 0}, 4096, 40)},
                      {u"__substg1.0_1000001F", StreamData({'D', 0}, 5000, 41)}},
                     kMessage, 9);
  } else if (kind == "fla") {
    f = CompoundFile({{u"Contents", StreamData({0x01}, 4096, 42)}, {u"Page 1", StreamData({0x02}, 4096, 43)},
                      {u"Symbol 1", StreamData({0x03}, 4096, 44)}},
                     nullptr, 9);
  } else if (kind == "thumbs") {
    f = CompoundFile({{u"Catalog", StreamData({0x10, 0x00}, 4096, 45)}, {u"1_0", StreamData({0x0C}, 4096, 46)}},
                     nullptr, 9);
  } else if (kind == "fla_doc") {
    // A Word document recognised by its directory only: no magic at the start of its first stream.
    f = CompoundFile({{u"worddocument", StreamData({0x11, 0x22}, 4096, 47)}}, nullptr, 9);
  } else if (kind == "ole") {
    f = CompoundFile({{u"Contents", StreamData({0x11, 0x22}, 4096, 48)}}, nullptr, 9);
  } else if (kind == "pdf") {
    f = PdfWithUpdate();
  } else if (kind == "cr3") {
    f = CanonRaw3();
  } else if (kind == "7z") {
    Put(f, 0, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04});
    Fill(f, 8, 600, 71);
  } else if (kind == "rar") {
    Put(f, 0, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00, 0xCF, 0x90, 0x73, 0x00, 0x00, 0x0D});
    Fill(f, 13, 600, 72);
  } else if (kind == "cab") {
    PutText(f, 0, "MSCF");
    PutLE32(f, 8, 600);
    PutLE32(f, 16, 44);
    Put(f, 24, {3, 1, 1, 0, 1, 0, 0, 0});
    Fill(f, 36, 600, 73);
  } else if (kind == "exe" || kind == "dll" || kind == "sys") {
    f.assign(1024, 0);
    PutText(f, 0, "MZ");
    PutLE32(f, 60, 0x80);
    PutText(f, 0x80, "PE");
    PutLE16(f, 0x84, 0x014C);
    uint16_t characteristics = kind == "exe" ? 0x0102 : kind == "dll" ? 0x2102 : 0x1102;
    PutLE16(f, 0x80 + 22, characteristics);
  } else if (kind == "gho") {
    Put(f, 0, {0xFE, 0xEF, 0x00, 0x00});
    Fill(f, 4, 600, 74);
  } else if (kind == "dbx") {
    Put(f, 0, {0xCF, 0xAD, 0x12, 0xFE, 0xC5, 0xFD, 0x74, 0x6F});
    Fill(f, 8, 600, 75);
  } else if (kind == "pst") {
    PutText(f, 0, "!BDN");
    PutLE32(f, 4, 0x12345678);
    PutText(f, 8, "SM");
    Fill(f, 10, 600, 76);
  }
  return f;
}

const std::vector<uint8_t>& Sample(const std::string& kind) {
  static TempDir dir;  // tools write their files there; removed at exit
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto it = cache.find(kind);
  if (it == cache.end()) {
    std::vector<uint8_t> bytes = MakeCraftedSample(kind);
    if (bytes.empty()) bytes = MakeToolSample(kind, dir.Path());
    it = cache.emplace(kind, std::move(bytes)).first;
  }
  return it->second;
}

}  // namespace tallow::test
