#include "signature/carving.h"

#include <gtest/gtest.h>

#include <cstring>

#include "formats/carving_context.h"
#include "platform/error_codes.h"
#include "support/media_samples.h"
#include "support/memory_device.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using test::MemoryDevice;
using Buffer = std::vector<uint8_t>;

constexpr size_t kSector = 512;

// Bytes that look like compressed data: never 00 (so no marker is padded by accident) and never FF
// (so no JPEG marker appears by accident).
Buffer Filler(size_t size, uint32_t seed) {
  Buffer b = test::RandomBytes(size, seed);
  for (uint8_t& x : b) x = static_cast<uint8_t>(x % 0xFE + 1);
  return b;
}

// A device image of sectors; the pieces are written at byte offsets.
struct Image {
  Buffer bytes;
  explicit Image(size_t sectors, bool filled = false)
      : bytes(filled ? Filler(sectors * kSector, 5) : Buffer(sectors * kSector, 0)) {}
  void Put(size_t offset, const Buffer& data) {
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size(), 0);
    std::memcpy(bytes.data() + offset, data.data(), data.size());
  }
  void Zero(size_t from, size_t to) { std::fill(bytes.begin() + from, bytes.begin() + to, 0); }
};

Buffer Jfif() {
  Buffer h = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01};
  return h;
}
Buffer Png() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}; }

struct Carve {
  int32_t status = 0;
  CarvedFile file;
  CarvingContext context;  // as the step left it
};

// The carving step at sector start of the image, as the carving engine runs it, in a fresh context:
// the sector alone, every further sector read from the device. Without a callback the step runs a
// second time with the rest of the walk's 64 KiB block held in memory, as the deep scan hands it,
// and must find the same.
Carve CarveAt(const Image& image, uint64_t start, ScanProgressProc proc = nullptr, void* user = nullptr,
              uint64_t total = 0) {
  MemoryDevice memory(image.bytes);
  auto run = [&](std::span<const uint8_t> bytes, Carve& c) {
    c.context.tsContinuation = false;
    c.context.scanProc = proc;
    c.context.user = user;
    c.context.weight = 90;
    c.status = DetectAndMeasure(c.context, kSector, &memory.Device(), bytes, start, WalkProgress{1000, total, 7, 3},
                                &c.file);
  };
  Carve c;
  run(std::span<const uint8_t>(image.bytes.data() + start * kSector, kSector), c);
  if (!proc) {
    constexpr size_t kBlockSectors = 65536 / kSector;
    const size_t blockEnd = std::min(image.bytes.size(), (start / kBlockSectors + 1) * kBlockSectors * kSector);
    Carve held;
    run(std::span<const uint8_t>(image.bytes.data() + start * kSector, blockEnd - start * kSector), held);
    EXPECT_EQ(held.status, c.status) << "with the walk's block held";
    EXPECT_EQ(held.file.name, c.file.name) << "with the walk's block held";
    EXPECT_EQ(held.file.length, c.file.length) << "with the walk's block held";
    EXPECT_EQ(held.context.tsRanges, c.context.tsRanges) << "with the walk's block held";
  }
  return c;
}

TEST(LengthRulesTest, JpegEndsAtItsPaddedMarkerOrAtTheNextHeader) {
  struct Case {
    const char* what;
    size_t marker;       // offset of FF D9 from the file start (0: none)
    bool zeroAfter;      // zeros from behind the marker to the end of its sector
    size_t nextHeader;   // sector of a PNG header behind the file (0: none)
    uint64_t expected;
  };
  const Case cases[] = {
      {"padded marker in the header sector", 300, true, 20, 302},
      {"marker ending on a sector boundary", 3 * kSector - 2, false, 20, 3 * kSector},
      {"padded marker in a later sector", 5 * kSector + 100, true, 20, 5 * kSector + 102},
      {"marker followed by data in its sector", 5 * kSector + 100, false, 20, 20 * kSector},
      {"no marker: the next header ends it", 0, false, 20, 20 * kSector},
      {"a marker behind the next header is not the file's", 30 * kSector + 10, true, 20, 20 * kSector},
  };
  for (const Case& t : cases) {
    Image image(64, true);
    image.Put(0, Jfif());
    if (t.marker) {
      image.Put(t.marker, {0xFF, 0xD9});
      if (t.zeroAfter) image.Zero(t.marker + 2, (t.marker / kSector + 1) * kSector);
    }
    if (t.nextHeader) image.Put(t.nextHeader * kSector, Png());
    Carve c = CarveAt(image, 0);
    ASSERT_EQ(c.status, 0) << t.what;
    EXPECT_EQ(c.file.typeId, kTypeJpg);
    EXPECT_EQ(c.file.name, "0.jpg");
    EXPECT_EQ(c.file.length, t.expected) << t.what;
  }
}

