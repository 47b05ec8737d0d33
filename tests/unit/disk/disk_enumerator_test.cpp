/*
 * Tests the disk enumerator against a fake machine. FakeMachine builds a sysfs tree, device files
 * and a mountinfo file in a temporary folder, and points the enumerator at them through three
 * environment variables that its destructor clears. Enumerate builds the record list,
 * GetAllEntries copies it, NextEntry walks it in the same order, and FindRemovedEntries compares
 * an earlier list with the disks present now. A separate test checks how ReadMountPoints parses
 * mountinfo lines.
 */
#include "disk/disk_enumerator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;

void Put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  // A newline is appended, the way sysfs files end.
  std::ofstream(path) << text << "\n";
}

// A fake /sys and /dev: the environment points the enumerator at them for the life of the object.
class FakeMachine {
 public:
  FakeMachine() {
    // The variables must be set before any DiskEnumerator is created. The machine is declared
    // before the enumerator, so it outlives it.
    setenv("TALLOWMERE_SYSFS", (dir_ / "sys").c_str(), 1);
    setenv("TALLOWMERE_DEVFS", (dir_ / "dev").c_str(), 1);
    setenv("TALLOWMERE_MOUNTINFO", (dir_ / "mountinfo").c_str(), 1);
    // An empty mountinfo means nothing counts as mounted until Mount adds a line.
    Put(dir_ / "mountinfo", "");
    fs::create_directories(dir_ / "dev");
  }
  ~FakeMachine() {
    unsetenv("TALLOWMERE_SYSFS");
    unsetenv("TALLOWMERE_DEVFS");
    unsetenv("TALLOWMERE_MOUNTINFO");
  }
  // A disk of sectors 512-byte sectors; its sysfs folder may lie below a bus path, as real ones do.
  std::string AddDisk(const std::string& name, uint64_t sectors, bool removable, const std::string& busPath = "") {
    // The real folder lies under sys/devices, and sys/block/<name> becomes a symlink to it, as on
    // Linux.
    std::string real = dir_ / ("sys/devices/" + (busPath.empty() ? "virtual" : busPath) + "/block/" + name);
    Put(real + "/size", std::to_string(sectors));
    Put(real + "/removable", removable ? "1" : "0");
    Put(real + "/queue/logical_block_size", "512");
    // Each disk takes the next multiple of 16 as its minor number, and its partitions count up
    // from there. For example, sdb gets 8:16 and sdb1 gets 8:17.
    Put(real + "/dev", "8:" + std::to_string(minor_ += 16));
    fs::create_directories(dir_ / "sys/block");
    fs::create_directory_symlink(real, dir_ / ("sys/block/" + name));
    test::WriteFileBytes(dir_ / ("dev/" + name), std::vector<uint8_t>(512, 0));
    return real;
  }
  void AddPartition(const std::string& disk, int number, uint64_t start, uint64_t size,
                    const std::vector<uint8_t>& content = {}) {
    std::string name = disk + std::to_string(number);
    // The partition folder is created through the disk's symlink, so it lands inside the real disk
    // folder.
    std::string base = dir_ / ("sys/block/" + disk + "/" + name);
    Put(base + "/partition", std::to_string(number));
    Put(base + "/start", std::to_string(start));
    Put(base + "/size", std::to_string(size));
    Put(base + "/dev", "8:" + std::to_string(++minor_));
    // Without content the partition gets 512 zero bytes and carries no file system.
    test::WriteFileBytes(dir_ / ("dev/" + name), content.empty() ? std::vector<uint8_t>(512, 0) : content);
  }
  // Only the symlink is removed, which hides the disk from sys/block while its real folder stays.
  void RemoveDisk(const std::string& name) { fs::remove(dir_ / ("sys/block/" + name)); }
  void Mount(const std::string& partition, const std::string& where) {
    // substr(0, 3) takes the first three letters as the disk name, which fits names such as sdb1.
    // The partition's major:minor is read from its dev file.
    std::ifstream in(dir_ / ("sys/block/" + partition.substr(0, 3) + "/" + partition + "/dev"));
    std::string number;
    in >> number;
    // The line has the mountinfo fields: two ids, major:minor, root, mount point, options, an
    // optional field, the "-" separator, file system type, source and super options.
    std::ofstream(dir_ / "mountinfo", std::ios::app)
        << "36 25 " << number << " / " << where << " rw,relatime shared:1 - vfat /dev/" << partition << " rw\n";
  }
  const test::TempDir& Dir() const { return dir_; }

 private:
  test::TempDir dir_;
  int minor_ = 0;
};

// A record belongs to the disk if its rootPath ends in "/disk" or its device name starts with the
// disk name.
std::vector<PartitionRecord> RecordsOf(const std::vector<PartitionRecord>& all, const std::string& disk) {
  std::vector<PartitionRecord> out;
  for (const auto& r : all)
    if (r.rootPath.ends_with("/" + disk) || r.deviceName.starts_with(disk)) out.push_back(r);
  return out;
}

