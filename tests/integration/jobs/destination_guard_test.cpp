// Recovery folders that lie on the scanned card, reached through real mounts: loop devices over the
// image (whole and partitioned), FUSE mounts of the image, bind mounts and symbolic links. Folders
// elsewhere, and the folder beside the image file, stay accepted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "jobs/destination_guard.h"
#include "support/test_support.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;

// Mounts for the life of the object, innermost first when they go.
class Mounts {
 public:
  ~Mounts() {
    std::string ignored;
    for (auto it = points_.rbegin(); it != points_.rend(); ++it)
      for (int attempt = 0; attempt < 20 && test::Run("umount '" + *it + "'", &ignored) != 0; ++attempt)
        test::Run("sleep 0.1", &ignored);
  }
  // Runs the mount command; the mount point is created first.
  bool Mount(const std::string& command, const std::string& at) {
    fs::create_directories(at);
    std::string out;
    if (test::Run(command, &out) != 0) {
      ADD_FAILURE() << command << ": " << out;
      return false;
    }
    points_.push_back(at);
    return true;
  }

 private:
  std::vector<std::string> points_;
};

struct Case {
  const char* what;
  std::string folder;
  bool refused;
};

void Check(const std::string& source, const std::vector<Case>& cases) {
  for (const Case& c : cases)
    EXPECT_EQ(DestinationOnSource(source, c.folder), c.refused) << c.what << " (" << c.folder << ") for " << source;
}

// An ext4 card image mounted through a loop device, reached directly, through a folder not made yet,
// a bind mount and a symbolic link; the scanned source is the image file or the loop device.
TEST(DestinationGuardTest, EveryPathOntoAMountedImageIsRefused) {
  if (!test::CanUseLoopDevices() || !test::HaveTool("mkfs.ext4")) GTEST_SKIP() << "needs root, loop devices, mkfs.ext4";
  test::TempDir dir;
  const std::string card = dir / "card.img", other = dir / "other.img";
  std::string out;
  ASSERT_EQ(test::Run("truncate -s 16M " + card + " && mkfs.ext4 -q " + card + " && truncate -s 16M " + other +
                          " && mkfs.ext4 -q " + other,
                      &out),
            0)
      << out;
  test::LoopDevice loop(card, false, 0, false);
  test::LoopDevice otherLoop(other, false, 0, false);
  ASSERT_TRUE(loop.Ok() && otherLoop.Ok());
  Mounts mounts;
  const std::string mounted = dir / "mounted", bound = dir / "bound", scratch = dir / "scratch",
                    elsewhere = dir / "elsewhere";
  ASSERT_TRUE(mounts.Mount("mount " + loop.Device() + " " + mounted, mounted));
  fs::create_directories(mounted + "/DCIM");
  ASSERT_TRUE(mounts.Mount("mount --bind " + mounted + "/DCIM " + bound, bound));
  // An unrelated tmpfs holds the symbolic links and a folder that must stay accepted.
  ASSERT_TRUE(mounts.Mount("mount -t tmpfs -o size=1M tmpfs " + scratch, scratch));
  ASSERT_TRUE(mounts.Mount("mount " + otherLoop.Device() + " " + elsewhere, elsewhere));
  fs::create_directory_symlink(mounted + "/DCIM", scratch + "/link");
  fs::create_directory_symlink(bound, scratch + "/link-to-bind");
  fs::create_directories(scratch + "/safe");

  const std::vector<Case> cases = {
      {"the mount of the card", mounted, true},
      {"a folder on it not made yet", mounted + "/recovered/photos", true},
      {"a bind mount of a folder on it", bound, true},
      {"a symbolic link into it", scratch + "/link", true},
      {"a folder below a symbolic link to the bind mount", scratch + "/link-to-bind/new", true},
      {"a path with .. that ends on it", scratch + "/safe/../link/x", true},
      {"an unrelated tmpfs folder", scratch + "/safe", false},
      {"another card image's mount", elsewhere, false},
      {"the folder that holds the image file", dir.Path(), false},
      {"a new folder beside the image file", dir / "out", false},
  };
  Check(card, cases);
  Check(loop.Device(), cases);
}

// A partitioned card: a mount of either partition is on the card, whether the image, the whole loop
// device or the other partition was scanned.
TEST(DestinationGuardTest, APartitionOfTheScannedDiskIsRefused) {
  if (!test::CanUseLoopDevices() || !test::HaveTool("sfdisk") || !test::HaveTool("mkfs.ext4"))
    GTEST_SKIP() << "needs root, loop devices, sfdisk and mkfs.ext4";
  test::TempDir dir;
  const std::string card = dir / "card.img";
  std::string out;
  ASSERT_EQ(test::Run("truncate -s 40M " + card +
                          " && printf 'label: dos\\nstart=2048, size=16384, type=83\\nstart=20480, size=40960, "
                          "type=83\\n' | sfdisk -q " + card,
                      &out),
            0)
      << out;
  test::LoopDevice loop(card, true, 0, false);
  ASSERT_TRUE(loop.Ok());
  ASSERT_TRUE(fs::exists(loop.Device() + "p2"));
  ASSERT_EQ(test::Run("mkfs.ext4 -q " + loop.Device() + "p2", &out), 0) << out;
  Mounts mounts;
  const std::string second = dir / "second";
  ASSERT_TRUE(mounts.Mount("mount " + loop.Device() + "p2 " + second, second));
  const std::vector<Case> cases = {{"the second partition's mount", second + "/out", true},
                                   {"beside the image", dir / "out", false}};
  for (const std::string& source : {card, loop.Device(), loop.Device() + "p1", loop.Device() + "p2"})
    Check(source, cases);
}

