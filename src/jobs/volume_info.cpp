/*
 * Names the file system a folder lives on. statfs is asked about the folder or its nearest
 * existing ancestor, and the magic number it reports picks the name. For the FAT magic, the
 * mount's device node is found through sysfs and its first sector is parsed to tell FAT32 from
 * FAT12/16.
 */
#include "jobs/volume_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "fat/fat_structures.h"

namespace tallow {

namespace {

constexpr long kMsdosMagic = 0x4d44;
constexpr long kNtfsMagic = 0x5346544e;   // ntfs3
constexpr long kFuseMagic = 0x65735546;   // ntfs-3g and other FUSE file systems
constexpr long kExt4Magic = 0xEF53;

// The /dev node of a device number, through sysfs ("DEVNAME=sdb1" in its uevent file).
std::string DeviceNode(dev_t device) {
  // The sysfs node is named by major:minor, for example "8:17".
  std::ifstream uevent("/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) +
                       "/uevent");
  std::string line;
  while (std::getline(uevent, line))
    if (line.rfind("DEVNAME=", 0) == 0) return "/dev/" + line.substr(8);
  // A missing uevent file, or one with no DEVNAME line, gives "".
  return {};
}

bool BootSectorSaysFat32(const std::string& node) {
  int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
  // A node that cannot be opened answers false, which the caller reports as "FAT".
  if (fd < 0) return false;
  std::array<uint8_t, 512> sector{};
  ssize_t got = ::pread(fd, sector.data(), sector.size(), 0);
  ::close(fd);
  FatGeometry geometry;
  // A short read, or a sector that does not parse as FAT, also answers false.
  return got == static_cast<ssize_t>(sector.size()) && ParseFatGeometry(sector, 0, &geometry) && geometry.IsFat32();
}

}  // namespace

std::string GetFileSystemName(const std::string& folder) {
  std::filesystem::path p = std::filesystem::absolute(folder);
  struct statfs fs {};
  // The folder may not exist yet: ask the nearest one that does.
  while (::statfs(p.c_str(), &fs) != 0) {
    // Climbing stops at the root, and a root that statfs also fails on gives "".
    if (!p.has_parent_path() || p == p.parent_path()) return {};
    p = p.parent_path();
  }
  switch (fs.f_type) {
    case kMsdosMagic: {
      struct stat st {};
      // Without the mount's device number, FAT12/16 is assumed.
      if (::stat(p.c_str(), &st) != 0) return "FAT";
      std::string node = DeviceNode(st.st_dev);
      return !node.empty() && BootSectorSaysFat32(node) ? "FAT32" : "FAT";
    }
    case kNtfsMagic: return "NTFS";
    case kFuseMagic: return "FUSE";
    case kExt4Magic: return "EXT4";
    default: return "OTHER";
  }
}

}  // namespace tallow
