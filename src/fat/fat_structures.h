// FAT12/16/32 on-disk structures as both FAT engines read them: the boot-sector fields and the
// geometry derived from them, FAT entries read through a window of the first FAT, the 32-byte
// directory entry with its time stamps and long-name parts, the plausibility tests for entries and
// directory blocks, and the one-bit-per-cluster allocation map with its free-range query.
//
// Every routine that takes bytes takes them as a span and never reads outside it, whatever they hold:
// a field beyond the span reads as zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk/sector_device.h"

namespace tallow {

// ---- directory entries ----

inline constexpr size_t kFatDirEntrySize = 32;
inline constexpr uint8_t kFatEndMark = 0x00;      // first name byte: no entries follow
inline constexpr uint8_t kFatDeletedMark = 0xE5;  // first name byte of a deleted entry
inline constexpr uint8_t kFatKanjiE5 = 0x05;      // first name byte standing for a real 0xE5

inline constexpr uint8_t kFatAttrReadOnly = 0x01;
inline constexpr uint8_t kFatAttrHidden = 0x02;
inline constexpr uint8_t kFatAttrSystem = 0x04;
inline constexpr uint8_t kFatAttrVolumeLabel = 0x08;
inline constexpr uint8_t kFatAttrDirectory = 0x10;
inline constexpr uint8_t kFatAttrArchive = 0x20;
inline constexpr uint8_t kFatAttrLongName = 0x0F;  // the whole byte, not a bit

// Long-name entries: the order byte's last-part bit, the highest order number (a 255-character name
// takes 20 entries), and the UTF-16 characters each entry holds.
inline constexpr uint8_t kFatLongNameLast = 0x40;
inline constexpr uint32_t kFatMaxLongNameOrder = 20;
inline constexpr size_t kFatLongNameChars = 13;
// Room for an assembled long name, in UTF-16 units.
inline constexpr size_t kFatLongNameCapacity = 260;

// Field offsets of the 32-byte entry.
struct FatDirOffsets {
  static constexpr size_t kName = 0;              // 8, blank-padded base name
  static constexpr size_t kExtension = 8;         // 3, blank-padded
  static constexpr size_t kAttributes = 11;       // 1
  static constexpr size_t kCreatedHundredths = 13;  // 1 (long-name entry: short-name checksum)
  static constexpr size_t kCreatedTime = 14;      // 2
  static constexpr size_t kCreatedDate = 16;      // 2
  static constexpr size_t kAccessedDate = 18;     // 2
  static constexpr size_t kClusterHigh = 20;      // 2, FAT32 only
  static constexpr size_t kWrittenTime = 22;      // 2
  static constexpr size_t kWrittenDate = 24;      // 2
  static constexpr size_t kClusterLow = 26;       // 2
  static constexpr size_t kSize = 28;             // 4
};

// One directory entry decoded; bytes missing from the span read as zero.
struct FatDirEntry {
  std::array<uint8_t, 11> name{};  // base name and extension as stored
  uint8_t attributes = 0;
  uint8_t createdHundredths = 0;
  uint16_t createdTime = 0;
  uint16_t createdDate = 0;
  uint16_t accessedDate = 0;
  uint16_t clusterHigh = 0;
  uint16_t writtenTime = 0;
  uint16_t writtenDate = 0;
  uint16_t clusterLow = 0;
  uint32_t size = 0;

  bool IsEnd() const { return name[0] == kFatEndMark; }
  bool IsDeleted() const { return name[0] == kFatDeletedMark; }
  bool IsLongName() const { return attributes == kFatAttrLongName; }
  bool IsDirectory() const { return !IsLongName() && (attributes & kFatAttrDirectory) != 0; }
  bool IsVolumeLabel() const { return attributes == kFatAttrVolumeLabel; }
  bool HasArchiveBit() const { return !IsLongName() && (attributes & kFatAttrArchive) != 0; }
  uint32_t Cluster() const { return uint32_t{clusterHigh} << 16 | clusterLow; }
  // Long-name entries only: the order number (bit 0x40 marks the last part) and the checksum.
  uint8_t Order() const { return name[0]; }
  uint8_t Checksum() const { return createdHundredths; }
};
FatDirEntry DecodeDirEntry(std::span<const uint8_t> entry);

// Sum over the 11 name bytes, rotating right by one bit before each addition, as long-name entries
// store it (byte 13).
uint8_t ShortNameChecksum(std::span<const uint8_t> name11);

// The 13 UTF-16 units of a long-name entry (offsets 1-10, 14-25, 28-31).
std::array<char16_t, kFatLongNameChars> LongNameChars(std::span<const uint8_t> entry);

// A long name assembled from its entries, which a directory stores last part first: each entry read
// goes in front of those read before it.
class FatLongName {
 public:
  void Clear() { fill_ = kFatLongNameCapacity; checksum_ = 0; }
  bool Empty() const { return fill_ == kFatLongNameCapacity; }
  // Places the entry's 13 characters in front; false when there is no room left (the name would
  // pass 260 units), in which case nothing changes.
  bool Prepend(std::span<const uint8_t> entry);
  uint8_t Checksum() const { return checksum_; }
  // The name up to its first NUL unit, as UTF-8 (at most 260 units).
  std::string ToUtf8() const;

