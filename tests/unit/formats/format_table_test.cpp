#include "formats/format_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include <map>
#include <set>

#include "formats/carving_context.h"
#include "support/media_samples.h"
#include "support/memory_device.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using test::MemoryDevice;

// Detection as the carving step does it: the file starts at sector 1 of a device (sector 0 is
// zeros), the context looks at that sector, and the last carving detection was not a stream.
int32_t DetectAt(const std::vector<uint8_t>& file, size_t* line = nullptr) {
  std::vector<uint8_t> image(512, 0);
  image.insert(image.end(), file.begin(), file.end());
  MemoryDevice memory(image);
  CarvingContext c;
  c.device = &memory.Device();
  c.startSector = c.currentSector = 1;
  std::vector<uint8_t> sector(file.begin(), file.begin() + std::min<size_t>(512, file.size()));
  sector.resize(512, 0);
  int32_t answer = DetectFormat(c, sector, line);
  size_t linearLine = 99;
  EXPECT_EQ(DetectFormatLinear(c, sector, &linearLine), answer) << "the first-byte index changed the answer";
  if (line && answer != kTypeNone) {
    EXPECT_EQ(linearLine, *line);
  }
  return answer;
}

bool VerifyAt(const std::vector<uint8_t>& file, std::string_view extension) {
  std::vector<uint8_t> image(512 * 4, 0);  // the file starts at sector 4
  image.insert(image.end(), file.begin(), file.end());
  MemoryDevice memory(image);
  std::vector<uint8_t> sector(file.begin(), file.begin() + std::min<size_t>(512, file.size()));
  sector.resize(512, 0);
  return VerifyContentByExtension(sector, extension, &memory.Device(), 512, 4);
}

struct SampleCase {
  const char* kind;
  int32_t carving;            // what the carving walk answers for the first sector
  const char* extension;      // an extension the content check must accept
  const char* wrongExtension; // and one it must refuse (nullptr: none)
};

const SampleCase kSampleCases[] = {
    {"mpeg", kTypeMpeg, "vob", "mp4"},    {"m1v", kTypeMpeg, "mpg", nullptr},
    {"mp4", kTypeMp4, "MP4", "mov"},      {"rm", kTypeRm, "rmvb", nullptr},
    {"wmv", kTypeWmv, "wma", "avi"},      {"swf", kTypeSwf, "swf", nullptr},
    {"avi", kTypeAvi, "avi", "wav"},      {"flv", kTypeFlv, "flv", nullptr},
    {"3gp", kType3gp, "3gp", "mp4"},      {"mkv", kTypeMkv, "mkv", nullptr},
    {"ts", kTypeTs, "ts", nullptr},       {"mts", kTypeMts, "mts", "ts"},
    {"mxf", kTypeMxf, "mxf", nullptr},    {"mp3", kTypeMp3, "mp3", nullptr},
    {"mid", kTypeMid, "mid", nullptr},    {"ape", kTypeApe, "ape", nullptr},
    {"wav", kTypeWav, "wav", "avi"},      {"mov", kTypeMov, "mov", "mp4"},
    {"mp2", kTypeMp2, "mp2", "mp3"},      {"mmf", kTypeMmf, "mmf", nullptr},
    {"gif", kTypeGif, "gif", nullptr},    {"bmp", kTypeBmp, "dib", nullptr},
    {"jpg", kTypeJpg, "jpeg", "png"},     {"exif", kTypeJpg, "JPG", nullptr},
    {"png", kTypePng, "png", "jpg"},      {"psd", kTypePsd, "psd", nullptr},
    {"tif", kTypeTif, "tiff", nullptr},   {"ico", kTypeIco, "ico", nullptr},
    // Compound files are told apart by their directory; fla only when it names a Flash file.
    {"doc", kTypeDoc, "doc", "xls"},      {"xls", kTypeXls, "xlt", "doc"},
    {"ppt", kTypePpt, "pps", "ole"},      {"fla_doc", kTypeDoc, "wps", "ppt"},
    {"ole", kTypeOle, "ole", "doc"},      {"msg", kTypeMsg, "msg", "doc"},
    {"fla", kTypeFla, "fla", "ole"},      {"thumbs", kTypeOle, "ole", "fla"},
    {"doc4k", kTypeDoc, "dot", "ppt"},    {"doc_lo", kTypeDoc, "doc", "fla"},
    {"xls_lo", kTypeXls, "xls", "fla"},   {"ppt_lo", kTypePpt, "ppt", "fla"},
    {"aac", kTypeAac, "aac", "mp3"},
    // A tagged AAC stream starts like an mp3 (whose row answers first); its content is still AAC.
    {"aac_id3", kTypeMp3, "aac", "mp2"},
    {"docx", kTypeDocx, "docx", "xlsx"},   {"xlsx", kTypeXlsx, "xlsm", "docx"},
    {"pptx", kTypePptx, "pptx", "mso07"},
    {"pdf", kTypePdf, "pdf", nullptr},    {"gz", kTypeGz, "gzip", nullptr},
    {"7z", kType7z, "7z", nullptr},       {"zip", kTypeZip, "zip", "docx"},
    {"rar", kTypeRar, "rar", nullptr},    {"cab", kTypeCab, "cab", nullptr},
    {"exe", kTypeExe, "exe", "dll"},      {"dll", kTypeDll, "dll", "exe"},
    {"sys", kTypeSys, "sys", "dll"},      {"gho", kTypeGho, "gho", nullptr},
    {"heic", kTypeHeic, "heif", "avif"},  {"avif", kTypeAvif, "avif", "heic"},
    {"cr3", kTypeCr3, "cr3", "mp4"},      {"webp", kTypeWebp, "webp", "wav"},
    {"odt", kTypeZip, "zip", "docx"},     {"zip_dd", kTypeZip, "zip", nullptr},
    {"m4a", kTypeM4a, "m4b", "mp4"},      {"m4v", kTypeM4v, "f4v", "mp4"},
    {"3g2", kType3g2, "3g2", "3gp"},
    // The content check of "mp4" asks the first mp4 row, whose test knows only iso* and mp42.
    {"mp41", kTypeMp4, "raw", "mp4"},
    {"db", kTypeDb, "db", nullptr},       {"dbx", kTypeDbx, "dbx", nullptr},
    {"pst", kTypePst, "pst", nullptr},    {"ttf", kTypeTtf, "ttf", nullptr},
};

class SampleTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleTest, FirstSectorIsRecognisedAndChecked) {
  const SampleCase& c = GetParam();
  const std::vector<uint8_t>& file = test::Sample(c.kind);
  if (file.empty()) GTEST_SKIP() << "no tool to make a " << c.kind << " sample";
  size_t line = 0;
  EXPECT_EQ(DetectAt(file, &line), c.carving);
  EXPECT_TRUE(VerifyAt(file, c.extension));
  if (c.wrongExtension) {
    EXPECT_FALSE(VerifyAt(file, c.wrongExtension));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SampleTest, ::testing::ValuesIn(kSampleCases),
                         [](const auto& info) { return std::string(info.param.kind); });

TEST(FormatTableTest, LinesKeepTheirOrderAndEveryTypeHasASample) {
  auto table = FormatTable();
  ASSERT_EQ(table.size(), 50u);
  EXPECT_EQ(table[0].extensions[0].text, "mpeg");
  EXPECT_EQ(table[19].extensions[0].text, "fla");
  EXPECT_EQ(table[27].extensions[0].text, "doc");
  EXPECT_EQ(table[28].extensions[16].text, "mso07");
  EXPECT_EQ(table[32].extensions[0].text, "zip");
  EXPECT_EQ(table[40].extensions[0].text, "ttf");
  EXPECT_EQ(table[41].extensions[0].text, "heic");
  EXPECT_EQ(table[44].extensions[0].text, "webp");
  EXPECT_EQ(table[48].extensions[0].text, "mp4");
  EXPECT_EQ(table[49].extensions[0].text, "aac");
  // Every type id that a row names is answered by some sample above (mso07 is never answered).
  std::set<int32_t> answered;
  for (const SampleCase& c : kSampleCases) answered.insert(c.carving);
  for (const FormatLine& line : table) {
    for (size_t e = 0; e < line.extensionCount; ++e) {
      int32_t id = line.extensions[e].typeId;
      if (id != kTypeMso07) {
        EXPECT_TRUE(answered.count(id)) << line.extensions[e].text;
      }
    }
  }
}

TEST(FormatTableTest, NamingRowIsTheFirstRowOfAType) {
  std::string_view ext;
  ASSERT_TRUE(FindNamingRow(kTypeMpeg, nullptr, &ext));
  EXPECT_EQ(ext, "mpeg");
  ASSERT_TRUE(FindNamingRow(kTypeFla, nullptr, &ext));
  EXPECT_EQ(ext, "fla");
  ASSERT_TRUE(FindNamingRow(kTypeBmp, nullptr, &ext));
  EXPECT_EQ(ext, "bmp");
  EXPECT_FALSE(FindNamingRow(kTypeNone, nullptr, &ext));
}

std::vector<uint8_t> Sector(std::initializer_list<uint8_t> start, size_t at = 0) {
  std::vector<uint8_t> s(512, 0);
  std::copy(start.begin(), start.end(), s.begin() + static_cast<std::ptrdiff_t>(at));
  return s;
}

TEST(FormatTableTest, NearMissesAreRefused) {
  const CarvingContext context;
  struct Miss {
    const char* what;
    std::vector<uint8_t> sector;
    int32_t expected;
  };
  std::vector<Miss> cases = {
      {"JPEG APP2 start", Sector({0xFF, 0xD8, 0xFF, 0xE2, 0, 0x10, 'J', 'F', 'I', 'F'}), kTypeNone},
      {"JPEG DQT start", Sector({0xFF, 0xD8, 0xFF, 0xDB, 0, 0x43, 'J', 'F', 'I', 'F'}), kTypeNone},
      {"a lone ADTS header", Sector({0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC}), kTypeNone},
      {"APP0 without JFIF", Sector({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'E', 'x', 'i', 'f'}), kTypeNone},
      {"APP1 with JFIF", Sector({0xFF, 0xD8, 0xFF, 0xE1, 0, 0x10, 'J', 'F', 'I', 'F'}), kTypeNone},
      {"APP1 with Exif", Sector({0xFF, 0xD8, 0xFF, 0xE1, 0, 0x10, 'E', 'x', 'i', 'f'}), kTypeJpg},
      {"GIF87a", Sector({'G', 'I', 'F', '8', '7', 'a'}), kTypeGif},
      {"GIF8Xa", Sector({'G', 'I', 'F', '8', 'X', 'a'}), kTypeNone},
      {"GIF89A", Sector({'G', 'I', 'F', '8', '9', 'A'}), kTypeNone},
      {"BMP with a V5 header", Sector({'B', 'M', 0x8A, 0x24, 0, 0, 0, 0, 0, 0, 0x8A, 0, 0, 0, 0x7C}), kTypeNone},
      {"compressed SWF version 5", Sector({'C', 'W', 'S', 5}), kTypeNone},
      {"uncompressed SWF version 6", Sector({'F', 'W', 'S', 6}), kTypeNone},
      {"ID3 with a size byte >= 0x80", Sector({'I', 'D', '3', 3, 0, 0, 0, 0x80, 0, 0}), kTypeNone},
      {"MIDI header of length 7", Sector({'M', 'T', 'h', 'd', 0, 0, 0, 7, 0, 0, 0, 1, 0, 0x60, 'M', 'T', 'r', 'k'}),
       kTypeNone},
      {"pack header without system header", Sector({0, 0, 1, 0xBA, 0x21}), kTypeNone},
      {"gzip with a comment flag", Sector({0x1F, 0x8B, 0x08, 0x10, 0, 0, 0, 0, 2, 3}), kTypeNone},
      {"PST without SM", Sector({'!', 'B', 'D', 'N', 0, 0, 0, 0, 'S', 'X'}), kTypeNone},
      {"random-looking zeros", Sector({}), kTypeNone},
  };
  for (const Miss& m : cases) EXPECT_EQ(DetectFormat(context, m.sector), m.expected) << m.what;
  // Eight consistent ADTS frames are a stream, even inside one sector; another sample rate in the
  // eighth frame breaks it.
  std::vector<uint8_t> stream(512, 0);
  for (size_t k = 0; k < 8; ++k) {
    const uint8_t frame[] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};
    std::copy(frame, frame + 7, stream.begin() + static_cast<std::ptrdiff_t>(16 * k));
  }
  EXPECT_EQ(DetectFormat(context, stream), kTypeAac);
  stream[16 * 7 + 2] = 0x54;
  EXPECT_EQ(DetectFormat(context, stream), kTypeNone);
}