// FUSE file systems mount the image file itself, without a block device of their own.
TEST(DestinationGuardTest, AFuseMountOfTheScannedImageIsRefused) {
  if (!test::CanUseLoopDevices() || !fs::exists("/dev/fuse")) GTEST_SKIP() << "needs root and FUSE";
  struct Tool {
    const char* name;
    const char* make;   // makes the file system in the image, whose path is appended
    const char* mount;  // mounts it: what it reads and the mount point appended
    bool blockDevice;   // mounts a block device only (exfat-fuse run by root): a loop device over the image
  };
  const Tool tools[] = {{"ntfs-3g", "mkntfs -q -F -f", "ntfs-3g", false},
                        {"mount.exfat-fuse", "mkfs.exfat", "mount.exfat-fuse", true}};
  int ran = 0;
  for (const Tool& tool : tools) {
    if (!test::HaveTool(tool.name)) continue;
    ++ran;
    test::TempDir dir;
    const std::string card = dir / "card.img", other = dir / "other.img";
    std::string out;
    ASSERT_EQ(test::Run("truncate -s 16M " + card + " && " + tool.make + " " + card +
                            " >/dev/null 2>&1 && truncate -s 16M " + other,
                        &out),
              0)
        << tool.name << ": " << out;
    std::unique_ptr<test::LoopDevice> device;
    if (tool.blockDevice) {
      device = std::make_unique<test::LoopDevice>(card, false, 0, false);
      ASSERT_TRUE(device->Ok());
    }
    Mounts mounts;
    const std::string mounted = dir / "mounted", bound = dir / "bound";
    ASSERT_TRUE(mounts.Mount(std::string(tool.mount) + " " + (device ? device->Device() : card) + " " + mounted, mounted));
    fs::create_directories(mounted + "/DCIM");
    ASSERT_TRUE(mounts.Mount("mount --bind " + mounted + "/DCIM " + bound, bound));
    fs::create_directory_symlink(mounted, dir / "link");
    const std::vector<Case> cases = {{"the FUSE mount", mounted, true},
                                     {"a new folder on it", mounted + "/DCIM/new", true},
                                     {"a bind mount of it", bound, true},
                                     {"a symbolic link to it", dir / "link", true},
                                     {"beside the image", dir / "out", false}};
    SCOPED_TRACE(tool.name);
    Check(card, cases);
    // A loop device over the same image is the same card.
    test::LoopDevice loop(card);
    ASSERT_TRUE(loop.Ok());
    Check(loop.Device(), cases);
    // Another image is not.
    EXPECT_FALSE(DestinationOnSource(other, mounted));
  }
  if (ran == 0) GTEST_SKIP() << "needs ntfs-3g or exfat-fuse";
}

// A device built on the card (device-mapper, md) lists the card's partition among its slaves. The
// machine may have no device-mapper, so sysfs is a small copy: the scanned partition sdx1 (250:1) of
// sdx (250:0), and a "dm-0" under the destination's tmpfs built on sdx2 or on another disk.
TEST(DestinationGuardTest, ADeviceBuiltOnTheScannedDiskIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
  for (bool onCard : {true, false}) {
    test::TempDir dir;
    Mounts mounts;
    const std::string dest = dir / "dest";
    ASSERT_TRUE(mounts.Mount("mount -t tmpfs -o size=1M tmpfs " + dest, dest));
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    const std::string sys = dir / "sys";
    auto device = [&](const std::string& path, const std::string& number, bool partition) {
      fs::create_directories(sys + "/devices/" + path);
      std::ofstream(sys + "/devices/" + path + "/dev") << number << "\n";
      if (partition) std::ofstream(sys + "/devices/" + path + "/partition") << "1\n";
      fs::create_directories(sys + "/dev/block");
      fs::create_directory_symlink("../../devices/" + path, sys + "/dev/block/" + number);
    };
    device("sdx", "250:0", false);
    device("sdx/sdx1", "250:1", true);
    device("sdx/sdx2", "250:2", true);
    device("sdy", "251:0", false);
    device("sdy/sdy1", "251:1", true);
    const std::string dm = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    device("dm-0", dm, false);
    fs::create_directories(sys + "/devices/dm-0/slaves");
    fs::create_directory_symlink(onCard ? "../../sdx/sdx2" : "../../sdy/sdy1", sys + "/devices/dm-0/slaves/slave");
    const std::string node = dir / "sdx1";
    ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, makedev(250, 1)), 0);
    ::setenv("TALLOWMERE_SYSFS", sys.c_str(), 1);
    EXPECT_EQ(DestinationOnSource(node, dest + "/out"), onCard) << (onCard ? "built on sdx2" : "built on sdy1");
    ::unsetenv("TALLOWMERE_SYSFS");
  }
}

}  // namespace
}  // namespace tallow