TEST(DiskEnumeratorTest, GapsWholeDisksRunningNumbersAndRemoval) {
  FakeMachine machine;
  test::TempDir scratch;
  if (!test::HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  // Builds a 1 MiB FAT12 image labelled HOLIDAY, which becomes the content of sdb1 so that its
  // type and label can be read.
  ASSERT_EQ(test::Run("truncate -s 1M " + scratch / "fat.img" + " && mkfs.fat -F 12 -n HOLIDAY " + scratch / "fat.img" +
                      " >/dev/null"),
            0);
  std::vector<uint8_t> fat = test::ReadFileBytes(scratch / "fat.img");
  machine.AddDisk("sdb", 100000, true);
  machine.AddPartition("sdb", 1, 2048, 20000, fat);  // no leading gap: 2048 - 63 is within a cylinder
  machine.AddDisk("sdc", 200000, false);
  machine.AddPartition("sdc", 1, 20480, 179520);     // leading gap from 63, none after
  machine.AddDisk("sdd", 50000, false, "pci0000:00/usb1/1-1/1-1:1.0/host0/target0:0:0/0:0:0:0");
  machine.AddDisk("ram0", 1000, false);              // not a disk
  machine.Mount("sdb1", scratch.Path());

  DiskEnumerator e;
  // Enumerate returns 1 on success, and ram0 must not appear in the list.
  ASSERT_EQ(e.Enumerate(), 1);
  std::vector<PartitionRecord> all;
  e.GetAllEntries(all);
  for (const auto& r : all) EXPECT_NE(r.deviceName, "ram0");

  auto sdb = RecordsOf(all, "sdb");
  ASSERT_EQ(sdb.size(), 2u);
  EXPECT_EQ(sdb[0].deviceName, "sdb1");
  EXPECT_EQ(sdb[0].firstSector, 2048u);
  EXPECT_EQ(sdb[0].length, 20000u);
  EXPECT_EQ(sdb[0].partitionNumber, 1);
  EXPECT_EQ(sdb[0].mountPoint, scratch.Path());
  EXPECT_GT(sdb[0].totalBytes, 0u);  // from statvfs of the mount point
  EXPECT_EQ(sdb[0].fileSystemName, "FAT");
  EXPECT_EQ(sdb[0].partitionType, 6);
  EXPECT_EQ(sdb[0].volumeLabel, "HOLIDAY");
  // A trailing gap covers the rest of sdb, from 2048 + 20000 = 22048 to 100000. A gap's free bytes
  // are its whole length.
  EXPECT_TRUE(sdb[1].IsGapOrWholeDisk());
  EXPECT_EQ(sdb[1].firstSector, 22048u);
  EXPECT_EQ(sdb[1].length, 100000u - 22048u);
  EXPECT_EQ(sdb[1].freeBytes, sdb[1].length * 512);

  auto sdc = RecordsOf(all, "sdc");
  ASSERT_EQ(sdc.size(), 2u);
  EXPECT_TRUE(sdc[0].IsGapOrWholeDisk());
  EXPECT_EQ(sdc[0].firstSector, 63u);
  EXPECT_EQ(sdc[0].length, 20480u - 63u);
  EXPECT_EQ(sdc[1].firstSector, 20480u);
  EXPECT_EQ(sdc[1].totalBytes, 179520u * 512);  // not mounted: the partition's length
  EXPECT_EQ(sdc[1].freeBytes, 0u);
  EXPECT_NE(sdc[1].partitionType, 0);           // a volume without a readable type is still listed

  auto sdd = RecordsOf(all, "sdd");
  ASSERT_EQ(sdd.size(), 1u);
  // A disk with no partitions is listed as one whole-disk record starting at sector 0.
  EXPECT_TRUE(sdd[0].IsGapOrWholeDisk());
  EXPECT_EQ(sdd[0].firstSector, 0u);
  EXPECT_EQ(sdd[0].length, 50000u);

  // Running numbers in list order; NextEntry walks the same order.
  PartitionRecord r;
  for (size_t i = 0; i < all.size(); ++i) {
    // Running numbers start at 1, and NextEntry hands out the records in the same order, returning
    // 0 once they run out.
    EXPECT_EQ(all[i].volumeTag, i + 1);
    ASSERT_EQ(e.NextEntry(&r), 1);
    EXPECT_EQ(r.volumeTag, all[i].volumeTag);
  }
  EXPECT_EQ(e.NextEntry(&r), 0);

  // sdb counts as removable through its removable flag, and sdd through its USB bus path. An
  // unknown disk number is not removable.
  EXPECT_TRUE(IsRemovableDisk(sdb[0].diskNumber));   // removable flag
  EXPECT_FALSE(IsRemovableDisk(sdc[0].diskNumber));
  EXPECT_TRUE(IsRemovableDisk(sdd[0].diskNumber));   // below a USB controller
  EXPECT_FALSE(IsRemovableDisk(9999));

  // Unplugging sdc: its two entries are reported as removed, the rest are not; the numbers of the
  // remaining disks stay the same.
  machine.RemoveDisk("sdc");
  std::vector<PartitionRecord> removed;
  // FindRemovedEntries takes the earlier list and reports the entries whose disk is gone.
  e.FindRemovedEntries(all, removed);
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].diskNumber, sdc[0].diskNumber);
  EXPECT_EQ(removed[1].diskNumber, sdc[0].diskNumber);
  std::vector<PartitionRecord> after;
  e.GetAllEntries(after);
  EXPECT_EQ(RecordsOf(after, "sdd").at(0).diskNumber, sdd[0].diskNumber);
  EXPECT_FALSE(IsRemovableDisk(sdc[0].diskNumber));
}

// A space in a mount point is written as \040 and must be unescaped. The second line for 8:17 does
// not replace the first, and the broken line is skipped.
TEST(DiskEnumeratorTest, MountPointsAreUnescaped) {
  test::TempDir dir;
  std::ofstream(dir / "mountinfo") << "36 25 8:17 / /media/My\\040Card rw - vfat /dev/sdb1 rw\n"
                                   << "37 25 8:17 / /mnt/second rw - vfat /dev/sdb1 rw\n"
                                   << "broken\n";
  auto points = ReadMountPoints(dir / "mountinfo");
  ASSERT_EQ(points.count("8:17"), 1u);
  EXPECT_EQ(points["8:17"], "/media/My Card");
  EXPECT_EQ(points.size(), 1u);
}

}  // namespace
}  // namespace tallow
