/*
 * Lists the volumes of every present disk from sysfs, the mount table, libblkid and the MBR, then
 * adds records for unused stretches of each disk. Enumerate clears disks_ (disk number to records
 * sorted by first sector), present_ and the NextEntry cursor, so it must run before NextEntry or
 * GetAllEntries. AddGapsAndDisks then inserts gap records, or one whole-disk record for a disk
 * with no volume, and Enumerate numbers every entry in list order. FindRemovedEntries
 * re-enumerates and reports earlier records that no longer match. The free functions resolve a
 * block device to its disk and range, read a disk's size and judge whether a disk is removable.
 * Sysfs start and size values are treated as 512-byte units and converted to logical sectors.
 */
#include "disk/disk_enumerator.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "disk/drive_numbers.h"
#include "platform/byte_order.h"
#include "platform/file_io.h"

namespace tallow {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kDefaultCylinder = 16065;  // 255 heads x 63 sectors
// The start of the gap search when the disk's geometry cannot be read.
constexpr uint64_t kDefaultStart = 63;

// An unreadable file leaves the line empty.
std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A missing file gives 0; strtoull stops at the first non-digit, so trailing text is ignored and
// non-numeric text gives 0.
uint64_t ReadNumber(const std::string& path) {
  std::string line = ReadLine(path);
  return line.empty() ? 0 : std::strtoull(line.c_str(), nullptr, 10);
}

// A non-empty TALLOWMERE_MOUNTINFO overrides the kernel's table.
std::string MountinfoPath() {
  const char* path = std::getenv("TALLOWMERE_MOUNTINFO");
  return path && *path ? path : "/proc/self/mountinfo";
}

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Three digits must follow the backslash: "\040" becomes 0*64 + 4*8 + 0 = 32, a blank; a
    // shorter or non-numeric sequence is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1])) && std::isdigit(static_cast<unsigned char>(field[i + 2])) &&
        std::isdigit(static_cast<unsigned char>(field[i + 3]))) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      // Skips the three digits; the loop's increment then moves past the last one.
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// What libblkid says about a device or image: file-system type, version and label, and the
// partition's table type when it can tell.
struct ProbeResult {
  std::string type, version, label, partEntryType;
};

// Returns empty strings when the node cannot be opened or probing fails; the values are copied
// into strings before the probe is freed.
ProbeResult Probe(const std::string& path) {
  ProbeResult result;
  blkid_probe pr = blkid_new_probe_from_filename(path.c_str());  // opens the node read-only
  if (!pr) return result;
  blkid_probe_enable_superblocks(pr, 1);
  blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_VERSION);
  blkid_probe_enable_partitions(pr, 1);
  blkid_probe_set_partitions_flags(pr, BLKID_PARTS_ENTRY_DETAILS);
  if (blkid_do_safeprobe(pr) == 0) {
    const char* value = nullptr;
    if (blkid_probe_lookup_value(pr, "TYPE", &value, nullptr) == 0) result.type = value;
    if (blkid_probe_lookup_value(pr, "VERSION", &value, nullptr) == 0) result.version = value;
    if (blkid_probe_lookup_value(pr, "LABEL", &value, nullptr) == 0) result.label = value;
    if (blkid_probe_lookup_value(pr, "PART_ENTRY_TYPE", &value, nullptr) == 0) result.partEntryType = value;
  }
  blkid_free_probe(pr);
  return result;
}

// The type byte of the primary MBR entry that starts at firstLba, 0 when there is none.
uint8_t MbrTypeAt(const std::string& diskPath, uint64_t firstLba) {
  UniqueFd fd = OpenReadOnly(diskPath);
  if (!fd) return 0;
  uint8_t sector[512];
  size_t done = 0;
  // An error or short read gives 0, so the caller falls back to libblkid.
  if (ReadAt(fd.Get(), 0, sizeof sector, sector, &done) != 0 || done != sizeof sector) return 0;
  return MbrPartitionType(sector, firstLba);
}

