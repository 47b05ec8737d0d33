#include "jobs/destination_guard.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "disk/drive_numbers.h"

namespace tallow {

namespace {

namespace fs = std::filesystem;

// Devices built on devices, files on loop devices and FUSE mounts of files can be chained; a chain
// longer than this is not followed (and a loop in it cannot hang the check).
constexpr int kMaxDepth = 8;

using FileId = std::pair<dev_t, ino_t>;

std::string SysfsOf(dev_t dev) {
  return SysfsRoot() + "/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

std::optional<dev_t> ReadDevFile(const std::string& path) {
  std::ifstream in(path);
  unsigned maj = 0, min = 0;
  char colon = 0;
  if (in >> maj >> colon >> min && colon == ':') return makedev(maj, min);
  return std::nullopt;
}

// The whole disk of a block device: the device itself unless it is a partition.
dev_t DiskOf(dev_t dev) {
  const std::string base = SysfsOf(dev);
  std::error_code ec;
  if (!fs::exists(base + "/partition", ec)) return dev;
  return ReadDevFile(base + "/../dev").value_or(dev);
}

// The devices a device-mapper, md or similar device is built on (sysfs "slaves").
std::vector<dev_t> SlavesOf(dev_t disk) {
  std::vector<dev_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(SysfsOf(disk) + "/slaves", ec))
    if (auto dev = ReadDevFile(entry.path().string() + "/dev")) out.push_back(*dev);
  return out;
}

// What a loop device reads: the backing file's identity and its path as sysfs names it.
struct LoopBacking {
  std::optional<FileId> id;
  std::string path;
};

std::optional<LoopBacking> BackingOf(dev_t disk) {
  const std::string base = SysfsOf(disk);
  std::ifstream in(base + "/loop/backing_file");
  if (!in) return std::nullopt;
  LoopBacking backing;
  std::getline(in, backing.path);
  // The device's own answer is exact even when the file was renamed or deleted since it was attached;
  // it needs the device node to be readable, sysfs's path does not.
  std::error_code ec;
  const std::string node = DevfsRoot() + "/" + fs::canonical(base, ec).filename().string();
  if (!ec) {
    int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      loop_info64 info{};
      if (::ioctl(fd, LOOP_GET_STATUS64, &info) == 0)
        backing.id = FileId{static_cast<dev_t>(info.lo_device), static_cast<ino_t>(info.lo_inode)};
      ::close(fd);
    }
  }
  struct stat st {};
  if (!backing.id && ::stat(backing.path.c_str(), &st) == 0) backing.id = FileId{st.st_dev, st.st_ino};
  return backing;
}

// /proc/self/mountinfo escapes blanks, tabs, newlines and backslashes as octal.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct MountLine {
  uint64_t id = 0;
  dev_t dev = 0;
  std::string source;
};

std::vector<MountLine> ReadMounts() {
  std::vector<MountLine> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    MountLine m;
    uint64_t parent = 0;
    std::string majmin, field;
    if (!(fields >> m.id >> parent >> majmin)) continue;
    unsigned maj = 0, min = 0;
    if (std::sscanf(majmin.c_str(), "%u:%u", &maj, &min) != 2) continue;
    m.dev = makedev(maj, min);
    // Root, mount point, options and optional fields up to "-", then the type and the source.
    while (fields >> field && field != "-") {
    }
    std::string type;
    if (!(fields >> type >> m.source)) continue;
    m.source = Unescape(m.source);
    mounts.push_back(std::move(m));
  }
  return mounts;
}

// The mount a path lies in, by the kernel's mount id; 0 when the kernel does not say.
uint64_t MountIdOf(const std::string& path) {
#ifdef STATX_MNT_ID
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &stx) == 0 && (stx.stx_mask & STATX_MNT_ID)) return stx.stx_mnt_id;
#else
  (void)path;
#endif
  return 0;
}