TEST(FormatTableTest, ExecutableHeaderMustLieWithinTheFirstSector) {
  const CarvingContext context;
  auto pe = [](uint32_t at) {
    std::vector<uint8_t> s(512, 0);
    s[0] = 'M', s[1] = 'Z';
    s[60] = static_cast<uint8_t>(at), s[61] = static_cast<uint8_t>(at >> 8);
    if (size_t{at} + 24 <= s.size()) {
      s[at] = 'P', s[at + 1] = 'E';
      s[at + 22] = 0x02;
    }
    return s;
  };
  EXPECT_EQ(DetectExecutable(context, pe(488)), kTypeExe);
  EXPECT_EQ(DetectExecutable(context, pe(492)), kTypeNone);
  EXPECT_EQ(DetectExecutable(context, pe(0xFFFFFFF0)), kTypeNone);
  std::vector<uint8_t> notExecutable = pe(0x80);
  notExecutable[0x80 + 22] = 0;
  EXPECT_EQ(DetectExecutable(context, notExecutable), kTypeNone);
}

TEST(FormatTableTest, ZipWithoutOfficeMembersFallsThroughToZip) {
  // A ZIP whose members are not word/, xl/ or ppt/ parts: the OOXML line answers 49 after looking
  // through its window, and the walk reaches the zip line.
  std::vector<uint8_t> file = test::Sample("zip");
  if (file.empty()) GTEST_SKIP() << "zip is not installed";
  ASSERT_LT(file.size(), 512u * 8);
  std::vector<uint8_t> image(512 * 30, 0);
  std::copy(file.begin(), file.end(), image.begin() + 512);
  MemoryDevice memory(image);
  CarvingContext c;
  c.device = &memory.Device();
  c.currentSector = 1;
  std::span<const uint8_t> first(image.data() + 512, 512);
  EXPECT_EQ(DetectZipDocument(c, first), kTypeNone);
  EXPECT_EQ(DetectFormat(c, first), kTypeZip);
  // A member name starting "xl" behind a window boundary is still found (sector 13 is read in the
  // fourth window; the carried 4 bytes join a signature cut by the boundary).
  std::vector<uint8_t> late = image;
  size_t sig = 512 + 4 * 512 * 3 - 2;  // the local-header signature straddles windows 3 and 4
  const uint8_t header[] = {0x50, 0x4B, 0x03, 0x04};
  std::copy(std::begin(header), std::end(header), late.begin() + static_cast<std::ptrdiff_t>(sig));
  std::string name = "xl/workbook.xml";
  std::copy(name.begin(), name.end(), late.begin() + static_cast<std::ptrdiff_t>(sig + 30));
  MemoryDevice lateMemory(late);
  c.device = &lateMemory.Device();
  EXPECT_EQ(DetectZipDocument(c, first), kTypeXlsx);
  // Beyond the 20 sectors the classifier looks at, a member name does not count.
  std::vector<uint8_t> tooLate = image;
  sig = 512 + 512 * 21;
  std::copy(std::begin(header), std::end(header), tooLate.begin() + static_cast<std::ptrdiff_t>(sig));
  std::copy(name.begin(), name.end(), tooLate.begin() + static_cast<std::ptrdiff_t>(sig + 30));
  MemoryDevice tooLateMemory(tooLate);
  c.device = &tooLateMemory.Device();
  EXPECT_EQ(DetectZipDocument(c, first), kTypeNone);
}