// Photos as cameras write them (an Exif thumbnail with its own end marker, no JFIF segment) on a card
// with 16 KiB clusters whose free space held older photos: the photo's last cluster keeps the old
// bytes behind its end marker, and the next photo starts in the next cluster. Each ends at its own
// main image's end marker, not at the thumbnail's (which ends on a sector boundary in jpg_camera)
// and not at the next cluster.
TEST(LengthRulesTest, CameraPhotosEndAtTheirMainImagesEndMarkerOverStaleData) {
  constexpr size_t kCluster = 32 * kSector;
  const Buffer& old = test::Sample("jpg");
  for (const char* kind : {"jpg_camera", "jpg_progressive", "jpg_mpf"}) {
    const Buffer& photo = test::Sample(kind);
    if (photo.empty() || old.empty()) GTEST_SKIP() << "no ImageMagick";
    const size_t next = (photo.size() / kCluster + 1) * kCluster;
    Image image(0);
    while (image.bytes.size() < next + kCluster) image.Put(image.bytes.size(), old);
    image.Put(0, photo);
    image.Put(next, photo);
    Carve c = CarveAt(image, 0);
    ASSERT_EQ(c.status, 0) << kind;
    EXPECT_EQ(c.file.name, "0.jpg") << kind;
    EXPECT_EQ(c.file.length, photo.size()) << kind;
  }
}

TEST(LengthRulesTest, EndSearchesAndHeaderBoundaries) {
  // JPEG A ends padded in the first block; the next JPEG starts in the second block and its own
  // padded end lies in that block too. A keeps its own end.
  {
    Image image(300, true);
    image.Put(0, Jfif());
    image.Put(700, {0xFF, 0xD9});
    image.Zero(702, 1024);
    image.Put(200 * kSector, Jfif());
    image.Put(201 * kSector + 40, {0xFF, 0xD9});
    image.Zero(201 * kSector + 42, 202 * kSector);
    EXPECT_EQ(CarveAt(image, 0).file.length, 702u);
  }
  // A GIF whose trailer lies beyond a following file's header within the same block still ends at
  // the trailer.
  {
    Image image(64, true);
    image.Put(kSector * 2, Buffer{'G', 'I', 'F', '8', '9', 'a', 64, 0, 48, 0});
    image.Put(kSector * 7, Png());
    image.Put(kSector * 10 + 200, {0x00, 0x3B});
    image.Zero(kSector * 10 + 202, kSector * 11);
    Carve c = CarveAt(image, 2);
    EXPECT_EQ(c.file.name, "2.gif");
    EXPECT_EQ(c.file.length, 8 * kSector + 202);
  }
  // An NTFS file record, a boot sector or a FAT directory sector ends a file just like a header.
  Buffer directory(kSector, 0);
  std::memcpy(directory.data(), "README  TXT\x20", 12);
  for (size_t at : {14, 16, 18, 22, 24}) directory[at] = 0x21, directory[at + 1] = 0x50;  // 2020-01-01
  directory[26] = 3, directory[28] = 100;
  for (const Buffer& structure : {Buffer{'F', 'I', 'L', 'E', '0'},
                                  Buffer{0xEB, 0x58, 0x90, 'M', 'S', 'W', 'I', 'N', '4', '.', '1'}, directory}) {
    Image image(64, true);
    image.Put(0, Jfif());
    Buffer sector = structure;
    sector.resize(kSector, 0);
    image.Put(9 * kSector, sector);
    EXPECT_EQ(CarveAt(image, 0).file.length, 9 * kSector) << structure[0];
  }
  // A device that cannot be read beyond the header sector gives one sector.
  {
    Image image(1, true);
    image.Put(0, Jfif());
    Carve c = CarveAt(image, 0);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.file.length, kSector);
  }
}

