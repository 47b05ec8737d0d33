/*
 * Checks the FAT structure helpers against hand-built bytes: geometry parsed from boot sectors,
 * chain values read from the FAT, the allocation map and its free-range search, entry and
 * directory-block validation, name decoding and DOS time conversion. Inputs come from the builders
 * in fat_entry_builder.h, so each expectation follows from the offsets written there. The FatImage
 * fixture writes a sparse image through its own descriptor, then Open closes it and reopens the
 * file as a SectorDevice, so every Put must come before Open.
 */
#include "fat/fat_structures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <tuple>

#include "fat_entry_builder.h"
#include "platform/error_codes.h"
#include "platform/file_time.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using test::Append;
using test::BootSector;
using test::BootFields;
using test::DosDate;
using test::DosTime;
using test::DotPair;
using test::LongNameEntries;
using test::ShortEntry;

// A failed conversion is reported as a test failure but still returns the unset SystemTime, so the
// caller's field checks run on it.
SystemTime ToSystemTime(uint64_t ft) {
  SystemTime st;
  EXPECT_TRUE(FileTimeToSystemTime(ft, &st));
  return st;
}

// ---- geometry ----

TEST(FatGeometry, TypeRootDirectoryAndDataAreaFromTheBootSector) {
  struct Case {
    const char* name;
    BootFields fields;
    FatType type;
    uint32_t rootDirSectors;
    uint64_t firstDataSector;
  };
  // Worked numbers: 224 root entries of 32 bytes are 7168 bytes, 14 sectors of 512, so the
  // floppy's data starts at 1 reserved + 2 FATs x 9 + 14 = 33; with 4096-byte sectors 512 entries
  // fill only 4 sectors; FAT32 has no fixed root region, so data starts at 32 + 2 x 1950.
  const Case cases[] = {
      // 1.44 MB floppy layout: 224 root entries are 14 sectors, not 32.
      {"FAT12 floppy", {512, 1, 1, 2, 224, 2880, 9}, FatType::kFat12, 14, 1 + 18 + 14},
      {"FAT16 512 entries", {512, 4, 4, 2, 512, 131072, 128}, FatType::kFat16, 32, 4 + 256 + 32},
      {"FAT16 4K sectors", {4096, 1, 1, 2, 512, 70000, 40}, FatType::kFat16, 4, 1 + 80 + 4},
      {"FAT32 by its type text", {512, 8, 32, 2, 0, 2000000, 1950, true, 2}, FatType::kFat32, 0, 32 + 3900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FatGeometry g;
    // The 100 is the volume's first device sector: firstDataSector stays relative to the volume
    // while FirstFatSector and ClusterSector include the offset.
    ASSERT_TRUE(ParseFatGeometry(BootSector(c.fields), 100, &g));
    EXPECT_EQ(g.type, c.type);
    EXPECT_EQ(g.rootDirSectors, c.rootDirSectors);
    EXPECT_EQ(g.firstDataSector, c.firstDataSector);
    EXPECT_EQ(g.FirstFatSector(), 100u + c.fields.reserved);
    EXPECT_EQ(g.ClusterSector(2), 100 + c.firstDataSector);
    // Cluster numbering starts at 2, so cluster 5 lies three clusters past the data start; for the
    // 4-per-cluster FAT16 case that is 100 + 292 + 12 = 404.
    EXPECT_EQ(g.ClusterSector(5), 100 + c.firstDataSector + 3u * c.fields.sectorsPerCluster);
    if (c.type == FatType::kFat32) {
      EXPECT_EQ(g.RootKey(), 2u);
    } else {
      EXPECT_EQ(g.RootKey(), 0u);
      // Key 0 stands for the fixed root region on FAT12 and FAT16, and ClusterSector(0) maps to
      // its start just before the data area; for the floppy that is 100 + 33 - 14 = 119.
      EXPECT_EQ(g.ClusterSector(0), 100 + c.firstDataSector - c.rootDirSectors);
    }
  }
}

TEST(FatGeometry, Fat32BootSectorWithOtherTypeTextIsReadAsFat16) {
  std::vector<uint8_t> boot = BootSector({512, 8, 32, 2, 0, 2000000, 1950, true, 2});
  StoreLE16(boot, 22, 7);  // a 16-bit FAT size the FAT16 reading uses
  // Only the type text at offset 82 now differs from a FAT32 boot sector, so it alone decides the
  // FAT32 reading.
  std::memcpy(boot.data() + 82, "FAT     ", 8);
  FatGeometry g;
  ASSERT_TRUE(ParseFatGeometry(boot, 0, &g));
  EXPECT_FALSE(g.IsFat32());
  // Root entries stay 0 in a FAT32 build, so the FAT16 reading takes kFatDefaultRootSectors as the
  // root region size.
  EXPECT_EQ(g.firstDataSector, 32u + 2 * 7 + kFatDefaultRootSectors);
}

TEST(FatGeometry, RefusesFieldsThatCannotDescribeAVolume) {
  const char* why = nullptr;
  FatGeometry g;
  std::vector<uint8_t> boot = BootSector({});
  StoreLE16(boot, 11, 0);
  EXPECT_FALSE(ParseFatGeometry(boot, 0, &g, &why));
  EXPECT_STREQ(why, "bytes per sector");
  // Otherwise acceptable fields, so the zero at offset 13 is the only fault and the reported field
  // must be sectors per cluster.
  boot = BootSector({.totalSectors = 4000, .sectorsPerFat = 12});
  boot[13] = 0;
  EXPECT_FALSE(ParseFatGeometry(boot, 0, &g, &why));
  EXPECT_STREQ(why, "sectors per cluster");
  EXPECT_FALSE(ParseFatGeometry({}, 0, &g));
}

TEST(FatGeometry, EntryValues) {
  FatGeometry g;
  struct Case {
    FatType type;
    uint32_t value;
    FatLink link;
  };
  // Values from each type's end-of-chain threshold upwards (0xFF8, 0xFFF8, 0x0FFFFFF8) end a
  // chain, while the value just below it counts as a next link here.
  const Case cases[] = {
      {FatType::kFat12, 0, FatLink::kFree},      {FatType::kFat12, 0xFF7, FatLink::kNext},
      {FatType::kFat12, 0xFF8, FatLink::kEnd},   {FatType::kFat16, 0xFFF7, FatLink::kNext},
      {FatType::kFat16, 0xFFF8, FatLink::kEnd},  {FatType::kFat16, 0xFFFF, FatLink::kEnd},
      {FatType::kFat32, 0x0FFFFFF8, FatLink::kEnd}, {FatType::kFat32, 0x0FFFFFF7, FatLink::kNext},
      {FatType::kFat32, 3, FatLink::kNext},
  };
  for (const Case& c : cases) {
    g.type = c.type;
    EXPECT_EQ(g.Classify(c.value), c.link) << int(c.type) << " " << std::hex << c.value;
  }
}

// ---- the FAT through its window ----

class FatImage : public ::testing::Test {
 protected:
  // Writes boot and FAT bytes into a sparse image file and opens it.
  void Make(const std::vector<uint8_t>& boot, uint64_t imageBytes) {
    path_ = dir_ / "fat.img";
    int fd = ::open(path_.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(imageBytes)), 0);
    ASSERT_EQ(::pwrite(fd, boot.data(), boot.size(), 0), static_cast<ssize_t>(boot.size()));
    fd_ = fd;
  }
  void Put(uint64_t offset, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
  }
  // Closes the writing descriptor before the device opens the file; a Put after this would use a
  // closed descriptor.
  void Open() {
    ::close(fd_);
    ASSERT_EQ(OpenImageDevice(device_, path_), kSuccess);
    ASSERT_TRUE(ParseFatGeometry(Boot(), 0, &geometry_));
  }
  std::vector<uint8_t> Boot() {
    std::vector<uint8_t> b(512);
    int fd = ::open(path_.c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, b.data(), 512, 0), 512);
    ::close(fd);
    return b;
  }

  test::TempDir dir_;
  std::string path_;
  int fd_ = -1;
  SectorDevice device_;
  FatGeometry geometry_;
};

