/*
 * Attaches a partitioned 64 MiB card image to a loop device and checks the rows the disk
 * enumerator lists for it. It also checks how ResolveBlockSource maps the partition node to a disk
 * number and sector range. The rows are expected in sector order: the FAT volume, the gap, the
 * unformatted partition and the trailing free space.
 */
#include <gtest/gtest.h>

#include "disk/disk_enumerator.h"
#include "disk/drive_numbers.h"
#include "support/test_support.h"

namespace tallow {
namespace {

// A 64 MiB card with an MBR table: a FAT12 volume at 2048 (8192 sectors), unallocated space up to
// 40960, an unformatted partition there (16384 sectors), and free space after it.
TEST(DiskEnumeratorLoopTest, MbrCardOnALoopDevice) {
  if (!test::CanUseLoopDevices() || !test::HaveTool("sfdisk") || !test::HaveTool("mkfs.fat"))
    GTEST_SKIP() << "needs root, loop devices, sfdisk and mkfs.fat";
  test::TempDir dir;
  std::string card = dir / "card.img";
  // A 4 MiB FAT12 image (8192 sectors) is made separately and copied in at sector 2048, so it
  // fills the first partition; the card is 64 MiB, or 131072 sectors.
  ASSERT_EQ(test::Run("truncate -s 64M " + card +
                      " && printf 'label: dos\\nstart=2048, size=8192, type=6\\nstart=40960, size=16384, type=83\\n'"
                      " | sfdisk -q " + card +
                      " && truncate -s 4M " + dir / "fat.img" + " && mkfs.fat -F 12 -n CARD " + dir / "fat.img" +
                      " >/dev/null && dd if=" + dir / "fat.img" + " of=" + card +
                      " bs=512 seek=2048 conv=notrunc status=none"),
            0);
  test::LoopDevice loop(card, true);
  ASSERT_TRUE(loop.Ok());

  DiskEnumerator e;
  ASSERT_EQ(e.Enumerate(), 1);
  std::vector<PartitionRecord> all;
  e.GetAllEntries(all);
  auto number = DriveNumbers::Instance().NumberOf(loop.Name());
  ASSERT_TRUE(number);
  std::vector<PartitionRecord> mine;
  // Other disks on the machine may be listed too, so only rows of this loop device's number are
  // kept.
  for (const auto& r : all)
    if (r.diskNumber == *number) mine.push_back(r);

  ASSERT_EQ(mine.size(), 4u);
  EXPECT_EQ(mine[0].deviceName, loop.Name() + "p1");
  EXPECT_EQ(mine[0].firstSector, 2048u);
  EXPECT_EQ(mine[0].length, 8192u);
  EXPECT_EQ(mine[0].fileSystemName, "FAT");
  EXPECT_EQ(mine[0].volumeLabel, "CARD");
  EXPECT_TRUE(mine[1].IsGapOrWholeDisk());
  // The gap starts where the volume ends, 2048 + 8192 = 10240, and runs up to the second partition
  // at 40960.
  EXPECT_EQ(mine[1].firstSector, 10240u);
  EXPECT_EQ(mine[1].length, 40960u - 10240u);
  EXPECT_EQ(mine[2].deviceName, loop.Name() + "p2");
  EXPECT_EQ(mine[2].partitionType, 0x83);
  EXPECT_EQ(mine[2].partitionNumber, 2);
  EXPECT_TRUE(mine[3].IsGapOrWholeDisk());
  EXPECT_EQ(mine[3].firstSector, 40960u + 16384u);
  // The last gap runs from 57344 to the card's end.
  EXPECT_EQ(mine[3].firstSector + mine[3].length, 131072u);
  EXPECT_TRUE(IsRemovableDisk(*number));  // an attached card image

  auto source = ResolveBlockSource("/dev/" + loop.Name() + "p2");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->diskNumber, *number);
  EXPECT_EQ(source->firstSector, 40960u);
  EXPECT_EQ(source->sectorCount, 16384u);
  // A regular file path must not resolve, even though it holds the same card.
  EXPECT_FALSE(ResolveBlockSource(card));  // a file is no block device
}

}  // namespace
}  // namespace tallow
