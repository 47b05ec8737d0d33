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
