// The structure readers on files the real tools write: each must measure its file exactly, whatever
// follows it, and must give up (so that the scanning rule takes over) when the structure is broken
// or runs past what the source holds.
#include "formats/container_lengths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <functional>
#include <string>

#include "support/media_samples.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using Buffer = std::vector<uint8_t>;

struct Case {
  const char* kind;
  Container container;
  bool nextFileStops;  // a copy of the same file right behind it does not run on the walk
};

const Case kCases[] = {
    {"mp4", Container::kIsoMovie, true},        {"mp4_faststart", Container::kIsoMovie, true},
    {"mov", Container::kIsoMovie, true},        {"3gp", Container::kIsoMovie, true},
    {"mov_long", Container::kIsoMovie, true},   {"m4a", Container::kIsoMovie, true},
    {"m4v", Container::kIsoMovie, true},        {"3g2", Container::kIsoMovie, true},
    {"mp41", Container::kIsoMovie, true},   {"heic", Container::kIsoStill, true},
    {"avif", Container::kIsoStill, true},       {"cr3", Container::kIsoStill, true},
    {"mkv", Container::kMatroska, true},        {"mkv_long", Container::kMatroska, true},
    {"flv", Container::kFlv, true},             {"mpeg", Container::kMpegPs, true},
    {"tif", Container::kTiff, true},            {"tif_strips", Container::kTiff, true},
    {"zip", Container::kZip, true},             {"docx", Container::kZip, true},
    {"zip_dd", Container::kZip, true},             {"odt", Container::kZip, true},
    {"epub", Container::kZip, true},            {"webp", Container::kWebp, true},
    {"psd", Container::kPsd, true},             {"rm", Container::kRealMedia, true},
    {"mxf", Container::kMxf, true},             {"mts", Container::kM2ts, false},
    {"jpg", Container::kJpeg, true},            {"exif", Container::kJpeg, true},
    {"jpg_camera", Container::kJpeg, true},     {"jpg_progressive", Container::kJpeg, true},
    {"jpg_mpf", Container::kJpeg, true},
    {"doc", Container::kCompound, true},        {"xls", Container::kCompound, true},
    {"ppt", Container::kCompound, true},        {"msg", Container::kCompound, true},
    {"fla", Container::kCompound, true},        {"thumbs", Container::kCompound, true},
    {"doc4k", Container::kCompound, true},      {"doc_big", Container::kCompound, true},
    {"doc_lo", Container::kCompound, true},     {"xls_lo", Container::kCompound, true},
    {"ppt_lo", Container::kCompound, true},
    {"mp3", Container::kMpegAudio, true},       {"mp3_short", Container::kMpegAudio, true},
    {"mp3_22k", Container::kMpegAudio, true},   {"mp3_tags", Container::kMpegAudio, true},
    {"aac", Container::kAdts, false},           {"aac_id3", Container::kMpegAudio, true},
};

std::optional<uint64_t> Measure(Container kind, const Buffer& bytes, uint64_t limit = UINT64_MAX) {
  MemoryFileBytes f(bytes, limit);
  return MeasureContainer(kind, f);
}

Buffer Join(const Buffer& a, const Buffer& b) {
  Buffer out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

class ContainerLengthTest : public ::testing::TestWithParam<Case> {};

TEST_P(ContainerLengthTest, MeasuresTheFileExactlyWhateverFollows) {
  const Case& c = GetParam();
  const Buffer& file = test::Sample(c.kind);
  if (file.empty()) GTEST_SKIP() << "no tool to make a " << c.kind << " sample";
  EXPECT_EQ(Measure(c.container, file), file.size()) << "alone";
  EXPECT_EQ(Measure(c.container, Join(file, Buffer(70000, 0))), file.size()) << "zeros behind";
  EXPECT_EQ(Measure(c.container, Join(file, test::RandomBytes(70000, 5))), file.size()) << "noise behind";
  if (c.nextFileStops) {
    EXPECT_EQ(Measure(c.container, Join(file, file)), file.size()) << "itself behind";
  }
  // A file that runs past what the source holds (or past the cap) is not measured exactly. Streams
  // of packets (and RealMedia's optional end header) end after the last whole packet instead.
  if (c.container != Container::kFlv && c.container != Container::kMpegPs && c.container != Container::kM2ts &&
      c.container != Container::kRealMedia) {
    EXPECT_EQ(Measure(c.container, file, file.size() - 1), std::nullopt) << "cut by the limit";
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, ContainerLengthTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.kind); });