TEST_F(FatImage, Fat12EntriesAreTwelveBitsEach) {
  // 2,880 sectors of 512 bytes, 9 sectors per FAT from sector 1.
  Make(BootSector({512, 1, 1, 2, 224, 2880, 9}), 2880 * 512);
  // Entries 0..5: F0 FF FF | 03 40 00 | 05 F0 FF -> 0xFF0 0xFFF 0x003 0x004 0x005 0xFFF.
  Put(512, {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0x05, 0xF0, 0xFF});
  Open();
  ASSERT_EQ(geometry_.type, FatType::kFat12);
  FatTable fat;
  ASSERT_EQ(fat.Load(&device_, geometry_), kSuccess);
  // FAT12 packs two 12-bit entries into three bytes, so entry n begins at byte n * 3 / 2 and odd
  // entries take the upper nibble of the shared middle byte; entry 6 reads zero because nothing
  // was written past the ninth byte.
  const uint32_t expected[] = {0xFF0, 0xFFF, 0x003, 0x004, 0x005, 0xFFF, 0};
  for (uint32_t n = 0; n < 7; ++n) {
    uint32_t v = 99;
    ASSERT_EQ(fat.ReadFatEntry(n, &v), kSuccess);
    EXPECT_EQ(v, expected[n]) << n;
  }
  EXPECT_EQ(geometry_.Classify(expected[5]), FatLink::kEnd);
  // Entry 3072 would lie past the 4,608 bytes of the FAT.
  uint32_t v = 0;
  // 9 FAT sectors are 4,608 bytes and entry 3072 starts at byte 3072 * 3 / 2 = 4,608, just past
  // the end, so the read fails.
  EXPECT_EQ(fat.ReadFatEntry(3072, &v), kErrorReadFault);
}