// The first sector of a directory: its "." and ".." entries and one file.
Buffer DirectoryStart() {
  Buffer s(kSector, 0);
  std::memcpy(s.data(), ".          \x10", 12);
  std::memcpy(s.data() + 32, "..         \x10", 12);
  std::memcpy(s.data() + 64, "IMG_0001JPG\x20", 12);
  for (size_t at : {0, 32, 64})
    for (size_t f : {14, 16, 18, 22, 24}) s[at + f] = 0x21, s[at + f + 1] = 0x50;  // 2020-01-01
  s[26] = 5, s[32 + 26] = 0, s[64 + 26] = 6, s[64 + 28] = 0x10;
  return s;
}

TEST(LengthRulesTest, NoFileSystemSectorInsideACarvedFile) {
  // Whatever gives a file its length (the distance to the next stop, an end marker read past another
  // file's header, a chunk sum), it never takes in a sector that the walk hands to the deep FAT or
  // deep NTFS engine: that sector is where the file ends. (Files measured by a size field in their
  // header are stepped through by the walk sector by sector, so nothing inside them is hidden.)
  Buffer tiff = {'I', 'I', 0x2A, 0x00, 8, 0, 0, 0};
  Buffer gif = {'G', 'I', 'F', '8', '9', 'a', 64, 0, 48, 0};
  Buffer midi = test::MakeCraftedSample("mid");  // its chunks claim 16 sectors
  midi.resize(kSector);
  const uint8_t track[] = {0x00, 0x00, 0x20, 0x00};
  std::memcpy(midi.data() + 14 + 4, track, 4);
  Buffer record(kSector, 0);
  std::memcpy(record.data(), "FILE0\0\3\0", 8);
  struct Case {
    const char* what;
    Buffer header;
    size_t structureSector;
    Buffer structure;
    bool pngBeforeIt;  // another file's header two sectors before the structure
    uint64_t expected;
  };
  const Case cases[] = {
      {"a tiff runs to a directory's first sector", tiff, 40, DirectoryStart(), false, 40 * kSector},
      {"a gif trailer behind a png header and a directory", gif, 12, DirectoryStart(), true, 12 * kSector},
      {"a midi's chunk sum over a file record", midi, 9, record, false, 9 * kSector},
      {"a midi's chunk sum over a directory's first sector", midi, 5, DirectoryStart(), false, 5 * kSector},
      {"a chunk sum that holds no structure", midi, 0, {}, false, 14 + 8 + 0x2000},
  };
  for (const Case& t : cases) {
    Image image(400, true);
    image.Put(0, t.header);
    if (t.structureSector) image.Put(t.structureSector * kSector, t.structure);
    if (t.pngBeforeIt) {
      image.Put((t.structureSector - 2) * kSector, Png());
      image.Put((t.structureSector + 3) * kSector + 100, {0x00, 0x3B});
      image.Zero((t.structureSector + 3) * kSector + 102, (t.structureSector + 4) * kSector);
    }
    Carve c = CarveAt(image, 0);
    ASSERT_EQ(c.status, 0) << t.what;
    EXPECT_EQ(c.file.length, t.expected) << t.what;
  }
}