// A transport stream whose grid starts at sector 2; sector 1 ends with a packet start 188 bytes
// before its end, as the middle of a stream does.
std::vector<uint8_t> GridImage(bool previousContinues) {
  std::vector<uint8_t> image(512 * 20, 0);
  for (size_t p = 0; p < 40; ++p) {
    size_t at = 1024 + p * 188;
    image[at] = 0x47;
    image[at + 1] = 0x01;
  }
  if (previousContinues) image[1024 - 188] = 0x47;
  return image;
}

TEST(FormatTableTest, TransportStreamContinuationRule) {
  for (bool previousContinues : {false, true}) {
    std::vector<uint8_t> image = GridImage(previousContinues);
    MemoryDevice memory(image);
    std::span<const uint8_t> sector(image.data() + 1024, 512);
    for (bool continuation : {false, true}) {
      CarvingContext c;
      c.device = &memory.Device();
      c.startSector = c.currentSector = 2;
      c.tsContinuation = continuation;
      int32_t expected = previousContinues && continuation ? kTypeNone : kTypeTs;
      EXPECT_EQ(DetectTransportStream(c, sector), expected)
          << "previous continues " << previousContinues << ", flag " << continuation;
    }
  }
  // A sector inside a range already carved as a transport stream is not a new stream.
  std::vector<uint8_t> image = GridImage(false);
  MemoryDevice memory(image);
  CarvingContext c;
  c.device = &memory.Device();
  c.startSector = c.currentSector = 2;
  c.tsRanges.push_back({1, 9});
  EXPECT_EQ(DetectTransportStream(c, std::span<const uint8_t>(image.data() + 1024, 512)), kTypeNone);
  c.tsContinuation = false;
  EXPECT_EQ(DetectTransportStream(c, std::span<const uint8_t>(image.data() + 1024, 512)), kTypeTs);
  // The grid must hold for 4096 bytes, not only within the sector.
  image[1024 + 20 * 188] = 0x00;
  MemoryDevice broken(image);
  c.device = &broken.Device();
  EXPECT_EQ(DetectTransportStream(c, std::span<const uint8_t>(image.data() + 1024, 512)), kTypeNone);
}

