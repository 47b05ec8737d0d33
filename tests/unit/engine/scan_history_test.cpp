/*
 * Tests the scan history: an index file holding a counter and fixed-size records of where scans
 * stopped, plus numbered result folders under a base folder. DriveRecord and IndexBytes build
 * records and index bytes directly. The tests then run ScanHistory through Load, SavePosition,
 * WriteIndex, FindForDrive and FindForImage, Forget and StartNewScanFolder, checking both the
 * in-memory state and the files on disk. Throughout, a stale or declined record takes its folder
 * with it, and an index only replaces the old one once it has been written completely.
 */
#include "engine/scan_history.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

#include "platform/byte_order.h"
#include "platform/file_io.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Every field gets a distinct nonzero value, so a field decoded from the wrong offset shows up.
// volumeBytes defaults to 1 << 30, the size FindForDrive compares later.
HistoryRecord DriveRecord(const std::string& folder, uint64_t volumeBytes = 1 << 30) {
  HistoryRecord r;
  r.driveNumber = 1;
  r.firstSector = 2048;
  r.sectorCount = 1000000;
  r.rangeStart = 100;
  r.rangeLength = 5000;
  r.offset = 64;
  r.processed = 777;
  r.filesFound = 12;
  r.volumeBytes = volumeBytes;
  r.scanFolder = folder;
  return r;
}

// Lays out an index the way ParseIndex reads it: the counter in little-endian at byte 0, then each
// record encoded back to back from byte 8.
std::vector<uint8_t> IndexBytes(uint64_t counter, const std::vector<HistoryRecord>& records) {
  std::vector<uint8_t> bytes(kHistoryHeaderSize + records.size() * kHistoryRecordSize);
  StoreLE64(bytes, 0, counter);
  for (size_t i = 0; i < records.size(); ++i)
    records[i].Encode(std::span<uint8_t, kHistoryRecordSize>(bytes.data() + 8 + i * kHistoryRecordSize, kHistoryRecordSize));
  return bytes;
}

// Pins the record layout. An image record has driveNumber kImageDriveNumber, which is stored as
// 128. The image path starts at byte 80 and the scan folder at byte 600, so each path field is 520
// bytes, or 260 UTF-16 units.
TEST(HistoryRecordTest, FieldsSitAtTheirOffsetsWithUtf16Paths) {
  HistoryRecord r = DriveRecord("/data/ScanLog/7/");
  r.driveNumber = kImageDriveNumber;
  r.imageWriteTime = 0x0102030405060708;
  r.imagePath = "/home/ana/Fotos/carte_été.img";
  std::array<uint8_t, kHistoryRecordSize> bytes{};
  r.Encode(bytes);
  std::span<const uint8_t> b(bytes);
  EXPECT_EQ(LoadLE32(b, 0), 128u);
  EXPECT_EQ(LoadLE32(b, 4), 0u);
  EXPECT_EQ(LoadLE64(b, 8), 2048u);
  EXPECT_EQ(LoadLE64(b, 24), 100u);
  EXPECT_EQ(LoadLE64(b, 40), 64u);
  EXPECT_EQ(LoadLE64(b, 56), 12u);
  EXPECT_EQ(LoadLE64(b, 72), 0x0102030405060708u);
  EXPECT_EQ(LoadLE16(b, 80), u'/');
  EXPECT_EQ(LoadLE16(b, 600), u'/');
  // The second 'é' is character 24 of the path. It lands at unit 24 only if the first 'é' also
  // took one unit, which shows that the UTF-8 input was converted to UTF-16 rather than copied
  // byte by byte.
  EXPECT_EQ(LoadLE16(b, 80 + 2 * 24), u'\u00E9');  // 'é' is one UTF-16 unit
  HistoryRecord back = HistoryRecord::Decode(bytes);
  EXPECT_EQ(back.imagePath, r.imagePath);
  EXPECT_EQ(back.scanFolder, r.scanFolder);
  EXPECT_EQ(back.processed, 777u);

  // A path field holds 259 units and its terminator, whatever a longer path would have been.
  r.imagePath = std::string(400, 'p');
  // 400 units are cut to 259: unit 258 is still 'p', unit 259 is the zero terminator, and decoding
  // gives back 259 characters.
  r.Encode(bytes);
  EXPECT_EQ(LoadLE16(b, 80 + 2 * 258), u'p');
  EXPECT_EQ(LoadLE16(b, 80 + 2 * 259), 0u);
  EXPECT_EQ(HistoryRecord::Decode(bytes).imagePath.size(), 259u);
}

