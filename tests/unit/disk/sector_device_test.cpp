/*
 * Exercises the sector device layer. Opening a disk image, a numbered drive or a device path fills
 * a SectorDevice with its sector size and sector count. ReadSectors then copies whole sectors into
 * a caller buffer and reports how many it got, and CloseDevice ends use of the device. The tests
 * pin several rules: a read must end at or before totalSectors, an image's size is rounded down to
 * whole sectors, and short reads and closed devices fail. Where root is available they also cover
 * loop devices with a partition or 4 KiB sectors, found through DriveNumbers.
 */
#include "disk/sector_device.h"

#include <gtest/gtest.h>

#include <vector>

#include "disk/drive_numbers.h"
#include "platform/error_codes.h"
#include "support/test_support.h"

namespace tallow {
namespace {

// A 1000-byte image holds one whole 512-byte sector and 488 left-over bytes, so totalSectors is 1.
// A failed open of a missing file leaves the same SectorDevice closed.
TEST(SectorDeviceTest, ImageTotalsWholeSectorsOnly) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "small.img", std::vector<uint8_t>(1000, 0xAB));
  SectorDevice dev;
  ASSERT_EQ(OpenImageDevice(dev, dir / "small.img"), 0);
  EXPECT_EQ(dev.totalSectors, 1u);
  EXPECT_EQ(OpenImageDevice(dev, dir / "missing.img"), kErrorFileNotFound);
  EXPECT_FALSE(dev.IsOpen());
}

TEST(SectorDeviceTest, ReadsUpToTheLastSectorAndNoFurther) {
  test::TempDir dir;
  auto bytes = test::RandomBytes(512 * 300, 7);  // more than one 64 KiB chunk
  test::WriteFileBytes(dir / "disk.img", bytes);
  SectorDevice dev;
  ASSERT_EQ(OpenImageDevice(dev, dir / "disk.img"), 0);
  ASSERT_EQ(dev.totalSectors, 300u);

  std::vector<uint8_t> buf(512 * 300, 0);
  uint64_t got = 99;
  // got starts at 99, so this check proves ReadSectors overwrote it with the number of sectors
  // read.
  EXPECT_EQ(ReadSectors(dev, 300, buf.data(), 0, 512, &got), 0);
  EXPECT_EQ(got, 300u);
  EXPECT_EQ(buf, bytes);

  // Sector 299 is the last one: 299 + 1 equals totalSectors, so the read is allowed.
  EXPECT_EQ(ReadSectors(dev, 1, buf.data(), 299, 512, &got), 0);
  EXPECT_EQ(got, 1u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 512, bytes.end() - 512));

  std::fill(buf.begin(), buf.end(), 0);
  // 299 + 2 = 301 passes the end by one sector. The whole request is refused before any byte
  // moves, and got is reset to 0.
  EXPECT_EQ(ReadSectors(dev, 2, buf.data(), 299, 512, &got), kErrorInvalidParameter);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(buf[0], 0);  // nothing read
  // UINT64_MAX + 1 wraps to 0 in unsigned arithmetic, so this pins a bounds check that does not
  // rely on that sum.
  EXPECT_EQ(ReadSectors(dev, 1, buf.data(), UINT64_MAX, 512, &got), kErrorInvalidParameter);
}

// The file holds 1024 bytes, two sectors. Raising totalSectors to 4 lets a 4-sector read pass the
// bounds check and then reach end of file after two sectors. The status is a read fault, while got
// still reports the 2 sectors that arrived.
TEST(SectorDeviceTest, ShortReadIsAReadFault) {
  // A device that claims more sectors than its file holds (the file shrank after opening).
  test::TempDir dir;
  test::WriteFileBytes(dir / "a.img", std::vector<uint8_t>(1024, 1));
  SectorDevice dev;
  ASSERT_EQ(OpenImageDevice(dev, dir / "a.img"), 0);
  dev.totalSectors = 4;
  std::vector<uint8_t> buf(2048);
  uint64_t got = 0;
  EXPECT_EQ(ReadSectors(dev, 4, buf.data(), 0, 512, &got), kErrorReadFault);
  EXPECT_EQ(got, 2u);
}

