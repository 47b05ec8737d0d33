// exFAT on-disk structures as the exFAT engines read them: the boot sector and the geometry derived
// from it, the FAT, the allocation bitmap with its free-range query, and the directory entry sets
// (file entry, stream extension, name entries) with their checksum, names and time stamps. Every
// reader takes the bytes it is given and never looks outside them, whatever they hold.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tallow {

struct SectorDevice;

inline constexpr size_t kExfatEntrySize = 32;

// Entry type bytes. Bit 0x80 is the in-use bit; deleting an entry set clears it in every entry.
inline constexpr uint8_t kExfatInUse = 0x80;
inline constexpr uint8_t kExfatTypeEnd = 0x00;
inline constexpr uint8_t kExfatTypeBitmap = 0x81;
inline constexpr uint8_t kExfatTypeUpcase = 0x82;
inline constexpr uint8_t kExfatTypeLabel = 0x83;
inline constexpr uint8_t kExfatTypeFile = 0x85;
inline constexpr uint8_t kExfatTypeStream = 0xC0;
inline constexpr uint8_t kExfatTypeName = 0xC1;

inline constexpr uint16_t kExfatAttrDirectory = 0x10;
// Stream extension flags: the file has clusters, and they are contiguous (the FAT is not used).
inline constexpr uint8_t kExfatAllocationPossible = 0x01;
inline constexpr uint8_t kExfatNoFatChain = 0x02;

// FAT entry values.
inline constexpr uint32_t kExfatFree = 0;
inline constexpr uint32_t kExfatBadCluster = 0xFFFFFFF7;
inline constexpr uint32_t kExfatEndOfChain = 0xFFFFFFFF;

// Boot sector fields.
struct ExfatBootOffsets {
  static constexpr size_t kFsName = 3;               // 8: "EXFAT   "
  static constexpr size_t kVolumeLength = 72;        // 8: sectors
  static constexpr size_t kFatOffset = 80;           // 4: sectors from the volume start
  static constexpr size_t kFatLength = 84;           // 4: sectors
  static constexpr size_t kClusterHeapOffset = 88;   // 4: sectors from the volume start
  static constexpr size_t kClusterCount = 92;        // 4
  static constexpr size_t kRootCluster = 96;         // 4
  static constexpr size_t kSerialNumber = 100;       // 4
  static constexpr size_t kBytesPerSectorShift = 108;   // 1: 9..12
  static constexpr size_t kSectorsPerClusterShift = 109; // 1: cluster at most 32 MiB
  static constexpr size_t kNumberOfFats = 110;       // 1: 1 or 2
};

struct ExfatGeometry {
  uint64_t volumeStart = 0;  // absolute, in the volume's own sectors
  uint32_t sectorSize = 512;
  uint32_t sectorsPerCluster = 1;
  uint64_t volumeLength = 0;  // sectors, as the boot sector says
  uint32_t fatOffset = 0;
  uint32_t fatLength = 0;
  uint32_t heapOffset = 0;    // first sector of cluster 2, volume-relative
  uint32_t clusterCount = 0;
  uint32_t rootCluster = 0;
  uint32_t serial = 0;

  uint64_t BytesPerCluster() const { return uint64_t{sectorSize} * sectorsPerCluster; }
  // Absolute first sector of cluster n (n >= 2).
  uint64_t ClusterSector(uint32_t n) const {
    return volumeStart + heapOffset + uint64_t{n - 2} * sectorsPerCluster;
  }
  bool IsCluster(uint64_t n) const { return n >= 2 && n - 2 < clusterCount; }
  // The cluster that holds an absolute sector; false for sectors outside the cluster heap.
  bool ClusterOfSector(uint64_t sector, uint32_t* cluster) const;
};

// Decodes the geometry of an exFAT boot sector (IsExfatBoot must hold). why (when given) names the
// field that made it fail.
bool ParseExfatGeometry(std::span<const uint8_t> boot, uint64_t volumeStart, ExfatGeometry* out,
                        std::string* why = nullptr);