TEST_F(FatImage, Fat32WindowReloadsForEntriesBeyondItsFirst16MiB) {
  // A FAT of 40,000 sectors (20 MB) from sector 32; entries far apart on both sides of the window.
  BootFields fields{512, 8, 32, 2, 0, 4000000, 40000, true, 2};
  Make(BootSector(fields), uint64_t{fields.totalSectors} * 512);
  // That byte lies beyond 16,777,216, the first 16 MiB, so reading it needs a window other than
  // the first.
  const uint32_t far = 5'000'000;  // byte 20,000,000 of the FAT
  Put(32 * 512 + 4 * 3, {0x07, 0x00, 0x00, 0x00});
  // The top four bits of a FAT32 entry are reserved; the expected 0x1234 shows ReadFatEntry drops
  // them from the stored 0xF0001234.
  Put(32 * 512 + uint64_t{far} * 4, {0x34, 0x12, 0x00, 0xF0});  // reserved top bits set
  Open();
  FatTable fat;
  ASSERT_EQ(fat.Load(&device_, geometry_), kSuccess);
  // Each round alternates between the far entry and entry 3, so the window must move away from and
  // back to both regions.
  for (int round = 0; round < 2; ++round) {
    uint32_t v = 0;
    ASSERT_EQ(fat.ReadFatEntry(far, &v), kSuccess);
    EXPECT_EQ(v, 0x1234u);
    ASSERT_EQ(fat.ReadFatEntry(3, &v), kSuccess);
    EXPECT_EQ(v, 7u);
  }
  // Without a FAT the chain is taken as contiguous.
  FatTable none;
  uint32_t v = 0;
  // An unloaded table answers n + 1 for entry n, so 41 leads to 42.
  EXPECT_EQ(none.ReadFatEntry(41, &v), kSuccess);
  EXPECT_EQ(v, 42u);
}