TEST(LengthRulesTest, HeaderFieldRules) {
  // BMP: the size field, at most 128 MiB.
  Buffer bmp(kSector, 0);
  bmp[0] = 'B', bmp[1] = 'M', bmp[14] = 40;
  bmp[2] = 0x00, bmp[3] = 0x00, bmp[4] = 0x80, bmp[5] = 0x0C;  // 200 MiB
  Image image(1);
  image.Put(0, bmp);
  EXPECT_EQ(CarveAt(image, 0).file.length, 128u << 20);
  image.bytes[4] = 0x01, image.bytes[5] = 0x00;  // 64 KiB
  EXPECT_EQ(CarveAt(image, 0).file.length, 65536u);

  // WMV: the file size of the file properties object unless the broadcast flag is set.
  Buffer wmv = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  wmv.resize(kSector, 0);
  const uint8_t properties[] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  std::memcpy(wmv.data() + 30, properties, 16);
  wmv[30 + 40] = 0x34, wmv[30 + 41] = 0x12;  // 0x1234 bytes
  Image asf(1);
  asf.Put(0, wmv);
  Carve c = CarveAt(asf, 0);
  EXPECT_EQ(c.file.name, "0.wmv");
  EXPECT_EQ(c.file.length, 0x1234u);
  asf.bytes[30 + 88] |= 1;  // broadcast
  EXPECT_EQ(CarveAt(asf, 0).file.length, kSector);
}

TEST(LengthRulesTest, MpegEndsAtItsOwnEndCodeOnly) {
  for (bool elementary : {true, false}) {
    Image image(64, true);
    Buffer header = elementary ? Buffer{0, 0, 1, 0xB3, 1, 2, 3, 4, 0, 0, 1, 0xB8}
                               : Buffer{0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 0, 0, 1, 0xBB};
    image.Put(0, header);
    image.Put(3 * kSector, Buffer{0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 0, 0, 1, 0xBB});  // a repeated pack
    // The other kind's end code, padded: not this stream's end.
    image.Put(5 * kSector + 60, {0, 0, 1, uint8_t(elementary ? 0xB9 : 0xB7)});
    image.Zero(5 * kSector + 64, 6 * kSector);
    image.Put(8 * kSector + 60, {0, 0, 1, uint8_t(elementary ? 0xB7 : 0xB9)});
    image.Zero(8 * kSector + 64, 9 * kSector);
    Carve c = CarveAt(image, 0);
    EXPECT_EQ(c.file.name, "0.mpeg");
    EXPECT_EQ(c.file.length, 8 * kSector + 64) << (elementary ? "elementary" : "program");
  }
}

TEST(LengthRulesTest, TransportStreamEndsAfterTheLastGoodPacket) {
  constexpr size_t kStart = 4;
  Image image(kStart + 600);
  for (size_t p = 0; p < 1000; ++p) {
    size_t at = kStart * kSector + p * 188;
    image.Put(at, {0x47, 0x40, uint8_t(p), 0x10});
    image.Put(at + 4, Filler(184, static_cast<uint32_t>(p)));
  }
  Carve c = CarveAt(image, kStart);
  ASSERT_EQ(c.status, 0);
  EXPECT_EQ(c.file.name, "4.ts");
  EXPECT_EQ(c.file.length, 188000u);
  ASSERT_EQ(c.context.tsRanges.size(), 1u);
  EXPECT_EQ(c.context.tsRanges[0], std::make_pair(uint64_t{kStart}, uint64_t{kStart + 367}));
  // The next carving detection is still inside the stream's grid: a sector that merely continues it
  // is not a new stream.
  EXPECT_TRUE(c.context.tsContinuation);
}

TEST(LengthRulesTest, MidiEndsAtTheSumOfItsChunks) {
  Buffer midi = test::MakeCraftedSample("mid");
  Image image(64, true);
  image.Put(0, midi);
  EXPECT_EQ(CarveAt(image, 0).file.length, midi.size());
  // A track count the chunks do not bear out: the file ends at the next header instead.
  image.bytes[11] = 2;
  image.Put(40 * kSector, Png());
  EXPECT_EQ(CarveAt(image, 0).file.length, 40 * kSector);
  // ... and without one at the cap, which is the largest length the rule reaches.
  Image big((kCapMid >> 9) + 100, true);
  big.Put(0, midi);
  big.bytes[11] = 2;
  EXPECT_EQ(CarveAt(big, 0).file.length, kCapMid);
}