TEST(FormatTableTest, MtsRepeatedTablesAreRefusedAfterAnMtsStream) {
  const std::vector<uint8_t>& mts = test::Sample("mts");
  std::vector<uint8_t> later(mts.begin() + 192, mts.begin() + 192 + 512);  // time stamp not zero
  CarvingContext c;
  EXPECT_EQ(DetectMts(c, later), kTypeMts);
  c.mtsSeen = true;
  EXPECT_EQ(DetectMts(c, later), kTypeNone);
  std::vector<uint8_t> first(mts.begin(), mts.begin() + 512);  // time stamp zero
  EXPECT_EQ(DetectMts(c, first), kTypeMts);
}

TEST(FormatTableTest, IconDirectoryMustDescribeImagesBackToBack) {
  const CarvingContext context;
  std::vector<uint8_t> s(512, 0);
  s[2] = 1, s[4] = 2;                  // icon, two images
  auto entry = [&](size_t i, uint32_t size, uint32_t offset) {
    size_t at = 6 + 16 * i;
    for (int b = 0; b < 4; ++b) s[at + 8 + b] = static_cast<uint8_t>(size >> (8 * b));
    for (int b = 0; b < 4; ++b) s[at + 12 + b] = static_cast<uint8_t>(offset >> (8 * b));
  };
  entry(0, 100, 38);
  entry(1, 50, 138);
  EXPECT_EQ(DetectIcon(context, s), kTypeIco);
  entry(1, 50, 139);
  EXPECT_EQ(DetectIcon(context, s), kTypeNone);
  entry(1, 50, 138);
  s[6 + 16 + 3] = 1;  // reserved byte
  EXPECT_EQ(DetectIcon(context, s), kTypeNone);
  s[6 + 16 + 3] = 0;
  s[4] = 0x40;  // 64 entries do not fit a 512-byte sector
  EXPECT_EQ(DetectIcon(context, s), kTypeNone);
}

