/*
 * Drives CFileTypeRecovery, the carving engine, over small card images built in memory and written
 * to a temp folder. The fixture opens an image and offers sectors through CarveSector the way the
 * combined walk does. It then reads the stored ResultRecords back through GetChildren,
 * GetFileCount, Search, Recover and ExtractPreview. The planted files take their lengths from a
 * header field or an end marker, so each test can check how many sectors a carve consumes. Other
 * tests cover cancellation, reopening a result store to append to it, and result file naming.
 */
#include "signature/file_type_recovery.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>

#include "engine/file_output.h"
#include "formats/carving_context.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "support/media_samples.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using Buffer = std::vector<uint8_t>;
constexpr size_t kSector = 512;

// Random bytes are remapped into 1..254 (x % 254 + 1), so filler never holds 0x00 or 0xFF and
// cannot form an early FF D9 end marker.
Buffer Filler(size_t size, uint32_t seed) {
  Buffer b = test::RandomBytes(size, seed);
  for (uint8_t& x : b) x = static_cast<uint8_t>(x % 0xFE + 1);
  return b;
}

// Grows the image with zeros when the data would run past its end, so a file can be placed beyond
// the current size.
void Put(Buffer& image, size_t offset, const Buffer& data) {
  if (image.size() < offset + data.size()) image.resize(offset + data.size(), 0);
  std::memcpy(image.data() + offset, data.data(), data.size());
}