TEST_F(FatImage, AllocationMapAndFreeRanges) {
  // FAT16, 4 sectors per cluster, data from sector 1 + 2x32 + 32 = 97, 5,000 clusters and a half.
  BootFields fields{512, 4, 1, 2, 512, 97 + 20002, 32};
  Make(BootSector(fields), (uint64_t{fields.totalSectors} + 40) * 512);
  // Clusters 2-3 a chain, 4 free, 5-12 in use one by one, 13 bad, the rest free.
  std::vector<uint8_t> fat(2 * 14, 0);
  StoreLE16(fat, 0, 0xFFF8);
  StoreLE16(fat, 2, 0xFFFF);
  StoreLE16(fat, 4, 3);
  StoreLE16(fat, 6, 0xFFFF);
  for (int n = 5; n <= 12; ++n) StoreLE16(fat, 2 * n, 0xFFFF);
  StoreLE16(fat, 26, 0xFFF7);
  Put(512, fat);
  Open();
  ASSERT_EQ(geometry_.type, FatType::kFat16);
  FatTable table;
  table.Load(&device_, geometry_);
  AllocationMap map;
  ASSERT_EQ(map.Build(table), kSuccess);
  EXPECT_EQ(map.ClusterCount(), 5001u);
  EXPECT_TRUE(map.IsUsed(2) && map.IsUsed(3) && map.IsUsed(12) && map.IsUsed(13));
  EXPECT_FALSE(map.IsUsed(4) || map.IsUsed(14) || map.IsUsed(5002));

  const uint64_t volumeSectors = fields.totalSectors + 40;
  struct Case {
    const char* name;
    uint64_t from, position, count;
  };
  // Cluster n starts at sector 97 + (n - 2) x 4: free cluster 4 is 105 to 108, used cluster 5
  // starts at 109, and bad cluster 13 ends at 144, so the run after it starts at 145; a start
  // inside a free cluster keeps its sector and counts only that cluster's rest.
  const Case cases[] = {
      {"from the boot sector to the free cluster 4", 0, 97 + 8, 4},
      {"inside free cluster 4 keeps its sector", 97 + 9, 97 + 9, 3},
      {"from used cluster 5 to the run after bad cluster 13", 97 + 12, 97 + 48, volumeSectors - (97 + 48)},
      {"at the volume end", volumeSectors, volumeSectors, 0},
      {"beyond the volume end", volumeSectors + 7, volumeSectors, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t position = c.from, count = 99;
    // The search reports 1 even when only the volume end answers, with a count of 0.
    EXPECT_EQ(map.NextFreeRange(volumeSectors, &position, &count), 1);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(count, c.count);
  }
}

TEST(AllocationMap, AllFreeMapAnswersTheWholeDataAreaClippedToTheVolume) {
  FatGeometry g;
  ASSERT_TRUE(ParseFatGeometry(BootSector({512, 8, 32, 2, 0, 100000, 100, true, 2}), 0, &g));
  AllocationMap map;
  // Reset leaves every cluster unused, so the first free range starts at the first data sector and
  // is cut at the 90000 sectors passed in.
  map.Reset(g);
  uint64_t position = 0, count = 0;
  map.NextFreeRange(90000, &position, &count);
  EXPECT_EQ(position, g.firstDataSector);
  EXPECT_EQ(count, 90000 - g.firstDataSector);
  // Every cluster in use: nothing free up to the last cluster, and the volume's end answers.
  for (uint64_t n = 2; n < map.ClusterCount() + 2; ++n) map.MarkUsed(n);
  position = 0;
  map.NextFreeRange(g.totalSectors, &position, &count);
  EXPECT_EQ(position, g.totalSectors);
  EXPECT_EQ(count, 0u);
}

// ---- entries ----

TEST(FatEntries, EntryLooksValid) {
  ShortEntry old{"!HOTO   JPG", kFatAttrArchive, 9, 100, DosDate(1980, 1, 1), 0};
  // The deleted mark goes into byte 0 after construction and oldLive puts a letter back, so the
  // two entries differ only in that byte.
  old.name11[0] = static_cast<char>(0xE5);
  ShortEntry oldLive = old;
  oldLive.name11[0] = 'P';
  std::vector<uint8_t> lfn = LongNameEntries(u"Holiday photo.jpg", "HOLIDA~1JPG");
  std::vector<uint8_t> tooLong = lfn;
  // A 255-character name needs at most 20 parts of 13, so order 21 is out of range.
  tooLong[0] = kFatLongNameLast | 21;
  std::vector<uint8_t> label = ShortEntry{"CARD       ", kFatAttrVolumeLabel}.Bytes();
  std::vector<uint8_t> lowerCase = ShortEntry{"photo   JPG", kFatAttrArchive, 9, 100}.Bytes();
  std::vector<uint8_t> dirWithSize = ShortEntry{"DCIM       ", kFatAttrDirectory, 3, 512}.Bytes();
  std::vector<uint8_t> emptyWithCluster = ShortEntry{"EMPTY   TXT", kFatAttrArchive, 7, 0}.Bytes();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool valid;
  };
  // The archive bit alone or with read-only passes, while 0x00, read-only alone, directory with
  // read-only and bit 0x40 fail; dates are checked only on live entries, where 1980-01-01 and
  // 2050-01-02 both fall outside the window.
  const Case cases[] = {
      {"live file with archive bit", ShortEntry{"PHOTO   JPG", kFatAttrArchive, 9, 100}.Bytes(), true},
      {"deleted file dated 1980 skips the time window", old.Bytes(), true},
      {"live file dated 1980 fails the time window", oldLive.Bytes(), false},
      {"live file dated 2050-01-02 fails", ShortEntry{"A       TXT", 0x20, 3, 1, DosDate(2050, 1, 2)}.Bytes(), false},
      {"attributes 0x00", ShortEntry{"PHOTO   JPG", 0x00, 9, 100}.Bytes(), false},
      {"attributes 0x01", ShortEntry{"PHOTO   JPG", 0x01, 9, 100}.Bytes(), false},
      {"attributes 0x11", ShortEntry{"DCIM       ", 0x11, 3, 0}.Bytes(), false},
      {"attributes 0x21 (read-only file)", ShortEntry{"PHOTO   JPG", 0x21, 9, 100}.Bytes(), true},
      {"attribute bit 0x40", ShortEntry{"PHOTO   JPG", 0x60, 9, 100}.Bytes(), false},
      {"volume label", label, true},
      {"label bit with archive", ShortEntry{"CARD       ", 0x28}.Bytes(), false},
      {"lower-case short name", lowerCase, false},
      {"live directory with a size", dirWithSize, false},
      {"empty file with a cluster", emptyWithCluster, false},
      {"long-name entry", {lfn.begin(), lfn.begin() + 32}, true},
      {"long-name order above 20", {tooLong.begin(), tooLong.begin() + 32}, false},
      {"dot pair at a directory start", DotPair(5, 0), true},
      {"fewer than 32 bytes", std::vector<uint8_t>(31, 0x41), false},
  };
  for (const Case& c : cases) EXPECT_EQ(EntryLooksValid(c.bytes), c.valid) << c.name;
}