// Partitions of these types are left out of the list entirely.
bool IsExtendedContainer(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Sets partitionType only for NTFS and the FAT variants; exFAT and unrecognised types keep the
// table's type. vfat counts as FAT32 only when its version says so.
void DescribeFileSystem(const ProbeResult& probe, PartitionRecord& record) {
  record.volumeLabel = probe.label;
  if (probe.type == "ntfs") {
    record.fileSystemName = "NTFS";
    record.partitionType = 7;
  } else if (probe.type == "vfat" && probe.version == "FAT32") {
    record.fileSystemName = "FAT32";
    record.partitionType = 11;
  } else if (probe.type == "vfat" || probe.type == "msdos") {
    record.fileSystemName = "FAT";
    record.partitionType = 6;
  } else if (probe.type == "exfat") {
    record.fileSystemName = "exFAT";
  } else {
    record.fileSystemName = probe.type;
  }
}

// Total and free bytes of a mounted volume; the partition's length and 0 free otherwise.
void FillSizes(PartitionRecord& record) {
  uint64_t lengthBytes = record.length * record.sectorSize;
  struct statvfs vfs {};
  // Only a mounted volume is asked; f_bavail counts the blocks available to unprivileged users.
  if (!record.mountPoint.empty() && ::statvfs(record.mountPoint.c_str(), &vfs) == 0) {
    record.totalBytes = uint64_t{vfs.f_blocks} * vfs.f_frsize;
    record.freeBytes = uint64_t{vfs.f_bavail} * vfs.f_frsize;
  } else {
    record.totalBytes = lengthBytes;
    record.freeBytes = 0;
  }
  // Clamped at 0 in case free exceeds total.
  record.usedBytes = record.totalBytes >= record.freeBytes ? record.totalBytes - record.freeBytes : 0;
}

// The gap covers sectors first up to but not including end, all free: first 63 and end 2,048 give
// 1,985 sectors.
PartitionRecord GapRecord(const PartitionRecord& disk, uint64_t first, uint64_t end) {
  PartitionRecord gap;
  gap.diskNumber = disk.diskNumber;
  gap.sectorSize = disk.sectorSize;
  gap.firstSector = first;
  gap.length = end - first;
  gap.totalBytes = gap.freeBytes = gap.length * gap.sectorSize;
  gap.deviceName = disk.deviceName;
  gap.rootPath = disk.rootPath;
  return gap;
}

}  // namespace

// Walks the four 16-byte entries from byte 446, with the type at +4 and the start LBA at +8; the
// first nonzero-type entry starting at firstLba wins, and a missing 55 AA signature gives 0.
uint8_t MbrPartitionType(std::span<const uint8_t> mbr, uint64_t firstLba) {
  if (Load8(mbr, 510) != 0x55 || Load8(mbr, 511) != 0xAA) return 0;
  for (size_t entry = 446; entry < 510; entry += 16)
    if (Load8(mbr, entry + 4) != 0 && LoadLE32(mbr, entry + 8) == firstLba) return Load8(mbr, entry + 4);
  return 0;
}

// Keyed by the "major:minor" field, which matches the format of each sysfs "dev" file.
std::map<std::string, std::string> ReadMountPoints(const std::string& mountinfoPath) {
  std::map<std::string, std::string> points;
  std::ifstream in(mountinfoPath);
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options ...
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    // Lines with fewer than five fields are skipped.
    if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
    points.emplace(device, UnescapeMountField(mountPoint));  // the first mount of a device wins
  }
  return points;
}