// A JPEG of exactly size bytes: JFIF header, entropy-like filler, FF D9 at the end.
Buffer Jpeg(size_t size) {
  Buffer f = Filler(size, 17);
  const uint8_t header[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
  std::memcpy(f.data(), header, sizeof(header));
  // Overwriting the last two filler bytes with the end marker makes the carved length equal size.
  f[size - 2] = 0xFF, f[size - 1] = 0xD9;
  return f;
}

// Builds a WAV of 44 + dataBytes bytes, whose RIFF size field is 36 + dataBytes in host byte
// order; Wav(3000) gives 3036 and 3044 bytes in all. Header bytes 16 to 43 stay zero.
Buffer Wav(uint32_t dataBytes) {
  Buffer f(44 + dataBytes, 0);
  std::memcpy(f.data(), "RIFF", 4);
  uint32_t riff = 36 + dataBytes;
  std::memcpy(f.data() + 4, &riff, 4);
  std::memcpy(f.data() + 8, "WAVEfmt ", 8);
  Buffer samples = Filler(dataBytes, 3);
  std::memcpy(f.data() + 44, samples.data(), dataBytes);
  return f;
}

class FileTypeRecoveryTest : public ::testing::Test {
 protected:
  // Writes the bytes as card.img, opens it with volume tag 1001, and keeps a copy for Offer to
  // slice.
  void Open(const Buffer& bytes) {
    test::WriteFileBytes(dir / "card.img", bytes);
    ASSERT_EQ(engine.OpenImage(dir / "card.img", 1001), 0);
    image = bytes;
  }
  // Offers the sector as the combined walk does, with the rest of the walk's 64 KiB block behind it;
  // returns the status and the consumed sectors.
  std::pair<int32_t, uint64_t> Offer(uint64_t sector, uint64_t* found) {
    // A 64 KiB block holds 128 sectors.
    constexpr uint64_t kBlockSectors = 65536 / kSector;
    // For sector 4 in a 400-sector image, the block is 0 and blockEnd is min(400, 128) = 128, so
    // the span runs from sector 4 to 128, not to the image's end.
    const uint64_t blockEnd = std::min<uint64_t>(image.size() / kSector, (sector / kBlockSectors + 1) * kBlockSectors);
    // consumed starts at 1, and the engine raises it to skip the sectors a carved file covers.
    uint64_t consumed = 1;
    std::span<const uint8_t> bytes(image.data() + sector * kSector, (blockEnd - sector) * kSector);
    // progress begins with the running found count, so filesFound can be read back and carried
    // into the next offer.
    WalkProgress progress{sector, image.size() / kSector, -1, *found};
    int32_t rc = engine.CarveSector(kSector, bytes, sector, progress, engine.Device(), &consumed);
    *found = progress.filesFound;
    return {rc, consumed};
  }
  RecordVector All() {
    RecordVector out;
    EXPECT_EQ(engine.GetChildren(nullptr, 0, out), 0);
    return out;
  }

  test::ScopedDataHome home;
  test::TempDir dir;
  CFileTypeRecovery engine;
  Buffer image;
};

TEST_F(FileTypeRecoveryTest, RecordsCarvedFilesAndSkipsWhatTheyCover) {
  Buffer img(kSector * 400, 0);
  Buffer wav = Wav(3000);  // 3044 bytes claimed by its header
  Put(img, kSector * 2, wav);
  Put(img, kSector * 4, Jpeg(100000));  // begins inside the WAV's claimed length
  Open(img);

  // found starts at 5 to show the engine adds to the count it is given: two carves make 7.
  uint64_t found = 5;
  // A zero sector matches nothing: the status is kErrorInvalidParameter and one sector is
  // consumed.
  EXPECT_EQ(Offer(0, &found), std::make_pair(kErrorInvalidParameter, uint64_t{1}));
  // The WAV's length comes from its header: only its first sector is consumed.
  EXPECT_EQ(Offer(2, &found), std::make_pair(kSuccess, uint64_t{1}));
  // Sector 3 holds the middle of the WAV and starts no file.
  EXPECT_EQ(Offer(3, &found).first, kErrorInvalidParameter);
  // A JPEG of 100,000 bytes on 512-byte sectors consumes 196 sectors.
  EXPECT_EQ(Offer(4, &found), std::make_pair(kSuccess, uint64_t{196}));
  EXPECT_EQ(found, 7u);

  RecordVector records = All();
  ASSERT_EQ(records.size(), 2u);
  // The test does not rely on the order GetChildren returns; entrySector picks out the JPEG.
  const ResultRecord* jpg = records[0].entrySector == 4 ? &records[0] : &records[1];
  const ResultRecord* wavRecord = jpg == &records[0] ? &records[1] : &records[0];
  // A carved name is its start sector followed by the type's extension.
  EXPECT_EQ(wavRecord->Name(), "2.wav");
  // The size is the length the header claims, 3044 bytes, not a whole number of sectors.
  EXPECT_EQ(wavRecord->size, wav.size());
  EXPECT_EQ(jpg->Name(), "4.jpg");
  EXPECT_EQ(jpg->size, 100000u);
  // The carved record carries the tag passed to OpenImage and the carving engine code; it is
  // marked content-good and not a folder, with engineValue all ones and volume start 0.
  EXPECT_EQ(jpg->volumeTag, 1001);
  EXPECT_EQ(jpg->engineCode, kEngineCarving);
  EXPECT_EQ(jpg->contentOk, 1u);
  EXPECT_EQ(jpg->isFolder, 0u);
  EXPECT_EQ(jpg->engineValue, 0xFFFFFFFFu);
  EXPECT_EQ(jpg->volumeStart, 0u);
  EXPECT_EQ(engine.GetRecordCount(), 2u);

  // Browsing: everything lies in the top level; a folder (or a depth) has nothing.
  RecordVector none;
  EXPECT_EQ(engine.GetChildren(jpg, 0, none), 0);
  EXPECT_EQ(engine.GetChildren(nullptr, 1, none), 0);
  EXPECT_TRUE(none.empty());
  uint32_t count = 0;
  EXPECT_EQ(engine.GetFileCount(nullptr, 0, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(engine.GetFileCount(jpg, 0, &count), 0);
  EXPECT_EQ(count, 0u);
  // path starts non-empty to show that GetFullPath clears it, because carved files have no folder
  // path.
  std::string path = "x";
  EXPECT_EQ(engine.GetFullPath(*jpg, path), 0);
  EXPECT_TRUE(path.empty());
  RecordVector photos;
  // Only the JPEG matches the pattern; the call returns 1 and fills photos with that record.
  EXPECT_EQ(engine.Search("*.jpg|", photos), 1);
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(photos[0].Name(), "4.jpg");
}

// Records one callback call: the percent, plus the status or error passed with it.
struct Call {
  int32_t percent;
  int32_t status;
};
// Recover's progress callback; user points at the vector that collects the calls.
int32_t RecordRecover(void* user, int32_t percent, int32_t, int32_t status, const std::string&) {
  static_cast<std::vector<Call>*>(user)->push_back({percent, status});
  return 0;
}
int32_t RecordPercent(void* user, int32_t percent, int32_t error) {
  static_cast<std::vector<Call>*>(user)->push_back({percent, error});
  return 0;
}

TEST_F(FileTypeRecoveryTest, RecoverWritesExactlyTheRecordedSize) {
  Buffer img(kSector * 8, 0);
  Buffer wav = Wav(1000 - 44);  // 1,000 bytes: two sectors are read, 1,000 bytes written
  Put(img, kSector * 3, wav);
  // The WAV spans bytes 1536 to 2535, and these 24 bytes fill the rest of its second sector up to
  // 2560, so matching wav proves the output is cut to the recorded size.
  Put(img, kSector * 3 + 1000, Filler(24, 9));  // the rest of its last sector is not zero
  Open(img);
  std::vector<Call> calls;
  // Only the recover callback is set, recording each call into calls.
  engine.SetCallbacks(nullptr, RecordRecover, &calls, 100);
  uint64_t found = 0;
  ASSERT_EQ(Offer(3, &found).first, 0);
  RecordVector records = All();
  ASSERT_EQ(records.size(), 1u);
  std::string dest = dir / "out/audio/3.wav";
  // The folder out/audio does not exist beforehand; Recover creates it while writing dest.
  ASSERT_EQ(engine.Recover(&records[0], dest, 2).status, 0);
  EXPECT_EQ(test::ReadFileBytes(dest), wav);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().percent, 100);
  EXPECT_EQ(engine.Recover(nullptr, dest, 2).status, kErrorInvalidParameter);

  // A record whose sectors lie beyond the device reports the failure at 100 percent.
  ResultRecord beyond = records[0];
  // Sector 100 lies far past the 8-sector image, so the read fails.
  beyond.entrySector = 100;
  calls.clear();
  EXPECT_EQ(engine.Recover(&beyond, dir / "out/beyond.wav", 2).status, kErrorReadFault);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().percent, 100);
  EXPECT_EQ(calls.back().status, kErrorReadFault);
}

TEST_F(FileTypeRecoveryTest, PreviewsGoToThePictureOrMediaFile) {
  // A short PNG head; the 8 bytes Put at offset 100 extend it to 108 bytes.
  Buffer png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  Put(png, 100, {0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82});
  // An MP3 that starts with an ID3 tag, padded to 2,000 bytes, with TAG placed 128 bytes before
  // the end.
  Buffer mp3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10};
  mp3.resize(2000, 0x55);
  Put(mp3, 2000 - 128, {'T', 'A', 'G'});
  Buffer img(kSector * 16, 0);
  Put(img, kSector * 1, png);
  Put(img, kSector * 4, mp3);
  Put(img, kSector * 10, Buffer{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04});  // 7z
  Open(img);
  uint64_t found = 0;
  ASSERT_EQ(Offer(1, &found).first, 0);
  ASSERT_EQ(Offer(4, &found).first, 0);
  EXPECT_EQ(Offer(10, &found).first, kErrorInvalidParameter);  // no length rule: never carved
  RecordVector records = All();
  ASSERT_EQ(records.size(), 2u);
  for (const ResultRecord& r : records) {
    std::string path;
    uint32_t bytes = 0;
    std::vector<Call> calls;
    // The preview is written to a fixed file under PreviewFolder chosen by the file's kind, and
    // path is filled as an output.
    ASSERT_EQ(engine.ExtractPreview(&r, path, nullptr, &bytes, RecordPercent, &calls), 0) << r.Name();
    bool picture = r.Name() == "1.png";
    EXPECT_EQ(path, PreviewFolder() + std::string(picture ? kPreviewPicture : kPreviewMedia));
    // The PNG preview stops at its 108-byte end rather than the end of the sector; the MP3 is
    // expected whole at 2,000 bytes.
    Buffer expected = picture ? Buffer(png.begin(), png.begin() + 108) : mp3;
    EXPECT_EQ(test::ReadFileBytes(path), expected) << r.Name();
  }
  std::string path;
  EXPECT_EQ(engine.ExtractPreview(nullptr, path, nullptr, nullptr, nullptr, nullptr), kErrorInvalidParameter);
}

