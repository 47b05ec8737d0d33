#include <gtest/gtest.h>

#include "disk/disk_image.h"
#include "disk/drive_numbers.h"
#include "support/test_support.h"

namespace tallow {
namespace {

// An 8 MiB card of random bytes with an MBR table: one partition at sector 2048 of 8192 sectors.
std::string MakePartitionedCard(const test::TempDir& dir) {
  std::string image = dir / "card.img";
  test::WriteFileBytes(image, test::RandomBytes(8 << 20, 11));
  if (test::Run("printf 'label: dos\\nstart=2048, size=8192, type=c\\n' | sfdisk -q '" + image + "'") != 0) return {};
  return image;
}

TEST(DiskImageLoopTest, WholeDiskAndPartition) {
  if (!test::CanUseLoopDevices() || !test::HaveTool("sfdisk")) GTEST_SKIP() << "needs root, loop devices, sfdisk";
  test::TempDir dir;
  std::string card = MakePartitionedCard(dir);
  ASSERT_FALSE(card.empty());
  test::LoopDevice loop(card, true);
  ASSERT_TRUE(loop.Ok());
  auto number = DriveNumbers::Instance().NumberOf(loop.Name());
  ASSERT_TRUE(number.has_value());
  auto cardBytes = test::ReadFileBytes(card);

  ImageCopyJob whole;
  ASSERT_EQ(CopyDiskToImage(whole, *number, 0, 0, dir / "whole.img", nullptr), 0);
  EXPECT_EQ(test::ReadFileBytes(dir / "whole.img"), cardBytes);

  ImageCopyJob part;
  ASSERT_EQ(CopyDiskToImage(part, *number, 2048, 8192, dir / "part.img", nullptr), 0);
  auto partBytes = test::ReadFileBytes(dir / "part.img");
  ASSERT_EQ(partBytes.size(), 8192u * 512);
  EXPECT_TRUE(std::equal(partBytes.begin(), partBytes.end(), cardBytes.begin() + 2048 * 512));

  // The card is attached read-only and a copy never writes to its source.
  EXPECT_EQ(test::ReadFileBytes(card), cardBytes);
}

}  // namespace
}  // namespace tallow