// Returns 0 when sysfs has no block directory, leaving the lists empty, and 1 otherwise.
int32_t DiskEnumerator::Enumerate() {
  disks_.clear();
  present_.clear();
  currentDisk_ = 0;
  currentEntry_ = 0;
  std::error_code ec;
  if (!fs::is_directory(SysfsRoot() + "/block", ec)) return 0;
  DriveNumbers& numbers = DriveNumbers::Instance();
  numbers.Refresh();
  auto mounts = ReadMountPoints(MountinfoPath());
  for (int number : numbers.Present()) {
    auto name = numbers.NameOf(number);
    if (!name) continue;
    present_.push_back(number);
    std::string sysDisk = SysfsRoot() + "/block/" + *name;
    uint32_t sectorSize = static_cast<uint32_t>(ReadNumber(sysDisk + "/queue/logical_block_size"));
    // A missing or malformed logical block size falls back to 512.
    if (sectorSize < 512 || sectorSize % 512 != 0) sectorSize = 512;
    std::string diskPath = DevfsRoot() + "/" + *name;

    std::vector<fs::path> partitions;
    // A partition is a subdirectory of the disk that holds a "partition" file.
    for (const auto& entry : fs::directory_iterator(sysDisk, ec))
      if (fs::exists(entry.path() / "partition", ec)) partitions.push_back(entry.path());
    auto& records = disks_[number];
    for (const fs::path& part : partitions) {
      PartitionRecord r;
      r.diskNumber = number;
      r.sectorSize = sectorSize;
      r.deviceName = part.filename().string();
      r.rootPath = DevfsRoot() + "/" + r.deviceName;
      r.partitionNumber = static_cast<int32_t>(ReadNumber(part.string() + "/partition"));
      uint64_t start512 = ReadNumber(part.string() + "/start");
      // Converts 512-byte units to logical sectors: a start of 2,048 on 4,096-byte sectors becomes
      // 256.
      r.firstSector = start512 * 512 / sectorSize;
      r.length = ReadNumber(part.string() + "/size") * 512 / sectorSize;
      // The MBR type comes first; the libblkid entry type is used only when it is a short hex
      // string such as "0x83", so a longer GUID-style type is ignored.
      uint8_t tableType = MbrTypeAt(diskPath, r.firstSector);
      ProbeResult probe = Probe(r.rootPath);
      if (tableType == 0 && probe.partEntryType.size() <= 4 && probe.partEntryType.starts_with("0x"))
        tableType = static_cast<uint8_t>(std::strtoul(probe.partEntryType.c_str(), nullptr, 16));
      if (IsExtendedContainer(tableType)) continue;
      r.partitionType = tableType != 0 ? tableType : 0xEE;  // a GPT or unreadable entry is still a volume
      DescribeFileSystem(probe, r);
      // Sysfs "dev" holds "major:minor", the key of the mount map.
      auto mount = mounts.find(ReadLine(part.string() + "/dev"));
      if (mount != mounts.end()) r.mountPoint = mount->second;
      FillSizes(r);
      records.push_back(std::move(r));
    }
    // A whole-disk volume is recorded only when libblkid finds a file system on it.
    if (partitions.empty()) {
      // A file system written straight onto the disk (no partition table) is one volume.
      ProbeResult probe = Probe(diskPath);
      if (!probe.type.empty()) {
        PartitionRecord r;
        r.diskNumber = number;
        r.sectorSize = sectorSize;
        r.deviceName = *name;
        r.rootPath = diskPath;
        r.length = ReadNumber(sysDisk + "/size") * 512 / sectorSize;
        // Stays 0x83 unless DescribeFileSystem sets an NTFS or FAT type.
        r.partitionType = 0x83;
        DescribeFileSystem(probe, r);
        auto mount = mounts.find(ReadLine(sysDisk + "/dev"));
        if (mount != mounts.end()) r.mountPoint = mount->second;
        FillSizes(r);
        records.push_back(std::move(r));
      }
    }
    // The sort is stable, so records with the same start keep sysfs directory order.
    std::stable_sort(records.begin(), records.end(),
                     [](const PartitionRecord& a, const PartitionRecord& b) { return a.firstSector < b.firstSector; });
  }
  AddGapsAndDisks();
  // Linux volumes have no letters: every entry takes its running number in list order.
  uint16_t counter = 1;
  // Disks come in ascending number, and records in start order with gaps included: two entries on
  // disk 0 get 1 and 2, and disk 1's first entry gets 3.
  for (auto& [number, records] : disks_)
    for (PartitionRecord& r : records) r.volumeTag = counter++;
  return 1;
}

void DiskEnumerator::AddGapsAndDisks() {
  DriveNumbers& numbers = DriveNumbers::Instance();
  for (int32_t number : present_) {
    auto name = numbers.NameOf(number);
    // present_ holds only numbers that had a name during Enumerate.
    std::string sysDisk = SysfsRoot() + "/block/" + *name;
    PartitionRecord disk;
    disk.diskNumber = number;
    disk.deviceName = *name;
    disk.rootPath = DevfsRoot() + "/" + *name;
    uint32_t sectorSize = static_cast<uint32_t>(ReadNumber(sysDisk + "/queue/logical_block_size"));
    disk.sectorSize = sectorSize >= 512 && sectorSize % 512 == 0 ? sectorSize : 512;
    uint64_t total = ReadNumber(sysDisk + "/size") * 512 / disk.sectorSize;
    auto& records = disks_[number];
    if (records.empty()) {
      // A disk without a volume is listed whole.
      if (total > 0) records.push_back(GapRecord(disk, 0, total));
      continue;
    }
    uint64_t cylinder = kDefaultCylinder;
    uint64_t position = kDefaultStart;
    if (UniqueFd fd = OpenReadOnly(disk.rootPath)) {
      hd_geometry geo{};
      // The cylinder is heads times sectors per track, and the search starts after the first
      // track: 255 heads and 63 sectors give 16,065 and 63.
      if (::ioctl(fd.Get(), HDIO_GETGEO, &geo) == 0 && geo.heads != 0 && geo.sectors != 0) {
        cylinder = uint64_t{geo.heads} * geo.sectors;
        position = geo.sectors;
      }
    }
    std::vector<PartitionRecord> gaps;
    for (const PartitionRecord& r : records) {
      // A gap is recorded only when it is longer than one cylinder: from 63 to a partition at
      // 2,048 is 1,985 sectors, so no gap is added.
      if (r.firstSector > position && r.firstSector - position > cylinder)
        gaps.push_back(GapRecord(disk, position, r.firstSector));
      // Taking the max keeps overlapping or nested records from moving the position backwards.
      position = std::max(position, r.firstSector + r.length);
    }
    if (total > position && total - position > cylinder) gaps.push_back(GapRecord(disk, position, total));
    records.insert(records.end(), gaps.begin(), gaps.end());
    // Re-sorted so that gaps sit between the volumes around them.
    std::stable_sort(records.begin(), records.end(),
                     [](const PartitionRecord& a, const PartitionRecord& b) { return a.firstSector < b.firstSector; });
  }
}