// Dropping one byte leaves the second record one byte short, so ParseIndex keeps only the first
// record.
TEST(ScanHistoryTest, IndexKeepsTheCounterAndCompleteRecordsOnly) {
  std::vector<uint8_t> bytes = IndexBytes(9, {DriveRecord("/a/1/"), DriveRecord("/a/2/")});
  bytes.resize(bytes.size() - 1);  // the second record is torn
  uint64_t counter = 0;
  std::vector<HistoryRecord> records;
  ScanHistory::ParseIndex(bytes, &counter, &records);
  EXPECT_EQ(counter, 9u);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].scanFolder, "/a/1/");
  // Five bytes cannot hold the 8-byte counter. ParseIndex then sets the counter to 0 and empties
  // the records, replacing what the previous call left in them.
  ScanHistory::ParseIndex(std::span<const uint8_t>(bytes.data(), 5), &counter, &records);
  EXPECT_EQ(counter, 0u);
  EXPECT_TRUE(records.empty());
}

// When only config.tmp exists, Load renames it to config and takes its contents. Counter 4 makes
// the current scan folder "4/".
TEST(ScanHistoryTest, AConfigTmpLeftWithoutConfigIsTakenAtLoad) {
  TempDir base;
  WriteFileBytes(base / "config.tmp", IndexBytes(4, {DriveRecord(base / "4/")}));
  ScanHistory history(base.Path());
  history.Load();
  EXPECT_EQ(history.Counter(), 4u);
  ASSERT_EQ(history.Records().size(), 1u);
  EXPECT_TRUE(PathExists(base / "config"));
  EXPECT_FALSE(PathExists(base / "config.tmp"));
  EXPECT_EQ(history.CurrentScanFolder(), base / "4/");
}

// Uses the file-size limit to make WriteIndex fail part-way through config.tmp. The index at that
// point holds the loaded record plus three saved ones.
TEST(ScanHistoryTest, AnIndexThatCannotBeWrittenCompletelyNeverReplacesTheOldOne) {
  TempDir base;
  const std::vector<uint8_t> old = IndexBytes(3, {DriveRecord(base / "3/")});
  WriteFileBytes(base / "config", old);
  ScanHistory history(base.Path());
  history.Load();
  // Files of this process may grow to 2000 bytes only: the new index (four records) breaks off
  // half-way through config.tmp.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Past RLIMIT_FSIZE the kernel raises SIGXFSZ, which would kill the process. With the signal
  // ignored, the write fails with an error instead.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 2000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (uint32_t i = 0; i < 3; ++i) {
    ScanPosition p;
    p.driveNumber = 2 + i;
    p.scanFolder = base / std::to_string(4 + i) + "/";
    history.SavePosition(p);
  }
  bool written = history.WriteIndex();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  // After the failure, config is byte-for-byte the old index and the partial config.tmp has been
  // removed.
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadFileBytes(base / "config"), old);
  EXPECT_FALSE(PathExists(base / "config.tmp"));

  // Once it can be written, the whole index is there.
  ASSERT_TRUE(history.WriteIndex());
  ScanHistory reloaded(base.Path());
  reloaded.Load();
  EXPECT_EQ(reloaded.Records().size(), 4u);
}

// On an empty base folder the first call to StartNewScanFolder gives folder "1/".
TEST(ScanHistoryTest, AStaleDriveRecordIsForgottenWithItsFolder) {
  TempDir base;
  ScanHistory history(base.Path());
  history.StartNewScanFolder();
  const std::string folder = history.CurrentScanFolder();
  ASSERT_EQ(folder, base / "1/");
  CreateDirectories(folder);
  // Result files are named with a kind prefix, and FindResultFile finds them by that prefix.
  WriteFileBytes(folder + "Pro_Fat_2048", {1, 2, 3});
  ScanPosition p;
  p.driveNumber = 1;
  p.firstSector = 2048;
  p.sectorCount = 1000000;
  p.rangeStart = 10;
  p.rangeLength = 90;
  p.offset = 5;
  p.volumeBytes = 1 << 30;
  p.scanFolder = folder;
  history.SavePosition(p);

  // Same volume: it matches and the scan continues in its folder.
  HistoryRecord found;
  ScanHistory again(base.Path());
  again.Load();
  // A match needs the drive number, first sector, sector count and volume size all to agree. It
  // also turns on ResumeMode and makes the record's folder current.
  ASSERT_TRUE(again.FindForDrive(1, 2048, 1000000, 1 << 30, &found));
  EXPECT_EQ(found.offset, 5u);
  EXPECT_TRUE(again.ResumeMode());
  EXPECT_EQ(again.CurrentScanFolder(), folder);
  std::string name;
  ASSERT_TRUE(again.FindResultFile("Pro_Fat_", folder, &name));
  EXPECT_EQ(name, "Pro_Fat_2048");

  // Another first sector is another volume: no match, and the record stays.
  EXPECT_FALSE(again.FindForDrive(1, 4096, 1000000, 1 << 30, &found));
  EXPECT_FALSE(again.ResumeMode());
  EXPECT_EQ(again.Records().size(), 1u);
  EXPECT_TRUE(IsDirectory(folder));

  // Reformatted (another file-system size): the record and its results go.
  EXPECT_FALSE(again.FindForDrive(1, 2048, 1000000, 2u << 30, &found));
  EXPECT_TRUE(again.Records().empty());
  EXPECT_FALSE(PathExists(folder));
}