TEST(FatEntries, DotPairNeedsBothDirectoryEntries) {
  EXPECT_TRUE(IsDotPair(DotPair(5, 2)));
  std::vector<uint8_t> notDir = DotPair(5, 2);
  notDir[32 + 11] = kFatAttrArchive;
  EXPECT_FALSE(IsDotPair(notDir));
  std::vector<uint8_t> sized = DotPair(5, 2);
  // Byte 28 is the low byte of the '.' entry's size, which the pair needs at zero.
  sized[28] = 1;
  EXPECT_FALSE(IsDotPair(sized));
  std::vector<uint8_t> pair = DotPair(5, 2);
  EXPECT_FALSE(IsDotPair(std::span<const uint8_t>(pair).first(63)));
}

TEST(FatEntries, DirectoryBlocks) {
  auto withZeros = [](std::vector<uint8_t> b, size_t total) {
    b.resize(total, 0);
    return b;
  };
  std::vector<uint8_t> files = ShortEntry{"PHOTO   JPG", kFatAttrArchive, 9, 100}.Bytes();
  Append(files, ShortEntry{"DCIM       ", kFatAttrDirectory, 3, 0}.Bytes());

  std::vector<uint8_t> longNamed = LongNameEntries(u"Holiday photo.jpg", "HOLIDA~1JPG");
  Append(longNamed, ShortEntry{"HOLIDA~1JPG", kFatAttrArchive, 9, 100}.Bytes());

  std::vector<uint8_t> wrongChecksum = LongNameEntries(u"Holiday photo.jpg", "HOLIDA~2JPG");
  Append(wrongChecksum, ShortEntry{"HOLIDA~1JPG", kFatAttrArchive, 9, 100}.Bytes());

  // Deleted: every entry of the set starts with 0xE5; the short entry's checksum is no longer checked.
  std::vector<uint8_t> deleted = longNamed;
  // Steps in whole 32-byte entries, marking byte 0 of each long part and of the short entry.
  for (size_t i = 0; i < deleted.size(); i += 32) deleted[i] = kFatDeletedMark;

  std::vector<uint8_t> trailingGarbage = withZeros(files, 512);
  // The end entry is the zero slot at byte 64; byte 300 lies in slot 9, after it.
  trailingGarbage[300] = 1;

  std::vector<uint8_t> innerBlank = ShortEntry{"PH TO   JPG", kFatAttrArchive, 9, 100}.Bytes();
  // One byte above 0x7F followed by a blank fails while the same byte twice passes, as the cases
  // below expect.
  std::vector<uint8_t> lonePair = ShortEntry{"PHOTO\x82  JPG", kFatAttrArchive, 9, 100}.Bytes();
  std::vector<uint8_t> pairedBytes = ShortEntry{"PHOTO\x82\x82 JPG", kFatAttrArchive, 9, 100}.Bytes();

  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    bool valid;
  };
  const Case cases[] = {
      {"entries followed by zeros", withZeros(files, 512), true},
      {"first entry zero", withZeros({}, 512), false},
      {"non-zero byte after the end entry", trailingGarbage, false},
      {"long name with its short entry", withZeros(longNamed, 512), true},
      {"long name checksum of another short name", withZeros(wrongChecksum, 512), false},
      {"deleted long name and short entry", withZeros(deleted, 512), true},
      {"blank inside the base name", withZeros(innerBlank, 512), false},
      {"a lone byte above 0x7F", withZeros(lonePair, 512), false},
      {"bytes above 0x7F in pairs", withZeros(pairedBytes, 512), true},
      {"bytes that hold no entries", std::vector<uint8_t>(512, 0x41), false},
      {"shorter than an entry", std::vector<uint8_t>(20, 0xFF), true},
  };
  for (const Case& c : cases) EXPECT_EQ(DirBlockLooksValid(c.block), c.valid) << c.name;
}

