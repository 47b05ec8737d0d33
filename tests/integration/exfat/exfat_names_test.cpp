// An exFAT volume is named "exFAT" wherever volumes are listed: the disk list (a card on a loop
// device, through its partition node) and the partition rows of a card image.
#include <gtest/gtest.h>

#include "disk/disk_enumerator.h"
#include "disk/drive_numbers.h"
#include "jobs/scan_source.h"
#include "support/test_support.h"

namespace tallow {
namespace {

TEST(ExfatNamesTest, TheDiskListAndTheImageRowsSayExfat) {
  if (!test::CanUseLoopDevices() || !test::HaveTool("sfdisk") || !test::HaveTool("mkfs.exfat"))
    GTEST_SKIP() << "needs root, loop devices, sfdisk and mkfs.exfat";
  test::TempDir dir;
  const std::string card = dir / "card.img";
  ASSERT_EQ(test::Run("truncate -s 48M " + card + " && printf 'label: dos\\nstart=2048, size=65536, type=7\\n' | sfdisk -q " +
                      card + " && truncate -s 32M " + dir / "v.img" + " && mkfs.exfat -L PHOTOS " + dir / "v.img" +
                      " >/dev/null && dd if=" + dir / "v.img" + " of=" + card + " bs=512 seek=2048 conv=notrunc status=none"),
            0);
  std::vector<PartitionRecord> rows = ListImagePartitions(card, 1001);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[1].firstSector, 2048u);
  EXPECT_EQ(rows[1].fileSystemName, "exFAT");

  test::LoopDevice loop(card, true);
  ASSERT_TRUE(loop.Ok());
  DiskEnumerator e;
  ASSERT_EQ(e.Enumerate(), 1);
  std::vector<PartitionRecord> all;
  e.GetAllEntries(all);
  auto number = DriveNumbers::Instance().NumberOf(loop.Name());
  ASSERT_TRUE(number);
  bool seen = false;
  for (const PartitionRecord& r : all) {
    if (r.diskNumber != *number || r.firstSector != 2048) continue;
    seen = true;
    EXPECT_EQ(r.fileSystemName, "exFAT");
    EXPECT_EQ(r.volumeLabel, "PHOTOS");
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace tallow