TEST(VerifyContentByExtensionTest, AnswersAsTheRowsDetectorDoes) {
  const std::vector<uint8_t>& exif = test::Sample("exif");
  ASSERT_FALSE(exif.empty()) << "convert (imagemagick) makes the photo";
  EXPECT_TRUE(VerifyAt(exif, "JPG"));
  EXPECT_FALSE(VerifyAt(test::Sample("doc"), "xls"));
  EXPECT_TRUE(VerifyAt(test::Sample("doc"), "dot"));
  // Unknown extensions are accepted without reading anything (no device at all).
  std::vector<uint8_t> zeros(512, 0);
  EXPECT_TRUE(VerifyContentByExtension(zeros, "raw", nullptr, 512, 7));
  EXPECT_TRUE(VerifyContentByExtension(zeros, "", nullptr, 512, 7));
  EXPECT_FALSE(VerifyContentByExtension(zeros, "jpg", nullptr, 512, 7));
  // A compound file on an unreadable device is a plain compound file, never a Word document.
  std::vector<uint8_t> doc(test::Sample("doc").begin(), test::Sample("doc").begin() + 512);
  EXPECT_FALSE(VerifyContentByExtension(doc, "doc", nullptr, 512, 0));
  EXPECT_TRUE(VerifyContentByExtension(doc, "ole", nullptr, 512, 0));
  // A file's first sector has no stream before it: a transport stream whose previous sector ends
  // in a packet start (as the middle of a stream would) is still a transport stream.
  std::vector<uint8_t> grid = GridImage(true);
  MemoryDevice gridMemory(grid);
  EXPECT_TRUE(VerifyContentByExtension(std::span<const uint8_t>(grid.data() + 1024, 512), "ts",
                                       &gridMemory.Device(), 512, 2));
  // mso07 names no detector answer.
  const std::vector<uint8_t>& docx = test::Sample("docx");
  ASSERT_FALSE(docx.empty()) << "zip makes the document";
  EXPECT_FALSE(VerifyAt(docx, "mso07"));
}

TEST(VerifyContentByExtensionTest, SurvivesOddSectorSizesAndShortSectors) {
  std::vector<uint8_t> doc(test::Sample("doc").begin(), test::Sample("doc").begin() + 512);
  // A device of whole 4096-byte sectors, so that a context reading 4096 bytes a sector reaches the end.
  const size_t padded = (test::Sample("doc").size() + 4095) / 4096 * 4096;
  MemoryDevice memory(test::Sample("doc"), 512, padded);
  // The file is read in bytes from its first sector whatever the context's sector size: its
  // directory names it a Word document wherever the device can serve those bytes...
  for (uint32_t size : {512u, 1u, 100u, 4096u}) {
    EXPECT_TRUE(VerifyContentByExtension(doc, "doc", &memory.Device(), size, 0)) << size;
  }
  // ... and where no read can (no sector size, sectors larger than the device or than any buffer)
  // it is a plain compound file, read in bounds.
  for (uint32_t size : {0u, 65536u, 1u << 20, 0xFFFFFFFFu}) {
    EXPECT_FALSE(VerifyContentByExtension(doc, "doc", &memory.Device(), size, 0)) << size;
    EXPECT_TRUE(VerifyContentByExtension(doc, "ole", &memory.Device(), size, 0)) << size;
  }
  for (uint32_t size : {0u, 1u, 100u, 512u, 4096u, 65536u, 1u << 20, 0xFFFFFFFFu}) {
    std::vector<uint8_t> tiny = {0xD0, 0xCF};
    EXPECT_FALSE(VerifyContentByExtension(tiny, "doc", &memory.Device(), size, 0));
  }
}

TEST(FormatTableTest, IndexAgreesWithTheLinearWalkOnRandomSectors) {
  const CarvingContext context;
  std::vector<uint8_t> bytes = test::RandomBytes(512 * 4096, 99);
  // Put every first byte at the front of some sector, and some well-known signatures.
  for (size_t i = 0; i < 4096; ++i) bytes[i * 512] = static_cast<uint8_t>(i);
  // File type boxes behind any first byte, with the brands of the rows that test for one.
  const char* brands[] = {"heic", "avif", "crx ", "M4A ", "M4VP", "3g2a", "mp41", "isom", "qt  ", "3gp4"};
  for (size_t i = 0, k = 0; i < 4096; i += 97, ++k) {
    bytes[i * 512 + 4] = 'f', bytes[i * 512 + 5] = 't', bytes[i * 512 + 6] = 'y', bytes[i * 512 + 7] = 'p';
    std::memcpy(bytes.data() + i * 512 + 8, brands[k % 10], 4);
  }
  for (size_t i = 0; i < 4096; ++i) {
    std::span<const uint8_t> s(bytes.data() + i * 512, 512);
    ASSERT_EQ(DetectFormat(context, s), DetectFormatLinear(context, s)) << "sector " << i;
  }
}

}  // namespace
}  // namespace tallow