TEST(FatEntries, ShortNameChecksumAndNames) {
  const std::string readme = "README  TXT";
  EXPECT_EQ(ShortNameChecksum(std::span(reinterpret_cast<const uint8_t*>(readme.data()), 11)), 115);

  std::string deleted = "\xE5" "ECORD  TXT";
  struct Case {
    std::string name11;
    bool withExtension;
    const char* shown;
  };
  // Names come out in lower case with trailing blanks cut and a dot before a non-blank extension;
  // withExtension false drops the extension, and a deleted first byte is shown as '!'.
  const Case cases[] = {
      {deleted, true, "!ecord.txt"},
      {"PHOTO   JPG", true, "photo.jpg"},
      {"MAKEFILE   ", true, "makefile"},
      {"DCIM    ABC", false, "dcim"},
      {"\x05" "BC     TXT", true, "\xCF\x83" "bc.txt"},  // 0x05 stands for 0xE5 (sigma in CP437)
      {"CAF\x90    TXT", true, "caf\xC3\x89.txt"},      // CP437 0x90 is E acute
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> e = ShortEntry{c.name11}.Bytes();
    EXPECT_EQ(ShortEntryName(e, c.withExtension), c.shown);
  }
}

TEST(FatEntries, LongNamesAssembleLastPartFirstUpTo255Characters) {
  std::u16string name = u"Ferien am Meer \u00E9t\u00E9 2015.jpeg";
  std::vector<uint8_t> entries = LongNameEntries(name, "FERIEN~1JPE");
  FatLongName assembled;
  // Parts are fed in stored order, last part first, and each Prepend puts its 13 units in front of
  // those already held.
  for (size_t i = 0; i < entries.size(); i += 32) ASSERT_TRUE(assembled.Prepend(std::span(entries).subspan(i, 32)));
  EXPECT_EQ(assembled.ToUtf8(), "Ferien am Meer \xC3\xA9t\xC3\xA9 2015.jpeg");
  EXPECT_EQ(assembled.Checksum(), entries[13]);

  std::u16string longest(255, u'x');
  entries = LongNameEntries(longest, "XXXXXX~1   ");
  // 255 units plus the zero terminator fit in 20 x 13 = 260 slots, with 0xFFFF in the last four.
  ASSERT_EQ(entries.size(), 20u * 32);
  FatLongName full;
  for (size_t i = 0; i < entries.size(); i += 32) {
    ASSERT_TRUE(EntryLooksValid(std::span(entries).subspan(i, 32))) << i / 32;
    ASSERT_TRUE(full.Prepend(std::span(entries).subspan(i, 32)));
  }
  EXPECT_EQ(full.ToUtf8(), std::string(255, 'x'));
  EXPECT_FALSE(full.Prepend(std::span(entries).first(32)));
  full.Clear();
  EXPECT_TRUE(full.Empty());
}