// The first scan used number 1, so after Forget removes its folder, the next StartNewScanFolder
// gives "2/" rather than reusing 1.
TEST(ScanHistoryTest, DecliningAResumeDeletesTheOldResultsAndTheNewScanGetsTheNextNumber) {
  TempDir base;
  ScanHistory history(base.Path());
  history.StartNewScanFolder();
  const std::string first = history.CurrentScanFolder();
  CreateDirectories(first);
  ScanPosition p;
  p.driveNumber = 3;
  p.sectorCount = 500;
  p.volumeBytes = 256000;
  p.rangeLength = 400;  // stopped half-way
  p.scanFolder = first;
  history.SavePosition(p);

  ScanHistory next(base.Path());
  next.Load();
  HistoryRecord found;
  ASSERT_TRUE(next.FindForDrive(3, 0, 500, 256000, &found));
  EXPECT_EQ(found.rangeLength, 400u);
  // The user declines: the old results go and a new folder is started.
  next.ClearResumeMode();
  next.Forget(found.scanFolder);
  EXPECT_FALSE(PathExists(first));
  next.StartNewScanFolder();
  EXPECT_EQ(next.CurrentScanFolder(), base / "2/");
  p.scanFolder = next.CurrentScanFolder();
  p.rangeLength = 0;
  // SavePosition for the same drive leaves a single record, which now points at the new folder
  // with rangeLength 0.
  next.SavePosition(p);
  ASSERT_EQ(next.Records().size(), 1u);
  EXPECT_EQ(next.Records()[0].scanFolder, base / "2/");
  EXPECT_EQ(next.Records()[0].rangeLength, 0u);
}

// A ScanPosition with an image path is stored with kImageDriveNumber. Its record matches only the
// same path with an unchanged modification time.
TEST(ScanHistoryTest, TouchingAnImageMakesItsRecordStale) {
  TempDir base, images;
  const std::string image = images / "card.img";
  WriteFileBytes(image, std::vector<uint8_t>(4096, 0));
  ScanHistory history(base.Path());
  history.StartNewScanFolder();
  CreateDirectories(history.CurrentScanFolder());
  ScanPosition p;
  p.imagePath = image;
  p.scanFolder = history.CurrentScanFolder();
  history.SavePosition(p);
  ASSERT_EQ(history.Records().size(), 1u);
  EXPECT_EQ(history.Records()[0].driveNumber, kImageDriveNumber);

  HistoryRecord found;
  EXPECT_TRUE(history.FindForImage(image, &found));
  EXPECT_FALSE(history.FindForImage(images / "other.img", &found));
  struct utimbuf times {1000000000, 1000000000};
  // Setting the modification time makes the stored write time differ. FindForImage then drops the
  // record and deletes folder 1.
  ASSERT_EQ(::utime(image.c_str(), &times), 0);
  EXPECT_FALSE(history.FindForImage(image, &found));
  EXPECT_TRUE(history.Records().empty());
  EXPECT_FALSE(PathExists(base / "1"));
}

