/*
 * Reads the fields of a boot sector and decides which file system, if any, a volume's first bytes
 * belong to. DecodeBootFields reads every field at its fixed offset without judging it, and the
 * NTFS and FAT detectors and VolumeBytesFromBoot then test those values. ClassifyVolume tries
 * NTFS, FAT, exFAT and ext in that order and returns the first match; the boot-sector tests see
 * only the first 512 bytes, while the ext test reads the superblock further into the probe.
 * IsFatBoot runs the encrypted-volume test first, so a sector carrying either encrypted signature
 * is never reported as FAT.
 */
#include "disk/boot_sector.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace tallow {

namespace {

constexpr size_t kBootSize = 512;

// False when the range runs past the span, so a short span never matches a signature.
bool BytesEqual(std::span<const uint8_t> s, size_t offset, const char* text, size_t size) {
  return InBounds(s, offset, size) && std::memcmp(s.data() + offset, text, size) == 0;
}

// x & (x - 1) clears the lowest set bit: 8 & 7 is 0 and passes, 12 & 11 is 8 and fails; 0 is
// refused explicitly because 0 & anything is 0.
bool IsPowerOfTwoClusterSize(uint8_t sectorsPerCluster) {
  return sectorsPerCluster != 0 && (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
}

// Accepts a 16-bit or 32-bit total and does not look at the FAT32 text, so a FAT32-labelled sector
// with a nonzero 16-bit FAT size can also pass here.
bool PassesFat16Bpb(const BootFields& b) {
  return b.fatCount != 0 && (b.totalSectors16 != 0 || b.totalSectors32 != 0) &&
         IsPowerOfTwoClusterSize(b.sectorsPerCluster) && b.sectorsPerFat16 >= 1 && b.bootMark;
}

bool PassesFat32Bpb(const BootFields& b) {
  return b.fat32Type && b.fatCount != 0 && b.totalSectors32 != 0 && IsPowerOfTwoClusterSize(b.sectorsPerCluster) &&
         b.sectorsPerFat32 != 0 && b.bootMark;
}

}  // namespace

// NTFS and FAT fields overlap (ntfsTotalSectors spans bytes 40 to 47, over rootCluster at 44), so
// only the fields of the detected type carry meaning.
BootFields DecodeBootFields(std::span<const uint8_t> s) {
  using O = BootOffsets;
  BootFields b;
  b.ntfsOem = BytesEqual(s, O::kOemName, "NTFS    ", 8);
  b.fat32Type = BytesEqual(s, O::kFat32Type, "FAT32   ", 8);
  b.bootMark = Load8(s, O::kBootMark) == 0x55 && Load8(s, O::kBootMark + 1) == 0xAA;
  b.bytesPerSector = LoadLE16(s, O::kBytesPerSector);
  b.sectorsPerCluster = Load8(s, O::kSectorsPerCluster);
  b.reservedSectors = LoadLE16(s, O::kReservedSectors);
  b.fatCount = Load8(s, O::kFatCount);
  b.rootEntries = LoadLE16(s, O::kRootEntries);
  b.totalSectors16 = LoadLE16(s, O::kTotalSectors16);
  b.sectorsPerFat16 = LoadLE16(s, O::kSectorsPerFat16);
  b.totalSectors32 = LoadLE32(s, O::kTotalSectors32);
  b.sectorsPerFat32 = LoadLE32(s, O::kSectorsPerFat32);
  b.rootCluster = LoadLE32(s, O::kRootCluster);
  b.fat16Serial = LoadLE32(s, O::kFat16Serial);
  b.fat32Serial = LoadLE32(s, O::kFat32Serial);
  b.ntfsTotalSectors = LoadLE64(s, O::kNtfsTotalSectors);
  b.ntfsMftLcn = LoadLE64(s, O::kNtfsMftLcn);
  b.ntfsMftMirrorLcn = LoadLE64(s, O::kNtfsMftMirrorLcn);
  // Reading the byte as signed keeps negative sizes: 0xF6 becomes -10, a record of 2^10 = 1024
  // bytes.
  b.ntfsClustersPerRecord = static_cast<int8_t>(Load8(s, O::kNtfsClustersPerRecord));
  b.ntfsSerial = LoadLE64(s, O::kNtfsSerial);
  return b;
}

bool IsNtfsBoot(std::span<const uint8_t> s) {
  if (s.size() < kBootSize) return false;
  const BootFields b = DecodeBootFields(s);
  // Bytes per sector must be a multiple of 512, and the reserved-sector count must be 0.
  if (!b.ntfsOem || b.bytesPerSector % 512 != 0 || b.reservedSectors != 0) return false;
  if (!IsPowerOfTwoClusterSize(b.sectorsPerCluster) || b.ntfsTotalSectors == 0) return false;
  // The FAT-only fields of the parameter block are zero on NTFS.
  if (b.fatCount != 0 || b.rootEntries != 0 || b.totalSectors16 != 0 || b.sectorsPerFat16 != 0 ||
      b.totalSectors32 != 0)
    return false;
  return b.bootMark;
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
  // The encrypted signatures are tested first, so an encrypted volume whose parameter block still
  // looks like FAT is refused.
  if (s.size() < kBootSize || IsEncryptedBoot(s)) return false;
  const BootFields b = DecodeBootFields(s);
  // A nonzero 16-bit FAT size wins; for the total, the 32-bit field wins when it is nonzero.
  uint32_t fatSize = b.sectorsPerFat16 != 0 ? b.sectorsPerFat16 : b.sectorsPerFat32;
  uint32_t totalSectors = b.totalSectors32 != 0 ? b.totalSectors32 : b.totalSectors16;
  if (b.bytesPerSector == 0 || b.bytesPerSector % 512 != 0 || b.sectorsPerCluster == 0) return false;
  // 32 bytes per root entry, rounded down: 512 entries give 32 sectors at 512 bytes per sector.
  uint32_t rootSectors = uint32_t{b.rootEntries} * 32 / b.bytesPerSector;
  // Unsigned 32-bit on purpose: a BPB whose areas exceed the total wraps to a huge count and is refused.
  uint32_t clusters =
      (totalSectors - rootSectors - uint32_t{b.fatCount} * fatSize - b.reservedSectors) / b.sectorsPerCluster;
  // With 2,000,000 total sectors, 32 root sectors, two FATs of 245, one reserved sector and 4
  // sectors per cluster, the count is 499,869 and passes.
  if (clusters >= 0x0FFFFFF0) return false;
  return PassesFat16Bpb(b) || PassesFat32Bpb(b);
}

// Rounds down to whole clusters: 1,000,007 NTFS sectors at 8 per cluster give 125,000 clusters,
// which is 512,000,000 bytes.
uint64_t VolumeBytesFromBoot(std::span<const uint8_t> boot) {
  if (boot.size() < kBootSize) return 0;
  const BootFields b = DecodeBootFields(boot);
  if (!b.bootMark) return 0;
  const uint32_t bytesPerSector = b.bytesPerSector;
  const uint32_t sectorsPerCluster = b.sectorsPerCluster;
  if (bytesPerSector == 0 || bytesPerSector % 512 != 0 || sectorsPerCluster == 0) return 0;
  if (b.ntfsOem) {
    const uint64_t clusters = b.ntfsTotalSectors / sectorsPerCluster;
    return clusters * sectorsPerCluster * bytesPerSector;
  }
  const uint32_t fatSize = b.sectorsPerFat16 ? b.sectorsPerFat16 : b.sectorsPerFat32;
  const uint32_t total = b.totalSectors16 ? b.totalSectors16 : b.totalSectors32;
  // Rounded up here: 100 entries take 3,200 bytes, which is 7 sectors of 512 bytes.
  const uint32_t rootSectors = (uint32_t{b.rootEntries} * 32 + bytesPerSector - 1) / bytesPerSector;
  // Summed in 64 bits so the overhead cannot wrap; a total no larger than the overhead yields 0
  // rather than a wrapped count.
  const uint64_t overhead = uint64_t{b.reservedSectors} + uint64_t{b.fatCount} * fatSize + rootSectors;
  if (b.fatCount == 0 || fatSize == 0 || total <= overhead) return 0;
  const uint64_t clusters = (total - overhead) / sectorsPerCluster;
  return clusters * sectorsPerCluster * bytesPerSector;
}

// Offsets are relative to the start of the superblock, not of the volume.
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
  // Example: 8,193 blocks, first data block 1 and 8,192 blocks per group give 1 group; 2,048
  // inodes at 2,048 per group also give 1 group. inodes - 1 cannot wrap because 0 was refused
  // above.
  if ((blocks - firstDataBlock - 1) / blocksPerGroup + 1 != (inodes - 1) / inodesPerGroup + 1) return false;
  // 1 KiB blocks put the superblock in block 1, larger blocks in block 0.
  bool oneKiBBlocks = logBlockSize == 0;
  if (firstDataBlock != (oneKiBBlocks ? 1u : 0u)) return false;
  // The inode count must exceed the first usable inode number.
  return inodes > firstInode;
}