TEST(LengthRulesTest, ApeEndsBehindItsTagFooter) {
  Buffer ape = test::MakeCraftedSample("ape");  // tag header and footer
  ASSERT_EQ(ape.size(), 2451u + 32);
  Image image(64, true);
  image.Put(0, ape);
  image.Zero(ape.size(), 6 * kSector);
  EXPECT_EQ(CarveAt(image, 0).file.length, ape.size());
  // Without the optional header the footer alone ends the file, with an ID3v1 tag behind it.
  Buffer footerOnly(ape.begin(), ape.begin() + 2400);
  footerOnly.insert(footerOnly.end(), ape.begin() + 2432, ape.end());
  Buffer id3v1(128, 0);
  std::memcpy(id3v1.data(), "TAG", 3);
  footerOnly.insert(footerOnly.end(), id3v1.begin(), id3v1.end());
  Image second(64, true);
  second.Put(0, footerOnly);
  EXPECT_EQ(CarveAt(second, 0).file.length, footerOnly.size());
}

struct Progress {
  std::vector<std::pair<int32_t, uint64_t>> calls;  // percent, position
  int32_t answer = 0;
};

int32_t RecordProgress(void* user, int32_t percent, int32_t weight, int32_t secondsLeft, uint64_t done,
                       uint64_t total, uint64_t found, int32_t) {
  auto* p = static_cast<Progress*>(user);
  EXPECT_EQ(weight, 90);
  EXPECT_EQ(secondsLeft, 7);
  EXPECT_EQ(total, 10000u);
  EXPECT_EQ(found, 3u);
  p->calls.emplace_back(percent, done);
  return p->answer;
}

TEST(LengthRulesTest, ProgressOncePerBlockAndCancellation) {
  Image image(400, true);
  image.Put(0, Jfif());
  Progress p;
  Carve c = CarveAt(image, 0, RecordProgress, &p, 10000);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.file.length, 400 * kSector);  // the device's end
  // Blocks of 128 sectors behind the header: 128, 128, 128 and 15; positions count from the base.
  ASSERT_EQ(p.calls.size(), 4u);
  EXPECT_EQ(p.calls[0], std::make_pair(10 + 1128 * 100 / 10000, uint64_t{1128}));
  EXPECT_EQ(p.calls[3].second, 1399u);

  // Any answer ends the rule's scan; only -9527 is passed back.
  for (int32_t answer : {1, kCancelled}) {
    Progress stop;
    stop.answer = answer;
    Carve s = CarveAt(image, 0, RecordProgress, &stop, 10000);
    EXPECT_EQ(s.status, answer == kCancelled ? kCancelled : 0);
    EXPECT_EQ(s.file.length, kSector);
    EXPECT_EQ(stop.calls.size(), 1u);
  }
}

TEST(LengthRulesTest, StructureWalksReportProgressAndStopWhenAsked) {
  // A Matroska file of several 64 KiB blocks: the Segment walk reads block after block.
  const Buffer& mkv = test::Sample("mkv_long");
  if (mkv.size() < 3 * 65536) GTEST_SKIP() << "no large Matroska sample";
  Image image(0);
  image.Put(0, mkv);
  Progress p;
  Carve c = CarveAt(image, 0, RecordProgress, &p, 10000);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.file.length, mkv.size());
  EXPECT_FALSE(p.calls.empty());
  for (int32_t answer : {1, kCancelled}) {
    Progress stop;
    stop.answer = answer;
    Carve s = CarveAt(image, 0, RecordProgress, &stop, 10000);
    EXPECT_EQ(s.status, answer == kCancelled ? kCancelled : 0);
    EXPECT_EQ(s.file.length, kSector);  // no fallback scan after a stop
    EXPECT_EQ(stop.calls.size(), 1u);
  }
}