// Counter 1 in the index while folders 2 and 3 already exist on disk. StartNewScanFolder moves to
// 2, deletes the folder left there and the record naming it, and the next call does the same to 3.
TEST(ScanHistoryTest, ANewScanFolderNeverInheritsOldResults) {
  TempDir base;
  // An index that says 1 while folders 2 and 3 are left from a lost index, and a record owning 2.
  WriteFileBytes(base / "config", IndexBytes(1, {DriveRecord(base / "2/")}));
  CreateDirectories(base / "2");
  CreateDirectories(base / "3");
  WriteFileBytes(base / "3/File_Type_0", {1});
  ScanHistory history(base.Path());
  history.Load();
  history.StartNewScanFolder();
  EXPECT_EQ(history.CurrentScanFolder(), base / "2/");
  EXPECT_TRUE(history.Records().empty());
  EXPECT_FALSE(PathExists(base / "2"));
  history.StartNewScanFolder();
  EXPECT_FALSE(PathExists(base / "3"));
  // TakeBackFolderNumber gives the last number back, taking the counter from 3 to 2.
  history.TakeBackFolderNumber();
  EXPECT_EQ(history.Counter(), 2u);
}

// Forget deletes nothing for a folder outside the base, the base itself, a non-numbered folder or
// a path that climbs out with "..".
TEST(ScanHistoryTest, OnlyNumberedFoldersInsideScanLogAreEverDeleted) {
  TempDir base, outside;
  WriteFileBytes(outside / "keep.jpg", {1});
  CreateDirectories(base / "Photos");
  ScanHistory history(base.Path());
  for (const std::string& folder : {outside.Path() + "/", base.Path() + "/", base / "Photos/", base / "../"})
    history.Forget(folder);
  EXPECT_TRUE(PathExists(outside / "keep.jpg"));
  EXPECT_TRUE(IsDirectory(base / "Photos"));
}

// FindResultFile skips names starting with a dot. Among matches it prefers the bare main file over
// ones with _Relation or _DirInfo suffixes.
TEST(ScanHistoryTest, FindResultFileSkipsDotFilesAndPrefersTheMainFile) {
  TempDir dir;
  for (const char* name : {".Fast_hidden", "Fast_0_2026_Relation", "Fast_0_2026", "Fast_0_2026_DirInfo", "Pro_Ntfs_7"})
    WriteFileBytes(dir / name, {});
  ScanHistory history(dir.Path());
  std::string name = "unchanged";
  ASSERT_TRUE(history.FindResultFile("Fast_", dir.Path(), &name));
  EXPECT_EQ(name, "Fast_0_2026");
  name = "unchanged";
  // When nothing matches, it returns false and leaves the output string as it was.
  EXPECT_FALSE(history.FindResultFile("Pro_Fat_", dir.Path(), &name));
  EXPECT_EQ(name, "unchanged");
}

// The identity written into a scan folder must match byte for byte. Dropping the last newline,
// adding a character or changing one checksum digit all fail, and so does an empty string. The
// folder path matches with or without its trailing slash.
TEST(ScanHistoryTest, AScanFolderMatchesOnlyTheVeryIdentityItHolds) {
  TempDir dir;
  const std::string folder = dir / "3/";
  const std::string identity = "kind=fat32\nserial=1234abcd\nchecksum=0011223344556677\n";
  EXPECT_FALSE(ScanIdentityMatches(folder, identity));  // a folder without one never matches
  ASSERT_TRUE(WriteScanIdentity(folder, identity));
  EXPECT_TRUE(ScanIdentityMatches(folder, identity));
  EXPECT_TRUE(ScanIdentityMatches(dir / "3", identity));
  for (const std::string& other : {identity.substr(0, identity.size() - 1), identity + "x",
                                   std::string("kind=fat32\nserial=1234abcd\nchecksum=0011223344556678\n"),
                                   std::string()})
    EXPECT_FALSE(ScanIdentityMatches(folder, other)) << other;
}

// Get returns the history for the current data home, with base folder <data home> plus the ScanLog
// path shown.
TEST(ScanHistoryTest, GetFollowsTheDataFolderOfTheMoment) {
  test::ScopedDataHome first;
  ScanHistory& a = ScanHistory::Get();
  EXPECT_EQ(a.BaseFolder(), first.Path() + "/Tallowmere/ScanLog");
  a.StartNewScanFolder();
  EXPECT_EQ(a.Counter(), 1u);
  // The index has to be written here so that, after the second data home is gone, Get reloads
  // counter 1 from the first one.
  ASSERT_TRUE(a.WriteIndex());
  {
    test::ScopedDataHome second;
    ScanHistory& b = ScanHistory::Get();
    EXPECT_EQ(b.BaseFolder(), second.Path() + "/Tallowmere/ScanLog");
    EXPECT_EQ(b.Counter(), 0u);
  }
  EXPECT_EQ(ScanHistory::Get().Counter(), 1u);  // reloaded from the first folder's index
}

}  // namespace
}  // namespace tallow