// lower_bound resumes at currentDisk_, or at the next higher disk if that one is gone; exhausted
// disks are skipped with the index reset. The record is copied out, and 0 means the end.
int32_t DiskEnumerator::NextEntry(PartitionRecord* record) {
  auto it = disks_.lower_bound(currentDisk_);
  while (it != disks_.end() && currentEntry_ >= it->second.size()) {
    ++it;
    currentEntry_ = 0;
  }
  if (it == disks_.end()) return 0;
  currentDisk_ = it->first;
  *record = it->second[currentEntry_++];
  return 1;
}

// Flattened in disk-number order, then by first sector.
void DiskEnumerator::GetAllEntries(std::vector<PartitionRecord>& out) const {
  out.clear();
  for (const auto& [number, records] : disks_) out.insert(out.end(), records.begin(), records.end());
}

// Re-enumerating resets the NextEntry cursor. A match needs only the same disk and first sector,
// so a resized partition counts as still present; out is appended to, not cleared.
void DiskEnumerator::FindRemovedEntries(const std::vector<PartitionRecord>& previous,
                                        std::vector<PartitionRecord>& out) {
  Enumerate();
  std::vector<PartitionRecord> now;
  GetAllEntries(now);
  for (const PartitionRecord& old : previous) {
    bool still = std::any_of(now.begin(), now.end(), [&](const PartitionRecord& r) {
      return r.diskNumber == old.diskNumber && r.firstSector == old.firstSector;
    });
    if (!still) out.push_back(old);
  }
}

// Refreshes the drive numbers first. A disk counts as removable when sysfs flags it, when it is a
// loop device with a backing file, or when its sysfs path passes through a USB or MMC node.
bool IsRemovableDisk(int32_t diskNumber) {
  DriveNumbers& numbers = DriveNumbers::Instance();
  numbers.Refresh();
  auto present = numbers.Present();
  if (std::find(present.begin(), present.end(), diskNumber) == present.end()) return false;
  auto name = numbers.NameOf(diskNumber);
  std::string sysDisk = SysfsRoot() + "/block/" + *name;
  if (ReadLine(sysDisk + "/removable") == "1") return true;
  if (name->starts_with("loop")) return !ReadLine(sysDisk + "/loop/backing_file").empty();
  std::error_code ec;
  std::string real = fs::canonical(sysDisk, ec).string();
  // If canonical fails, the link's own target is used instead.
  if (ec) real = fs::read_symlink(sysDisk, ec).string();
  return real.find("/usb") != std::string::npos || real.find("/mmc") != std::string::npos;
}

// Does not refresh the drive numbers; an unknown disk gives 0.
uint64_t DiskSizeBytes(int32_t diskNumber) {
  auto name = DriveNumbers::Instance().NameOf(diskNumber);
  return name ? ReadNumber(SysfsRoot() + "/block/" + *name + "/size") * 512 : 0;
}

// Only block devices are accepted. The device's major:minor link in sysfs leads to its node, and a
// partition's parent node is its disk.
std::optional<BlockSource> ResolveBlockSource(const std::string& devicePath) {
  struct stat st {};
  if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  std::string link = SysfsRoot() + "/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                     std::to_string(minor(st.st_rdev));
  std::error_code ec;
  fs::path real = fs::canonical(link, ec);
  if (ec) return std::nullopt;
  BlockSource source;
  bool isPartition = fs::exists(real / "partition", ec);
  source.diskName = (isPartition ? real.parent_path() : real).filename().string();
  std::string sysDisk = SysfsRoot() + "/block/" + source.diskName;
  uint32_t sectorSize = static_cast<uint32_t>(ReadNumber(sysDisk + "/queue/logical_block_size"));
  source.sectorSize = sectorSize >= 512 && sectorSize % 512 == 0 ? sectorSize : 512;
  auto number = DriveNumbers::Instance().NumberOf(source.diskName);
  if (!number) return std::nullopt;
  source.diskNumber = *number;
  // A whole disk starts at 0; a partition at 512-byte start 2,048 on 512-byte sectors starts at
  // 2,048.
  source.firstSector = isPartition ? ReadNumber((real / "start").string()) * 512 / source.sectorSize : 0;
  source.sectorCount = ReadNumber((real / "size").string()) * 512 / source.sectorSize;
  return source;
}

}  // namespace tallow