// The walk hands the rest of its block with the sector: a rule takes those sectors from memory and
// reads only what lies behind them. The device and the block disagree here on purpose, so the length
// shows where each sector was read.
TEST(LengthRulesTest, TheWalksBlockIsTakenFromMemoryAndTheRestFromTheDevice) {
  constexpr size_t kBlockSectors = 65536 / kSector;
  Image onDevice(200, true);
  onDevice.Put(0, Jfif());
  onDevice.Put(150 * kSector, Png());  // behind the block: only the device shows it
  Image inBlock = onDevice;
  inBlock.bytes.resize(kBlockSectors * kSector);
  auto marker = [](Image& image) {
    image.Put(5 * kSector + 100, {0xFF, 0xD9});
    image.Zero(5 * kSector + 102, 6 * kSector);
  };
  auto carve = [](const Image& device, const Image& block) {
    MemoryDevice memory(device.bytes);
    CarvingContext context;
    CarvedFile file;
    EXPECT_EQ(DetectAndMeasure(context, kSector, &memory.Device(), block.bytes, 0, WalkProgress{}, &file), 0);
    return file.length;
  };
  Image blockWithMarker = inBlock;
  marker(blockWithMarker);
  EXPECT_EQ(carve(onDevice, blockWithMarker), 5 * kSector + 102) << "the block's end marker";
  Image deviceWithMarker = onDevice;
  marker(deviceWithMarker);
  EXPECT_EQ(carve(deviceWithMarker, inBlock), 150 * kSector) << "the device's copy of the block is not read";
}

// Compound files are named by what their directory says and end behind the highest sector their
// allocation table uses, whatever lies behind them: noise, or the next compound file.
TEST(LengthRulesTest, CompoundFilesByTheirDirectoryAndAllocationTable) {
  struct Case {
    const char* kind;
    const char* name;
    int32_t typeId;
  };
  const Case cases[] = {
      {"doc", "1.doc", kTypeDoc},       {"xls", "1.xls", kTypeXls},       {"ppt", "1.ppt", kTypePpt},
      {"msg", "1.msg", kTypeMsg},       {"fla", "1.fla", kTypeFla},       {"ole", "1.ole", kTypeOle},
      {"thumbs", "1.ole", kTypeOle},    {"doc4k", "1.doc", kTypeDoc},     {"doc_big", "1.doc", kTypeDoc},
  };
  for (const Case& t : cases) {
    const Buffer& file = test::Sample(t.kind);
    ASSERT_FALSE(file.empty()) << t.kind;
    Image image(2, true);
    image.Put(kSector, file);
    image.Put(image.bytes.size(), Filler(3 * kSector, 9));
    image.Put(image.bytes.size(), test::Sample("xls"));
    Carve c = CarveAt(image, 1);
    ASSERT_EQ(c.status, 0) << t.kind;
    EXPECT_EQ(c.file.name, t.name);
    EXPECT_EQ(c.file.typeId, t.typeId) << t.kind;
    EXPECT_EQ(c.file.length, file.size()) << t.kind;
  }
  // A table that does not mark its own sector (damage): the file runs to the next header instead.
  Buffer broken = test::Sample("doc");
  const size_t fatSector = broken[76] | broken[77] << 8;
  broken[(fatSector + 1) * kSector + 4 * fatSector] = 0x00;
  Image image(1, true);
  image.Put(kSector, broken);
  image.Put(image.bytes.size(), Filler(3 * kSector, 9));
  const size_t next = image.bytes.size();
  image.Put(next, test::Sample("xls"));
  Carve c = CarveAt(image, 1);
  EXPECT_EQ(c.file.name, "1.doc");
  EXPECT_EQ(c.file.length, next - kSector);
}

TEST(LengthRulesTest, NothingIsCarvedWithoutALengthRule) {
  Image image(8, true);
  image.Put(0, Buffer{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04});  // 7z
  EXPECT_EQ(CarveAt(image, 0).status, kErrorInvalidParameter);
  Image zeros(8);
  EXPECT_EQ(CarveAt(zeros, 0).status, kErrorInvalidParameter);

}

}  // namespace
}  // namespace tallow
