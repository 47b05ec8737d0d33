#include "disk/boot_sector.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace tallow {

namespace {

constexpr size_t kBootSize = 512;

bool HasBootMark(std::span<const uint8_t> s) { return Load8(s, 510) == 0x55 && Load8(s, 511) == 0xAA; }

bool BytesEqual(std::span<const uint8_t> s, size_t offset, const char* text, size_t size) {
  return InBounds(s, offset, size) && std::memcmp(s.data() + offset, text, size) == 0;
}

bool IsPowerOfTwoClusterSize(uint8_t sectorsPerCluster) {
  return sectorsPerCluster != 0 && (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
}

// BPB fields of a FAT boot sector.
struct FatBpb {
  uint16_t bytesPerSector;     // 11
  uint8_t sectorsPerCluster;   // 13
  uint16_t reservedSectors;    // 14
  uint8_t fatCount;            // 16
  uint16_t rootEntries;        // 17
  uint16_t totalSectors16;     // 19
  uint16_t fatSize16;          // 22
  uint32_t totalSectors32;     // 32
  uint32_t fatSize32;          // 36
};

FatBpb ReadFatBpb(std::span<const uint8_t> s) {
  return FatBpb{LoadLE16(s, 11), Load8(s, 13),     LoadLE16(s, 14), Load8(s, 16),     LoadLE16(s, 17),
                LoadLE16(s, 19), LoadLE16(s, 22), LoadLE32(s, 32), LoadLE32(s, 36)};
}

bool PassesFat16Bpb(std::span<const uint8_t> s, const FatBpb& b) {
  return b.fatCount != 0 && (b.totalSectors16 != 0 || b.totalSectors32 != 0) &&
         IsPowerOfTwoClusterSize(b.sectorsPerCluster) && b.fatSize16 >= 1 && HasBootMark(s);
}

bool PassesFat32Bpb(std::span<const uint8_t> s, const FatBpb& b) {
  return BytesEqual(s, 82, "FAT32   ", 8) && b.fatCount != 0 && b.totalSectors32 != 0 &&
         IsPowerOfTwoClusterSize(b.sectorsPerCluster) && b.fatSize32 != 0 && HasBootMark(s);
}

}  // namespace

bool IsNtfsBoot(std::span<const uint8_t> s) {
  if (s.size() < kBootSize) return false;
  if (!BytesEqual(s, 3, "NTFS    ", 8)) return false;
  if (LoadLE16(s, 11) % 512 != 0) return false;
  if (LoadLE16(s, 14) != 0) return false;
  if (!IsPowerOfTwoClusterSize(Load8(s, 13))) return false;
  if (LoadLE64(s, 40) == 0) return false;
  for (size_t i : {16, 17, 18, 19, 20, 22, 23, 32, 33, 34, 35})
    if (s[i] != 0) return false;
  return HasBootMark(s);
}

bool IsEncryptedBoot(std::span<const uint8_t> s) {
  if (BytesEqual(s, 3, "-FVE-FS-", 8)) return true;
  // The other signature: eight 'x', nineteen 0xFF, then 00 1F 2C at bytes 480..509.
  if (!InBounds(s, 480, 30)) return false;
  for (size_t i = 480; i < 488; ++i)
    if (s[i] != 0x78) return false;
  for (size_t i = 488; i < 507; ++i)
    if (s[i] != 0xFF) return false;
  return s[507] == 0x00 && s[508] == 0x1F && s[509] == 0x2C;
}

bool IsFatBoot(std::span<const uint8_t> s) {
  if (s.size() < kBootSize || IsEncryptedBoot(s)) return false;
  FatBpb b = ReadFatBpb(s);
  uint32_t fatSize = b.fatSize16 != 0 ? b.fatSize16 : b.fatSize32;
  uint32_t totalSectors = b.totalSectors32 != 0 ? b.totalSectors32 : b.totalSectors16;
  if (b.bytesPerSector == 0 || b.bytesPerSector % 512 != 0 || b.sectorsPerCluster == 0) return false;
  uint32_t rootSectors = uint32_t{b.rootEntries} * 32 / b.bytesPerSector;
  // Unsigned 32-bit on purpose: a BPB whose areas exceed the total wraps to a huge count and is refused.
  uint32_t clusters =
      (totalSectors - rootSectors - uint32_t{b.fatCount} * fatSize - b.reservedSectors) / b.sectorsPerCluster;
  if (clusters >= 0x0FFFFFF0) return false;
  return PassesFat16Bpb(s, b) || PassesFat32Bpb(s, b);
}

bool IsExtSuperblock(std::span<const uint8_t> sb) {
  if (sb.size() < kExtSuperblockSize) return false;
  if (LoadLE16(sb, 56) != 0xEF53) return false;
  uint32_t inodes = LoadLE32(sb, 0);
  uint32_t blocks = LoadLE32(sb, 4);
  uint32_t firstDataBlock = LoadLE32(sb, 20);
  uint32_t logBlockSize = LoadLE32(sb, 24);
  uint32_t blocksPerGroup = LoadLE32(sb, 32);
  uint32_t inodesPerGroup = LoadLE32(sb, 40);
  uint32_t firstInode = LoadLE32(sb, 84);
  if (blocks == 0 || inodes == 0 || blocksPerGroup == 0 || inodesPerGroup == 0 || firstInode <= 2) return false;
  // Both ways of counting block groups must agree.
  if (blocks <= firstDataBlock) return false;
  if ((blocks - firstDataBlock - 1) / blocksPerGroup + 1 != (inodes - 1) / inodesPerGroup + 1) return false;
  // 1 KiB blocks put the superblock in block 1, larger blocks in block 0.
  bool oneKiBBlocks = logBlockSize == 0;
  if (firstDataBlock != (oneKiBBlocks ? 1u : 0u)) return false;
  return inodes > firstInode;
}

bool IsExfatBoot(std::span<const uint8_t> sector) {
  if (sector.size() < kBootSize || !HasBootMark(sector) || !BytesEqual(sector, 3, "EXFAT   ", 8)) return false;
  // The FAT BPB area is zero on exFAT, so that FAT drivers never mount it.
  if (std::any_of(sector.begin() + 11, sector.begin() + 64, [](uint8_t b) { return b != 0; })) return false;
  const uint32_t sectorShift = sector[108];
  const uint32_t clusterShift = sector[109];
  if (sectorShift < 9 || sectorShift > 12 || clusterShift > 25 - sectorShift) return false;
  if (sector[110] != 1 && sector[110] != 2) return false;
  const uint64_t fatOffset = LoadLE32(sector, 80);
  const uint64_t fatLength = LoadLE32(sector, 84);
  const uint64_t heapOffset = LoadLE32(sector, 88);
  const uint32_t clusters = LoadLE32(sector, 92);
  const uint32_t root = LoadLE32(sector, 96);
  if (fatOffset < 24 || fatLength == 0 || heapOffset < fatOffset + fatLength * sector[110]) return false;
  return clusters != 0 && root >= 2 && root - 2 < clusters;
}

FileSystemKind ClassifyVolume(std::span<const uint8_t> probe) {
  std::span<const uint8_t> boot = probe.first(probe.size() < kBootSize ? probe.size() : kBootSize);
  if (IsNtfsBoot(boot)) return FileSystemKind::kNtfs;
  if (IsFatBoot(boot)) return FileSystemKind::kFat;
  if (IsExfatBoot(boot)) return FileSystemKind::kExfat;
  if (InBounds(probe, kExtSuperblockOffset, kExtSuperblockSize) &&
      IsExtSuperblock(probe.subspan(kExtSuperblockOffset, kExtSuperblockSize)))
    return FileSystemKind::kExt;
  return FileSystemKind::kUnknown;
}

}  // namespace tallow
