// The disk list: every disk with the volumes on it, the stretches of unallocated space between and
// after them, and whole disks that carry no volume. Built from sysfs (disks, partitions, sizes),
// /proc/self/mountinfo (mount points), statvfs (total and free bytes of a mounted volume) and
// libblkid (file-system type and label).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tallow {

// One volume, gap or whole disk. Positions are in the disk's logical sectors.
struct PartitionRecord {
  uint16_t volumeTag = 0;       // running number of the entry in the list, from 1
  uint8_t partitionType = 0;    // table type byte; 7 NTFS, 11 FAT32, 6 FAT; 0 for gaps and whole disks
  int32_t diskNumber = -1;      // drive number (DriveNumbers)
  int32_t partitionNumber = 0;  // 0 for gaps, whole disks and a file system on the whole disk
  uint64_t totalBytes = 0;
  uint64_t usedBytes = 0;
  uint64_t freeBytes = 0;
  uint64_t firstSector = 0;
  uint64_t length = 0;
  std::string fileSystemName;   // "NTFS", "FAT32", "FAT", "exFAT", "ext4", ...; empty when unknown
  std::string rootPath;         // the device node ("/dev/sdb1"); for gaps and whole disks the disk's
  std::string volumeLabel;
  std::string deviceName;       // kernel name ("sdb1"; the disk's name for gaps and whole disks)
  std::string mountPoint;       // where the volume is mounted, empty when it is not
  uint32_t sectorSize = 512;    // the disk's logical sector size

  bool IsGapOrWholeDisk() const { return partitionType == 0; }
};

class DiskEnumerator {
 public:
  // Reads the disks again. Returns 1 when /sys/block could be read (even with no disk), else 0.
  int32_t Enumerate();
  // The next record, disk by disk in ascending disk number, within a disk by first sector.
  int32_t NextEntry(PartitionRecord* record);
  void GetAllEntries(std::vector<PartitionRecord>& out) const;
  // Enumerates again and appends every previous record that no new record matches by disk number
  // and first sector.
  void FindRemovedEntries(const std::vector<PartitionRecord>& previous, std::vector<PartitionRecord>& out);

 private:
  void AddDisk(int32_t diskNumber, const std::string& name);
  void AddGapsAndDisks();
  std::map<int32_t, std::vector<PartitionRecord>> disks_;
  std::vector<int32_t> present_;
  int32_t currentDisk_ = 0;
  size_t currentEntry_ = 0;
};

// Whether a disk is removable media: the sysfs removable flag, a path below a USB controller, the
// MMC/SD bus, or a loop device with a backing file (an attached card image).
bool IsRemovableDisk(int32_t diskNumber);

// Size in bytes of a disk as sysfs gives it (0 when the number names no disk).
uint64_t DiskSizeBytes(int32_t diskNumber);

// A block device node resolved to its disk: the drive number, the first sector and the sector count
// of the node on that disk (first 0 for a whole disk).
struct BlockSource {
  int32_t diskNumber = -1;
  uint64_t firstSector = 0;
  uint64_t sectorCount = 0;
  uint32_t sectorSize = 512;
  std::string diskName;
};
std::optional<BlockSource> ResolveBlockSource(const std::string& devicePath);

// The type byte of the primary entry of an MBR (the disk's first sector) that starts at firstLba;
// 0 when the sector has no boot mark or no such entry.
uint8_t MbrPartitionType(std::span<const uint8_t> mbr, uint64_t firstLba);

// Parsed lines of a mountinfo file: device number "major:minor" -> first mount point.
std::map<std::string, std::string> ReadMountPoints(const std::string& mountinfoPath);

}  // namespace tallow