uint64_t Be32(const Buffer& b, size_t at) {
  return uint64_t{b[at]} << 24 | uint64_t{b[at + 1]} << 16 | uint64_t{b[at + 2]} << 8 | b[at + 3];
}
void SetBe32(Buffer& b, size_t at, uint64_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// The offset of the top-level box of the type (boxes walked from the start).
size_t TopBox(const Buffer& b, const char* type) {
  for (size_t at = 0; at + 8 <= b.size(); at += Be32(b, at)) {
    if (std::memcmp(b.data() + at + 4, type, 4) == 0) return at;
    if (Be32(b, at) < 8) break;
  }
  return b.size();
}

struct Damage {
  const char* name;
  const char* kind;
  Container container;
  std::function<void(Buffer&)> damage;
};

TEST(ContainerLengthTest, BrokenStructureGivesNoLength) {
  const Damage kDamages[] = {
      {"mdat size shortened, movie box behind it", "mp4", Container::kIsoMovie,
       [](Buffer& b) { SetBe32(b, TopBox(b, "mdat"), Be32(b, TopBox(b, "mdat")) - 1000); }},
      {"mdat size grown", "mp4", Container::kIsoMovie,
       [](Buffer& b) { SetBe32(b, TopBox(b, "mdat"), Be32(b, TopBox(b, "mdat")) + 4000); }},
      {"mdat size shortened behind the movie box", "mp4_faststart", Container::kIsoMovie,
       [](Buffer& b) { SetBe32(b, TopBox(b, "mdat"), Be32(b, TopBox(b, "mdat")) - 1000); }},
      {"mdat size grown behind the movie box", "mp4_faststart", Container::kIsoMovie,
       [](Buffer& b) {
         SetBe32(b, TopBox(b, "mdat"), Be32(b, TopBox(b, "mdat")) + (3u << 20));
         b.resize(b.size() + (3u << 20), 0x55);
       }},
      {"no movie box", "mp4", Container::kIsoMovie, [](Buffer& b) { b.resize(TopBox(b, "moov")); }},
      {"Segment cut in half", "mkv_long", Container::kMatroska,
       [](Buffer& b) {
         b.resize(b.size() / 2);
         Buffer noise = test::RandomBytes(b.size(), 9);
         b.insert(b.end(), noise.begin(), noise.end());
       }},
      {"first IFD beyond the file", "tif", Container::kTiff,
       [](Buffer& b) { b[4] = 0xF0, b[5] = 0xFF, b[6] = 0xFF, b[7] = 0x0F; }},
      {"a strip sent 8 MiB away", "tif_strips", Container::kTiff,
       [](Buffer& b) {
         // The first strip's offset: StripOffsets (tag 273) of IFD 0, little-endian LONG values.
         auto le32 = [&](size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | size_t{b[at + 3]} << 24; };
         ASSERT_EQ(b[0], 'I');
         size_t ifd = le32(4), count = b[ifd] | b[ifd + 1] << 8;
         bool found = false;
         for (size_t e = ifd + 2; e < ifd + 2 + 12 * count; e += 12) {
           if (b[e] == 0x11 && b[e + 1] == 0x01) {
             b[le32(e + 8) + 2] += 0x80;
             found = true;
           }
         }
         ASSERT_TRUE(found);
         b.resize(9u << 20, 0x33);
       }},
      {"central directory offset wrong", "docx", Container::kZip, [](Buffer& b) { b[b.size() - 6] ^= 0x40; }},
      {"first tag's back-pointer wrong", "flv", Container::kFlv,
       [](Buffer& b) { b[13 + 11 + (size_t{b[14]} << 16 | size_t{b[15]} << 8 | b[16]) + 3] ^= 1; }},
      {"RIFF size off by two", "webp", Container::kWebp, [](Buffer& b) { b[4] += 2; }},
      {"a start marker inside the scan (another file written over it)", "jpg_camera", Container::kJpeg,
       [](Buffer& b) {
         b[b.size() - 3000] = 0xFF;
         b[b.size() - 2999] = 0xD8;
       }},
      {"an allocation table sector not marked as one", "doc", Container::kCompound,
       [](Buffer& b) {
         const size_t fat = b[76] | b[77] << 8;
         b[(fat + 1) * 512 + 4 * fat] = 0x00;
       }},
      {"the header lists a table sector far beyond the file", "xls", Container::kCompound,
       [](Buffer& b) { b[78] = 0x40; }},
      {"a table entry claims sectors past the source", "ppt", Container::kCompound,
       [](Buffer& b) {
         const size_t fat = b[76] | b[77] << 8;
         for (size_t i = 0; i < 4; ++i) b[(fat + 2) * 512 - 4 + i] = i == 0 ? 0xFE : 0xFF;
       }},
      {"the DIFAT chain ends early", "doc_big", Container::kCompound,
       [](Buffer& b) { b[68] = 0xFE, b[69] = 0xFF, b[70] = 0xFF, b[71] = 0xFF; }},
      {"big-endian byte order mark", "doc", Container::kCompound, [](Buffer& b) { std::swap(b[28], b[29]); }},
      {"cut before the end marker", "jpg_progressive", Container::kJpeg, [](Buffer& b) { b.resize(b.size() - 40); }},
      {"the main image's frame lost: the thumbnail alone", "jpg_camera", Container::kJpeg,
       [](Buffer& b) {
         const size_t main = 4 + (size_t{b[4]} << 8 | b[5]);
         b.resize(main);
         b.insert(b.end(), {0xFF, 0xD9});
       }},
  };
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    Buffer file = test::Sample(d.kind);
    if (file.empty()) continue;
    d.damage(file);
    EXPECT_EQ(Measure(d.container, Join(file, Buffer(4096, 0))), std::nullopt);
  }
}