 private:
  std::array<char16_t, kFatLongNameCapacity> units_{};
  size_t fill_ = kFatLongNameCapacity;
  uint8_t checksum_ = 0;
};

// The short name as listings show it: code page 437 made UTF-8, trailing blanks removed, A-Z lower
// case. withExtension: base + "." + extension when the extension's first byte is not blank; else the
// base only (a directory's extension is dropped). A deleted entry's lost first character shows as
// "!"; a leading 0x05 stands for the character 0xE5.
std::string ShortEntryName(std::span<const uint8_t> entry, bool withExtension);

// Length of text once trailing blanks are removed.
size_t TrimBlanks(const char* text, size_t length);

// ---- time stamps ----

// DOS date (day 0-4, month 5-8, year-1980 9-15) and time (seconds/2 0-4, minutes 5-10, hours 11-15)
// as FILETIME, taken as they stand (no time-zone adjustment). False, with *fileTime 0, for a value
// that names no real date or time.
bool DosDateTimeToFileTime(uint16_t date, uint16_t time, uint32_t milliseconds, uint64_t* fileTime);
// Creation: date at 16, time at 14, hundredths at 13 (up to 199: whole seconds beyond 100 are added).
bool ConvertCreated(std::span<const uint8_t> entry, uint64_t* fileTime);
// Last access: date at 18, at 00:00:00.
bool ConvertAccessed(std::span<const uint8_t> entry, uint64_t* fileTime);
// Last write: date at 24, time at 22.
bool ConvertWritten(std::span<const uint8_t> entry, uint64_t* fileTime);

// ---- plausibility ----

// Whether entries[0, 32) is a believable directory entry. The entry after it, when the span holds
// it, only matters for the "." and ".." pair at a directory's start.
bool EntryLooksValid(std::span<const uint8_t> entries);
// Whether the first 64 bytes are the "." and ".." entries of a directory.
bool IsDotPair(std::span<const uint8_t> entries);
// Whether a block of sectors looks like directory entries (a block shorter than one entry passes).
bool DirBlockLooksValid(std::span<const uint8_t> block);

// ---- boot sector and geometry ----

enum class FatType : uint8_t { kFat12, kFat16, kFat32 };

// Where a FAT entry leads.
enum class FatLink : uint8_t {
  kFree,  // 0: a deleted file's or directory's chain reads as all free
  kEnd,   // end of chain (0xFF8-0xFFF, 0xFFF8-0xFFFF, 0x0FFFFFF8-0x0FFFFFFF)
  kNext,  // anything else is the next cluster (bad-cluster and reserved values included)
};

// When no boot sector tells the FAT12/16 root directory's size, it is taken to be this long.
inline constexpr uint32_t kFatDefaultRootSectors = 32;

// The volume's layout. Sector numbers are in the volume's own sectors (bytesPerSector of the boot
// sector); "absolute" ones count from the device start, the others from the volume start.
struct FatGeometry {
  FatType type = FatType::kFat32;
  uint64_t volumeStart = 0;         // absolute sector of the boot sector
  uint32_t sectorSize = 512;
  uint32_t sectorsPerCluster = 1;
  uint32_t reservedSectors = 0;
  uint32_t fatCount = 0;
  uint32_t sectorsPerFat = 0;       // the 32-bit field on FAT32, the 16-bit one otherwise
  uint64_t totalSectors = 0;        // the 16-bit field at 19, or the 32-bit one at 32 when that is 0
  uint32_t rootDirSectors = 0;      // FAT12/16: root entries x 32 rounded up to sectors; FAT32: 0
  uint64_t firstDataSector = 0;     // volume-relative: the sector of cluster 2
  uint32_t rootCluster = 0;         // FAT32: from offset 44; FAT12/16: 0