bool IsExfatBoot(std::span<const uint8_t> sector) {
  if (sector.size() < kBootSize || !DecodeBootFields(sector).bootMark || !BytesEqual(sector, 3, "EXFAT   ", 8)) return false;
  // The FAT BPB area is zero on exFAT, so that FAT drivers never mount it.
  if (std::any_of(sector.begin() + 11, sector.begin() + 64, [](uint8_t b) { return b != 0; })) return false;
  // A sector shift of 9 to 12 means 512 to 4,096 bytes per sector; the cluster bound keeps a
  // cluster at most 2^25 bytes, so a shift of 9 allows a cluster shift of up to 16.
  const uint32_t sectorShift = sector[108];
  const uint32_t clusterShift = sector[109];
  if (sectorShift < 9 || sectorShift > 12 || clusterShift > 25 - sectorShift) return false;
  // Byte 110 is the FAT count.
  if (sector[110] != 1 && sector[110] != 2) return false;
  const uint64_t fatOffset = LoadLE32(sector, 80);
  const uint64_t fatLength = LoadLE32(sector, 84);
  const uint64_t heapOffset = LoadLE32(sector, 88);
  const uint32_t clusters = LoadLE32(sector, 92);
  const uint32_t root = LoadLE32(sector, 96);
  // The heap must start after every FAT copy; the values are 64-bit, so fatLength times two cannot
  // wrap.
  if (fatOffset < 24 || fatLength == 0 || heapOffset < fatOffset + fatLength * sector[110]) return false;
  // Cluster numbers start at 2, and root >= 2 is checked first so root - 2 cannot wrap: with 100
  // clusters, roots 2 to 101 pass.
  return clusters != 0 && root >= 2 && root - 2 < clusters;
}

// The boot tests see at most 512 bytes; the ext test uses the full probe, which must cover 2,048
// bytes to reach the superblock.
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