// 32-bit exFAT time stamp, its 10 ms increment (0..199) and UTC offset byte -> FILETIME. With a valid
// offset (bit 7) the value is turned into UTC; without one it stays the wall-clock time written.
// False (and 0) for a stamp that names no real date.
bool ExfatTimeToFileTime(uint32_t stamp, uint8_t increment10ms, uint8_t utcOffset, uint64_t* fileTime);

// The entry-set checksum over count entries, skipping bytes 2-3 of the first. The in-use bit of every
// entry counts as set, so that a deleted set checks against the sum written while it was live.
uint16_t ExfatSetChecksum(std::span<const uint8_t> entries, size_t count);

struct ExfatEntrySet {
  size_t entryCount = 0;  // file entry + secondaries
  bool deleted = false;
  bool checksumOk = false;
  uint16_t attributes = 0;
  uint64_t created = 0;   // FILETIME
  uint64_t modified = 0;
  uint64_t accessed = 0;
  uint8_t streamFlags = 0;
  uint32_t firstCluster = 0;
  uint64_t validDataLength = 0;
  uint64_t dataLength = 0;
  std::string name;  // UTF-8

  bool IsDirectory() const { return (attributes & kExfatAttrDirectory) != 0; }
  bool NoFatChain() const { return (streamFlags & kExfatNoFatChain) != 0; }
};

// Decodes the file entry set that starts at offset of dir: a file entry (live 0x85 or deleted 0x05),
// its stream extension and name entries, all live or all deleted. Returns the entries it spans, or 0
// when no plausible set starts there (a set that runs past dir, mixes live and deleted entries, lacks
// its stream or name entries, or has a name with characters no name can hold). A bad checksum does
// not refuse the set: checksumOk tells.
size_t ParseExfatEntrySet(std::span<const uint8_t> dir, size_t offset, ExfatEntrySet* out);

// Whether a sector looks like exFAT directory data: its entries from the start are entry sets,
// bitmap/up-case/label/GUID entries or the tail of a set begun before it, and at least one entry set
// (live or deleted) with a clean checksum starts in it. Slots after an end mark (type 0) must be
// zero. bytes may run on past the sector (sectorBytes; 0: all of bytes is the sector), so that a set
// that starts in the sector and ends after it is checked whole.
bool LooksLikeExfatDirectorySector(std::span<const uint8_t> bytes, size_t sectorBytes = 0);

// The FAT, read on demand one window at a time.
class ExfatFat {
 public:
  void Reset(const SectorDevice* device, const ExfatGeometry& geometry);
  // The entry of cluster n; false when it cannot be read or lies outside the FAT.
  bool Entry(uint32_t n, uint32_t* value);

 private:
  const SectorDevice* device_ = nullptr;
  ExfatGeometry geometry_;
  uint64_t windowFirst_ = 0;  // first entry index held
  std::vector<uint8_t> window_;
};

// The allocation bitmap: bit (n - 2) for cluster n, set when in use.
class ExfatBitmap {
 public:
  // Takes the bitmap's bytes (those past the cluster count are ignored; missing ones read as used).
  void Assign(std::span<const uint8_t> bytes, const ExfatGeometry& geometry);
  bool Empty() const { return clusters_ == 0; }
  bool IsUsed(uint64_t cluster) const;
  // Moves *position (volume-relative sectors) to the first sector of the next free run and sets
  // *count to its length, clipped to volumeSectors. Sectors before the cluster heap are never free,
  // those after the last cluster are. Nothing left: *position = volumeSectors, *count = 0. Always 1.
  int32_t NextFreeRange(uint64_t volumeSectors, uint64_t* position, uint64_t* count) const;

 private:
  uint64_t Find(uint64_t index, bool used) const;
  uint64_t heapOffset_ = 0;
  uint64_t sectorsPerCluster_ = 1;
  uint64_t clusters_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace tallow