// A second close of an already closed device does no harm, and a read afterwards returns a nonzero
// status instead of data.
TEST(SectorDeviceTest, CloseTwiceIsHarmless) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "a.img", std::vector<uint8_t>(512, 1));
  SectorDevice dev;
  ASSERT_EQ(OpenImageDevice(dev, dir / "a.img"), 0);
  CloseDevice(dev);
  CloseDevice(dev);
  EXPECT_FALSE(dev.IsOpen());
  uint64_t got = 0;
  uint8_t b[512];
  EXPECT_NE(ReadSectors(dev, 1, b, 0, 512, &got), 0);
}

// Drive number 100000 is never expected to exist, so both opening it and asking for its length
// must fail.
TEST(SectorDeviceTest, UnknownDriveNumberFails) {
  SectorDevice dev;
  EXPECT_NE(OpenDiskDevice(dev, 100000), 0);
  uint64_t length = 0;
  EXPECT_NE(GetDiskLength(100000, &length), 0);
}

TEST(SectorDeviceTest, LoopDeviceWithPartitionsIsReadRightThroughDriveNumbers) {
  if (!test::CanUseLoopDevices() || !test::HaveTool("sfdisk")) GTEST_SKIP() << "needs root, loop devices and sfdisk";
  test::TempDir dir;
  std::string image = dir / "card.img";
  // 4 << 20 is 4194304 bytes, which is 8192 sectors of 512 bytes.
  auto bytes = test::RandomBytes(4 << 20, 11);
  test::WriteFileBytes(image, bytes);
  ASSERT_EQ(test::Run("printf 'start=2048, size=4096, type=c\\n' | sfdisk -q '" + image + "'"), 0);
  // Re-read after sfdisk so the comparisons below see the partition table it wrote into the image.
  bytes = test::ReadFileBytes(image);

  test::LoopDevice loop(image, /*partitions=*/true);
  ASSERT_TRUE(loop.Ok());
  auto number = DriveNumbers::Instance().NumberOf(loop.Name());
  ASSERT_TRUE(number.has_value());
  SectorDevice disk;
  ASSERT_EQ(OpenDiskDevice(disk, *number), 0);
  EXPECT_EQ(disk.sectorSize, 512u);
  EXPECT_EQ(disk.totalSectors, bytes.size() / 512);
  uint64_t length = 0;
  ASSERT_EQ(GetDiskLength(*number, &length), 0);
  EXPECT_EQ(length, bytes.size());

  std::vector<uint8_t> last(512);
  uint64_t got = 0;
  // The last sector of the whole disk is totalSectors - 1 = 8191; two sectors from there pass the
  // end.
  EXPECT_EQ(ReadSectors(disk, 1, last.data(), disk.totalSectors - 1, 512, &got), 0);
  EXPECT_TRUE(std::equal(last.begin(), last.end(), bytes.end() - 512));
  EXPECT_EQ(ReadSectors(disk, 2, last.data(), disk.totalSectors - 1, 512, &got), kErrorInvalidParameter);

  SectorDevice part;
  // The partition's sector 0 is the image's sector 2048, so its first 512 bytes start at byte 2048
  // * 512 = 1048576.
  ASSERT_EQ(OpenSourceDevice(part, loop.Device() + "p1"), 0);
  EXPECT_EQ(part.totalSectors, 4096u);
  std::vector<uint8_t> first(512);
  ASSERT_EQ(ReadSectors(part, 1, first.data(), 0, 512, &got), 0);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), bytes.begin() + 2048 * 512));
}

// A 1 MiB image attached with 4096-byte logical sectors gives 1048576 / 4096 = 256 sectors. The
// last one, number 255, holds the image's final 4096 bytes.
TEST(SectorDeviceTest, FourKibSectorLoopDevice) {
  if (!test::CanUseLoopDevices()) GTEST_SKIP() << "needs root and loop devices";
  test::TempDir dir;
  auto bytes = test::RandomBytes(1 << 20, 3);
  test::WriteFileBytes(dir / "4k.img", bytes);
  test::LoopDevice loop(dir / "4k.img", false, 4096);
  ASSERT_TRUE(loop.Ok());
  SectorDevice dev;
  ASSERT_EQ(OpenSourceDevice(dev, loop.Device()), 0);
  EXPECT_EQ(dev.sectorSize, 4096u);
  EXPECT_EQ(dev.totalSectors, 256u);
  std::vector<uint8_t> buf(4096);
  uint64_t got = 0;
  ASSERT_EQ(ReadSectors(dev, 1, buf.data(), 255, 4096, &got), 0);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes.end() - 4096));
}

}  // namespace
}  // namespace tallow
