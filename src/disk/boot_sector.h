// Recognising a volume's file system from its first bytes: the NTFS and FAT boot sectors, the
// encrypted-volume signatures, and the ext2/3/4 superblock. Each test reads only the bytes it is
// given; a short span simply fails the test.
#pragma once

#include <cstdint>
#include <span>

namespace tallow {

// How many bytes of a volume the factory reads to classify it.
inline constexpr size_t kProbeBytes = 16384;
// Where the ext superblock lies in the volume, and its size.
inline constexpr size_t kExtSuperblockOffset = 1024;
inline constexpr size_t kExtSuperblockSize = 1024;

enum class FileSystemKind { kUnknown, kNtfs, kFat, kExt, kExfat };

// Where the fields of a FAT or NTFS boot sector lie; the size of each in bytes in the comment. The
// two share the first fields of the BIOS parameter block and part ways after byte 36.
struct BootOffsets {
  static constexpr size_t kOemName = 3;                // 8, "NTFS    " on NTFS
  static constexpr size_t kBytesPerSector = 11;        // 2
  static constexpr size_t kSectorsPerCluster = 13;     // 1; NTFS: above 0x80 a negative power of two
  static constexpr size_t kReservedSectors = 14;       // 2; 0 on NTFS
  static constexpr size_t kFatCount = 16;              // 1
  static constexpr size_t kRootEntries = 17;           // 2, FAT12/16
  static constexpr size_t kTotalSectors16 = 19;        // 2
  static constexpr size_t kSectorsPerFat16 = 22;       // 2
  static constexpr size_t kTotalSectors32 = 32;        // 4
  static constexpr size_t kSectorsPerFat32 = 36;       // 4, FAT32
  static constexpr size_t kFat16Serial = 39;           // 4, FAT12/16 volume serial number
  static constexpr size_t kNtfsTotalSectors = 40;      // 8
  static constexpr size_t kRootCluster = 44;           // 4, FAT32
  static constexpr size_t kNtfsMftLcn = 48;            // 8
  static constexpr size_t kNtfsMftMirrorLcn = 56;      // 8, first cluster of $MFTMirr
  static constexpr size_t kNtfsClustersPerRecord = 64; // 1, signed: below 0 the size is 2^-n bytes
  static constexpr size_t kFat32Serial = 67;           // 4, FAT32 volume serial number
  static constexpr size_t kNtfsSerial = 72;            // 8
  static constexpr size_t kFat32Type = 82;             // 8, "FAT32   "
  static constexpr size_t kBootMark = 510;             // 2, 55 AA
};

// The fields of a boot sector as they stand, whichever file system it belongs to; a field that lies
// outside the bytes given reads as 0 (a text as absent). Nothing here is checked for sense: the
// detectors and the engines judge the values.
struct BootFields {
  bool ntfsOem = false;    // "NTFS    " at kOemName
  bool fat32Type = false;  // "FAT32   " at kFat32Type
  bool bootMark = false;   // 55 AA at kBootMark
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;
  uint8_t fatCount = 0;
  uint16_t rootEntries = 0;
  uint16_t totalSectors16 = 0;
  uint16_t sectorsPerFat16 = 0;
  uint32_t totalSectors32 = 0;
  uint32_t sectorsPerFat32 = 0;
  uint32_t rootCluster = 0;
  uint32_t fat16Serial = 0;
  uint32_t fat32Serial = 0;
  uint64_t ntfsTotalSectors = 0;
  uint64_t ntfsMftLcn = 0;
  uint64_t ntfsMftMirrorLcn = 0;
  int8_t ntfsClustersPerRecord = 0;
  uint64_t ntfsSerial = 0;
};
BootFields DecodeBootFields(std::span<const uint8_t> boot);

// The bytes of a volume that its boot sector's cluster count covers (whole clusters only): the
// NTFS total sectors, or the FAT data area after the reserved sectors, the FATs and the root
// directory. 0 when the sector is no boot sector or its fields give no size. A changed figure tells
// the scan history that the volume was formatted again since a scan.
uint64_t VolumeBytesFromBoot(std::span<const uint8_t> boot);

// The first 512 bytes of a volume.
bool IsNtfsBoot(std::span<const uint8_t> sector);
bool IsEncryptedBoot(std::span<const uint8_t> sector);
bool IsFatBoot(std::span<const uint8_t> sector);
// "EXFAT   " at 3, the legacy BPB bytes 11-63 zero, sector and cluster shifts in range, one or two
// FATs, the FAT and the cluster heap after the boot region, and 0x55 0xAA at 510.
bool IsExfatBoot(std::span<const uint8_t> sector);
// The 1,024 bytes starting at byte 1,024 of the volume.
bool IsExtSuperblock(std::span<const uint8_t> superblock);

// First match wins: NTFS, FAT, exFAT, ext. probe is the start of the volume (at least kProbeBytes to be
// trusted; a shorter span only finds what lies inside it).
FileSystemKind ClassifyVolume(std::span<const uint8_t> probe);

}  // namespace tallow