// The thumbnail of a camera photo lies inside its Exif segment, with its own end marker: only the
// main image's end marker ends the file. A Multi-Picture preview behind that marker belongs to the
// file when its index finds a JPEG where it says.
TEST(ContainerLengthTest, JpegEndsAtTheMainImagesEndMarker) {
  const Buffer& camera = test::Sample("jpg_camera");
  const Buffer& mpf = test::Sample("jpg_mpf");
  if (camera.empty() || mpf.empty()) GTEST_SKIP() << "no ImageMagick";
  const Buffer eoi = {0xFF, 0xD9};
  auto thumbnailEnd = std::search(camera.begin(), camera.end(), eoi.begin(), eoi.end()) - camera.begin() + 2;
  ASSERT_EQ(thumbnailEnd, 2048) << "the thumbnail ends on a sector boundary";
  EXPECT_EQ(Measure(Container::kJpeg, camera), camera.size());
  // The preview (the only part with a JFIF segment) is part of the file; when the index finds no
  // JPEG where it says, the photo still ends at its own end marker.
  const std::string jfif = "JFIF";
  const size_t preview = static_cast<size_t>(std::search(mpf.begin(), mpf.end(), jfif.begin(), jfif.end()) -
                                             mpf.begin()) - 6;
  ASSERT_LT(preview + 6, mpf.size());
  ASSERT_EQ(mpf[preview - 1], 0xD9);
  EXPECT_EQ(Measure(Container::kJpeg, mpf), mpf.size());
  Buffer lost = mpf;
  lost[preview + 1] = 0x00;
  EXPECT_EQ(Measure(Container::kJpeg, lost), preview);
}

// A compound file is what its top-level streams say (the root entry's class id when none does),
// whatever the sector size; a directory that cannot be read says nothing.
TEST(ContainerLengthTest, CompoundFilesAreToldByTheirDirectory) {
  const std::pair<const char*, CompoundKind> kCases[] = {
      {"doc", CompoundKind::kWord},        {"fla_doc", CompoundKind::kWord},       {"doc4k", CompoundKind::kWord},
      {"xls", CompoundKind::kExcel},       {"ppt", CompoundKind::kPowerPoint},     {"msg", CompoundKind::kOutlook},
      {"fla", CompoundKind::kFlash},       {"thumbs", CompoundKind::kThumbs},      {"ole", CompoundKind::kUnknown},
      {"doc_lo", CompoundKind::kWord},     {"xls_lo", CompoundKind::kExcel},       {"ppt_lo", CompoundKind::kPowerPoint},
  };
  for (const auto& [kind, expected] : kCases) {
    const Buffer& file = test::Sample(kind);
    if (file.empty()) continue;  // LibreOffice missing
    MemoryFileBytes f(file);
    EXPECT_EQ(IdentifyCompoundFile(f), expected) << kind;
  }
  // The directory's first sector pointed past the file: a compound file of unknown kind.
  Buffer lost = test::Sample("doc");
  lost[48] = 0x00, lost[49] = 0x10;
  MemoryFileBytes f(lost);
  EXPECT_EQ(IdentifyCompoundFile(f), CompoundKind::kUnknown);
  // Not a compound file at all.
  Buffer text(4096, 'a');
  MemoryFileBytes t(text);
  EXPECT_EQ(IdentifyCompoundFile(t), std::nullopt);
}

TEST(ContainerLengthTest, PdfEndsAtItsLastEofLine) {
  const Buffer& pdf = test::Sample("pdf");
  // Two sections, each ending in %%EOF: the update's ends the file.
  EXPECT_EQ(LastPdfEofEnd(pdf), pdf.size());
  std::string text(pdf.begin(), pdf.end());
  size_t first = text.find("%%EOF\n") + 6;
  EXPECT_EQ(LastPdfEofEnd(std::span(pdf).first(first + 10)), first);
  // CR LF and a missing end of line; "%%EOF" inside a line is not the marker.
  std::string crlf = "%PDF-1.4\r\ntrailer\r\n%%EOF\r\n";
  EXPECT_EQ(LastPdfEofEnd(std::span(reinterpret_cast<const uint8_t*>(crlf.data()), crlf.size())), crlf.size());
  std::string bare = "x\n%%EOF";
  EXPECT_EQ(LastPdfEofEnd(std::span(reinterpret_cast<const uint8_t*>(bare.data()), bare.size())), bare.size());
  std::string inside = "(%%EOF) Tj\n";
  EXPECT_EQ(LastPdfEofEnd(std::span(reinterpret_cast<const uint8_t*>(inside.data()), inside.size())), std::nullopt);
}

}  // namespace
}  // namespace tallow
