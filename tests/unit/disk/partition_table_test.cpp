#include "disk/partition_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "support/card_builders.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using Bytes = std::vector<uint8_t>;

PartitionTable ReadFrom(const Bytes& disk, uint32_t sectorSize = 512) {
  TableSectorReader read = [&](uint64_t lba, std::span<uint8_t> out) {
    if ((lba + 1) * sectorSize > disk.size()) return false;
    std::memcpy(out.data(), disk.data() + lba * sectorSize, out.size());
    return true;
  };
  return ReadPartitionTable(read, disk.size() / sectorSize, sectorSize);
}

// A disk of the given size whose table sfdisk wrote from a script.
Bytes SfdiskDisk(const std::string& script, size_t bytes) {
  test::TempDir dir;
  std::string path = dir / "disk.img";
  test::WriteFileBytes(path, Bytes(bytes, 0));
  EXPECT_EQ(test::Run("printf '" + script + "' | sfdisk -q " + path), 0);
  return test::ReadFileBytes(path);
}

struct Expected {
  int32_t number;
  uint64_t first, count;
};

void ExpectPartitions(const PartitionTable& table, const std::vector<Expected>& expected) {
  ASSERT_EQ(table.partitions.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(table.partitions[i].number, expected[i].number) << i;
    EXPECT_EQ(table.partitions[i].firstSector, expected[i].first) << i;
    EXPECT_EQ(table.partitions[i].sectorCount, expected[i].count) << i;
  }
}

TEST(PartitionTableTest, TablesWrittenBySfdisk) {
  if (!test::HaveTool("sfdisk")) GTEST_SKIP() << "sfdisk missing";
  struct Case {
    const char* script;
    PartitionTableKind kind;
    std::vector<Expected> partitions;
  } cases[] = {
      {"label: dos\\nstart=2048, size=4096, type=c\\nstart=8192, size=2048, type=7\\n", PartitionTableKind::kMbr,
       {{1, 2048, 4096}, {2, 8192, 2048}}},
      // Logical partitions are numbered from 5 and lie where their extended boot records point.
      {"label: dos\\nstart=2048, size=2048, type=c\\nstart=4096, size=8192, type=5\\n"
       "start=6144, size=2048, type=83\\nstart=10240, size=1024, type=7\\n",
       PartitionTableKind::kMbr, {{1, 2048, 2048}, {5, 6144, 2048}, {6, 10240, 1024}}},
      {"label: gpt\\nstart=2048, size=4096\\nstart=8192, size=4096\\n", PartitionTableKind::kGpt,
       {{1, 2048, 4096}, {2, 8192, 4096}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    PartitionTable table = ReadFrom(SfdiskDisk(c.script, 8 << 20));
    EXPECT_EQ(table.kind, c.kind);
    ExpectPartitions(table, c.partitions);
  }
}

// A small MBR with one primary and one extended partition holding one logical partition.
Bytes CraftedMbr() {
  Bytes disk(64 * 512, 0);
  auto entry = [&](size_t sector, int index, uint8_t type, uint32_t first, uint32_t count) {
    size_t at = sector * 512 + 446 + static_cast<size_t>(index) * 16;
    disk[at + 4] = type;
    StoreLE32(disk, at + 8, first);
    StoreLE32(disk, at + 12, count);
    disk[sector * 512 + 510] = 0x55;
    disk[sector * 512 + 511] = 0xAA;
  };
  entry(0, 0, 0x0C, 4, 8);
  entry(0, 1, 0x05, 16, 40);
  entry(16, 0, 0x83, 2, 6);  // logical at 18
  return disk;
}

TEST(PartitionTableTest, HostileTablesAreBoundedOrRefused) {
  {
    // A chain of extended boot records that comes back to a record it passed is followed once:
    // the record at 16 links to 26, and the one at 26 (a copy) links to 26 again.
    Bytes disk = CraftedMbr();
    size_t link = 16 * 512 + 446 + 16;
    disk[link + 4] = 0x05;
    StoreLE32(disk, link + 8, 10);
    std::memcpy(disk.data() + 26 * 512, disk.data() + 16 * 512, 512);
    ExpectPartitions(ReadFrom(disk), {{1, 4, 8}, {5, 18, 6}, {6, 28, 6}});
  }
  {
    // Entries reaching past the disk are cut at its end; one starting past it is left out, as is
    // one overlapping a partition already taken.
    Bytes disk = CraftedMbr();
    StoreLE32(disk, 446 + 12, 0xFFFFFFF0);
    StoreLE32(disk, 446 + 16 + 8, 0xFFFFFF00);
    disk[446 + 32 + 4] = 0x07;
    StoreLE32(disk, 446 + 32 + 8, 8);
    StoreLE32(disk, 446 + 32 + 12, 4);
    ExpectPartitions(ReadFrom(disk), {{1, 4, 60}});
  }
  {
    // A status byte other than 0 or 0x80 is no table.
    Bytes disk = CraftedMbr();
    disk[446] = 0x12;
    EXPECT_EQ(ReadFrom(disk).kind, PartitionTableKind::kNone);
  }
  {
    // A GPT header with an entry size that does not divide the sector, or entries outside the disk,
    // is no table; the protective entry alone gives no partition.
    for (auto [offset, value] : {std::pair{84u, 200u}, std::pair{72u, 100000u}, std::pair{12u, 4000u}}) {
      Bytes disk(64 * 512, 0);
      disk[446 + 4] = 0xEE;
      StoreLE32(disk, 446 + 8, 1);
      StoreLE32(disk, 446 + 12, 63);
      disk[510] = 0x55, disk[511] = 0xAA;
      std::memcpy(disk.data() + 512, "EFI PART", 8);
      StoreLE32(disk, 512 + 12, 92);
      StoreLE64(disk, 512 + 72, 2);
      StoreLE32(disk, 512 + 80, 0xFFFFFFFF);  // far more entries than are read
      StoreLE32(disk, 512 + 84, 128);
      disk[1024] = 1;  // entry 1: a type, sectors 34..40
      StoreLE64(disk, 1024 + 32, 34);
      StoreLE64(disk, 1024 + 40, 40);
      ExpectPartitions(ReadFrom(disk), {{1, 34, 7}});
      StoreLE32(disk, 512 + offset, value);
      EXPECT_TRUE(ReadFrom(disk).partitions.empty()) << offset;
    }
  }
}

TEST(PartitionTableTest, AVolumeWithoutTableIsOneVolume) {
  if (!test::HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  test::TempDir dir;
  std::string path = dir / "card.img";
  ASSERT_EQ(test::MakeFatCard(path, 8), 0);
  EXPECT_EQ(ReadFrom(test::ReadFileBytes(path)).kind, PartitionTableKind::kNone);
}

}  // namespace
}  // namespace tallow