  bool IsFat32() const { return type == FatType::kFat32; }
  uint64_t BytesPerCluster() const { return uint64_t{sectorSize} * sectorsPerCluster; }
  // The folder key low half of the root directory: the root cluster on FAT32, 0 on FAT12/16.
  uint32_t RootKey() const { return rootCluster; }
  uint64_t FirstFatSector() const { return volumeStart + reservedSectors; }
  uint64_t FatBytes() const { return uint64_t{sectorsPerFat} * sectorSize; }
  // Entries the first FAT has room for (clusters 0 and 1 included).
  uint64_t FatEntryCapacity() const;
  // Absolute first sector of the FAT12/16 root directory.
  uint64_t RootDirSector() const { return volumeStart + firstDataSector - rootDirSectors; }
  // Absolute first sector of cluster n; cluster 0 stands for the FAT12/16 root directory region.
  // Cluster numbers below 2 (other than 0 on FAT12/16) are taken as 2.
  uint64_t ClusterSector(uint32_t cluster) const;
  // Clusters the allocation map covers: the data area in clusters, a partial last one included.
  uint64_t DataClusters() const;
  FatLink Classify(uint32_t value) const;
};

// Decodes the boot sector of a volume that starts at absolute sector volumeStart. False when the
// fields cannot describe a volume (*why then names the field): bytes per sector not a power of two
// from 512 to 32768, sectors per cluster 0, or a data area that starts past the volume's end. The
// type is FAT32 when the text at 82 says so; otherwise FAT12 below 4,085 data clusters, else FAT16.
bool ParseFatGeometry(std::span<const uint8_t> boot, uint64_t volumeStart, FatGeometry* geometry,
                      const char** why = nullptr);

// ---- the FAT ----

// Bytes of the first FAT kept in memory at a time.
inline constexpr size_t kFatWindowBytes = 16 * 1024 * 1024;

// Reads FAT entries through a window of consecutive sectors of the first FAT, reloaded only when an
// entry outside it is asked for.
class FatTable {
 public:
  // Remembers the device and geometry and fills the window with the start of the first FAT (the
  // read's outcome is returned, but a table that failed to fill is still loaded and retries).
  int32_t Load(const SectorDevice* device, const FatGeometry& geometry);
  void Unload();
  bool Loaded() const { return !window_.empty(); }

  // The entry of cluster n (12, 16 or 28 significant bits). Without a loaded FAT the chain is taken as
  // contiguous: n + 1, result 0. 30 when the entry lies outside the FAT or nothing could be read;
  // the device's code for a failed read.
  int32_t ReadFatEntry(uint32_t cluster, uint32_t* value);

  const FatGeometry& Geometry() const { return geometry_; }

 private:
  int32_t FillWindow(uint64_t fatSectorIndex);

  const SectorDevice* device_ = nullptr;
  FatGeometry geometry_;
  std::vector<uint8_t> window_;
  uint64_t windowSector_ = 0;  // FAT sector index of window_[0]
  size_t windowBytes_ = 0;     // bytes of window_ that hold read data
};

// ---- allocation map ----

// The volume's real size is not known: the map is bounded by the boot sector alone.
inline constexpr uint64_t kUnknownVolumeSectors = UINT64_MAX;

// One bit per cluster: bit (n - 2) % 8 of byte (n - 2) / 8 for cluster n, set when in use.
class AllocationMap {
 public:
  // Builds the map from the FAT (LoadAllocationMap). Clusters whose entry cannot be read stay free;
  // a next-cluster value outside the map is not followed. volumeSectors, the sectors the volume
  // really holds, bounds the map to the clusters that lie on it (a boot sector may claim more; a
  // volume without a whole sector gets an empty map). 0.
  int32_t Build(FatTable& fat, uint64_t volumeSectors = kUnknownVolumeSectors);
  // Builds an empty map (all free) for callers that mark clusters themselves.
  void Reset(const FatGeometry& geometry, uint64_t volumeSectors = kUnknownVolumeSectors);
  bool Empty() const { return bytes_.empty(); }
  uint64_t ClusterCount() const { return clusters_; }
  std::span<const uint8_t> Bytes() const { return bytes_; }
  bool IsUsed(uint64_t cluster) const;
  void MarkUsed(uint64_t cluster);

  // GetNextFreeRange: moves *position (volume-relative sectors) to the first sector of the next free
  // run at or after it and sets *count to the sectors up to the run's end, clipped to volumeSectors.
  // Sectors before the data area are never free; sectors past the last cluster are. When no free
  // sector remains, *position becomes volumeSectors and *count 0. Always 1.
  int32_t NextFreeRange(uint64_t volumeSectors, uint64_t* position, uint64_t* count) const;

 private:
  // Index (cluster - 2) of the first clear bit at or after index, or clusters_ when none.
  uint64_t FindClear(uint64_t index) const;
  // Index of the first set bit at or after index, or clusters_ when none.
  uint64_t FindSet(uint64_t index) const;

  FatGeometry geometry_;
  uint64_t clusters_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace tallow