// A scan callback that returns kCancelled whatever it is told.
int32_t Cancel(void*, int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t, int32_t) { return kCancelled; }

TEST_F(FileTypeRecoveryTest, CancelledCarvingRecordsNothing) {
  Buffer img(kSector * 300, 0);
  Put(img, 0, Jpeg(100000));
  Open(img);
  engine.SetCallbacks(Cancel, nullptr, nullptr, 90);
  uint64_t consumed = 1;
  // Only the first sector is offered, not the span the JPEG covers.
  std::span<const uint8_t> first(img.data(), kSector);
  WalkProgress progress{0, 300, -1, 0};
  EXPECT_EQ(engine.CarveSector(kSector, first, 0, progress, engine.Device(), &consumed), kCancelled);
  // After cancelling, consumed stays at 1, and nothing is counted or stored.
  EXPECT_EQ(consumed, 1u);
  EXPECT_EQ(progress.filesFound, 0u);
  EXPECT_TRUE(All().empty());
}

TEST_F(FileTypeRecoveryTest, ReopenAppendsAfterTheRecordsOfTheEarlierScan) {
  Buffer img(kSector * 400, 0);
  Put(img, kSector * 1, Jpeg(3000));
  Put(img, kSector * 100, Jpeg(5000));
  Open(img);
  // Once OpenImage has made a store, setting a null search callback succeeds.
  EXPECT_EQ(engine.SetSearchCallback(nullptr, nullptr), 0);
  uint64_t found = 0;
  ASSERT_EQ(Offer(1, &found).first, 0);
  RecordVector first = All();
  ASSERT_EQ(first.size(), 1u);
  // Only the store's file name is kept, and it is what ReopenImage is given below.
  std::string name = std::filesystem::path(engine.Store().MainPath()).filename().string();

  CFileTypeRecovery resumed;
  EXPECT_EQ(resumed.SetSearchCallback(nullptr, nullptr), kErrorInvalidParameter);  // no store yet
  ASSERT_EQ(resumed.ReopenImage(kSector, name, 1001, dir / "card.img"), 0);
  uint64_t consumed = 1;
  std::span<const uint8_t> sector(img.data() + 100 * kSector, kSector);
  // Progress continues from the count of the first scan.
  WalkProgress progress{100, 400, -1, found};
  ASSERT_EQ(resumed.CarveSector(kSector, sector, 100, progress, resumed.Device(), &consumed), 0);
  RecordVector both;
  ASSERT_EQ(resumed.GetChildren(nullptr, 0, both), 0);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(resumed.GetRecordCount(), 2u);
  // The new record is numbered after the old one.
  uint32_t maxNumber = std::max(both[0].recordNumber, both[1].recordNumber);
  // The old record is kept, so the appended one takes number 2.
  EXPECT_EQ(maxNumber, 2u);
}

TEST_F(FileTypeRecoveryTest, ResultFileNameAndAStoreEvenWithoutADevice) {
  // The name is File_Type_ and the sector size, followed by a time-based suffix.
  std::string name = CFileTypeRecovery::ResultFileName(2048);
  EXPECT_EQ(name.rfind("File_Type_2048_", 0), 0u);
  // The minute is padded with a space, not a zero.
  ASSERT_GT(name.size(), 17u);
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(name.back())));
  EXPECT_TRUE(name[name.size() - 2] == ' ' || std::isdigit(static_cast<unsigned char>(name[name.size() - 2])));
  EXPECT_NE(name[name.size() - 2], '0');
  // A device that cannot be opened still gets its result store.
  CFileTypeRecovery missing;
  EXPECT_NE(missing.OpenImage(dir / "no-such.img", 1002), 0);
  EXPECT_TRUE(missing.Store().IsOpen());
}

}  // namespace
}  // namespace tallow