// ---- times ----

TEST(FatTimes, ConversionsTakeTheFieldsAsTheyStand) {
  ShortEntry s{"PHOTO   JPG", kFatAttrArchive, 9, 100, DosDate(2015, 6, 1), DosTime(13, 37, 42)};
  std::vector<uint8_t> e = s.Bytes();
  // Byte 13 counts 10 ms steps of the creation time, so 150 adds 1.5 s: 13:37:42 becomes
  // 13:37:43.500, while the write time ignores it.
  e[13] = 150;  // one more second and 500 ms
  uint64_t ft = 0;
  ASSERT_TRUE(ConvertWritten(e, &ft));
  SystemTime w = ToSystemTime(ft);
  EXPECT_EQ(std::tie(w.year, w.month, w.day, w.hour, w.minute, w.second), std::make_tuple(2015, 6, 1, 13, 37, 42));
  ASSERT_TRUE(ConvertCreated(e, &ft));
  SystemTime c = ToSystemTime(ft);
  EXPECT_EQ(std::tie(c.hour, c.minute, c.second, c.milliseconds), std::make_tuple(13, 37, 43, 500));
  ASSERT_TRUE(ConvertAccessed(e, &ft));
  SystemTime a = ToSystemTime(ft);
  EXPECT_EQ(std::tie(a.day, a.hour, a.minute, a.second), std::make_tuple(1, 0, 0, 0));

  // Day 0, month 13, 24 o'clock: no date, FILETIME 0.
  for (auto [date, time] : {std::pair{uint16_t(DosDate(2015, 6, 0)), uint16_t(0)},
                            std::pair{uint16_t(DosDate(2015, 13, 1)), uint16_t(0)},
                            std::pair{uint16_t(DosDate(2015, 6, 1)), uint16_t(DosTime(24, 0, 0))}}) {
    // ft starts at 7 so the check sees that a refused date writes 0 into it.
    ft = 7;
    EXPECT_FALSE(DosDateTimeToFileTime(date, time, 0, &ft));
    EXPECT_EQ(ft, 0u);
  }
}

}  // namespace
}  // namespace tallow