class SourceGuard {
 public:
  explicit SourceGuard(const std::string& sourcePath) {
    struct stat st {};
    if (::stat(sourcePath.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) files_.insert({st.st_dev, st.st_ino});
    else if (S_ISBLK(st.st_mode)) AddBlock(st.st_rdev, 0);
  }

  bool Empty() const { return disks_.empty() && files_.empty(); }

  bool PathOnSource(const std::string& path, int depth) {
    if (depth > kMaxDepth) return false;
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) p = fs::absolute(path, ec);
    // Not there yet: judge by the nearest folder that exists.
    struct stat st {};
    while (::stat(p.c_str(), &st) != 0) {
      if (!p.has_parent_path() || p == p.parent_path()) return false;
      p = p.parent_path();
    }
    if (S_ISREG(st.st_mode) && files_.count({st.st_dev, st.st_ino})) return true;
    if (S_ISBLK(st.st_mode) && BlockOnSource(st.st_rdev, depth + 1)) return true;
    if (BlockOnSource(st.st_dev, depth + 1)) return true;
    // A file system without a block device of its own (FUSE, or a btrfs subvolume) names where it
    // comes from in the mount's source.
    const uint64_t mountId = MountIdOf(p.string());
    for (const MountLine& m : Mounts()) {
      if (m.id != mountId && m.dev != st.st_dev) continue;
      if (m.dev != st.st_dev && BlockOnSource(m.dev, depth + 1)) return true;
      if (MountSourceOnSource(m.source, depth + 1)) return true;
    }
    return false;
  }

 private:
  void AddBlock(dev_t dev, int depth) {
    if (depth > kMaxDepth) return;
    const dev_t disk = DiskOf(dev);
    disks_.insert(dev);
    if (!seen_.insert(disk).second) return;
    disks_.insert(disk);
    for (dev_t slave : SlavesOf(disk)) AddBlock(slave, depth + 1);
    if (auto backing = BackingOf(disk)) {
      if (backing->id) files_.insert(*backing->id);
      struct stat st {};
      if (::stat(backing->path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) AddBlock(st.st_rdev, depth + 1);
    }
  }

  // Whether a block device is the scanned disk, a partition of it, or built on it or on the image.
  bool BlockOnSource(dev_t dev, int depth) {
    if (depth > kMaxDepth) return false;
    const dev_t disk = DiskOf(dev);
    if (disks_.count(dev) || disks_.count(disk)) return true;
    for (dev_t slave : SlavesOf(disk))
      if (BlockOnSource(slave, depth + 1)) return true;
    if (auto backing = BackingOf(disk)) {
      if (backing->id && (files_.count(*backing->id) || BlockOnSource(backing->id->first, depth + 1))) return true;
      if (!backing->path.empty() && backing->path.front() == '/' && PathOnSource(backing->path, depth + 1)) return true;
    }
    return false;
  }

  bool MountSourceOnSource(const std::string& source, int depth) {
    // "tmpfs", "server:/share", "none": no file behind the mount.
    if (source.empty() || source.front() != '/') return false;
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return false;
    if (S_ISBLK(st.st_mode)) return BlockOnSource(st.st_rdev, depth);
    // An image file served by FUSE: the scanned image itself, or an image stored on the source.
    if (S_ISREG(st.st_mode)) return files_.count({st.st_dev, st.st_ino}) || PathOnSource(source, depth);
    return false;
  }

  const std::vector<MountLine>& Mounts() {
    if (!mounts_) mounts_ = ReadMounts();
    return *mounts_;
  }

  std::set<dev_t> disks_;  // the scanned disk, its partitions and what it is built on
  std::set<FileId> files_;  // the scanned image, or the backing file of a scanned loop device
  std::set<dev_t> seen_;    // disks whose slaves and backing file were added
  std::optional<std::vector<MountLine>> mounts_;
};

}  // namespace

bool DestinationOnSource(const std::string& sourcePath, const std::string& folder) {
  SourceGuard guard(sourcePath);
  return !guard.Empty() && guard.PathOnSource(folder, 0);
}

}  // namespace tallow
