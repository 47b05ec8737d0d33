/*
 * Tests the checks that recognise FAT and NTFS boot sectors, encrypted volumes and ext
 * superblocks, the field decoder, the volume-size calculation and ClassifyVolume. Builder
 * functions write well-formed sectors with little-endian stores. Each case then copies one of them
 * and breaks a single field, to show which rule rejects it. The last test stacks signatures in one
 * probe buffer to show which kind ClassifyVolume reports when several are present.
 */
#include "disk/boot_sector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/byte_order.h"

namespace tallow {
namespace {

using Bytes = std::vector<uint8_t>;

// No terminating zero is copied, so only the characters of the text overwrite the sector.
void PutText(Bytes& b, size_t offset, const char* text) { std::memcpy(b.data() + offset, text, std::strlen(text)); }

// A FAT32 boot sector of a 64 MiB volume with 8 sectors per cluster.
Bytes Fat32Boot() {
  // The offsets written here are: 11 bytes per sector, 13 sectors per cluster, 14 reserved
  // sectors, 16 number of FATs, 32 the 32-bit total, 36 sectors per FAT and 82 the type text. The
  // FieldsAndVolumeBytes test reads them back.
  Bytes b(512, 0);
  PutText(b, 3, "MSWIN4.1");
  StoreLE16(b, 11, 512);
  b[13] = 8;
  StoreLE16(b, 14, 32);
  b[16] = 2;
  StoreLE32(b, 32, 131072);
  StoreLE32(b, 36, 128);
  PutText(b, 82, "FAT32   ");
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// A FAT16 boot sector: 16-bit totals and FAT size, 512 root entries.
Bytes Fat16Boot() {
  // Offset 17 is the root entry count, 19 the 16-bit total and 22 the 16-bit FAT size. The 32-bit
  // total and type text stay zero.
  Bytes b(512, 0);
  StoreLE16(b, 11, 512);
  b[13] = 4;
  StoreLE16(b, 14, 4);
  b[16] = 2;
  StoreLE16(b, 17, 512);
  StoreLE16(b, 19, 40000);
  StoreLE16(b, 22, 40);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// The sector size and cluster size sit at the same offsets as in FAT. The 64-bit total sector
// count sits at offset 40, and the FAT-only fields stay zero apart from byte 21.
Bytes NtfsBoot(uint8_t sectorsPerCluster) {
  Bytes b(512, 0);
  PutText(b, 3, "NTFS    ");
  StoreLE16(b, 11, 512);
  b[13] = sectorsPerCluster;
  b[21] = 0xF8;
  StoreLE64(b, 40, 204799);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// An ext4 superblock (the 1,024 bytes at byte 1,024) of 4 KiB blocks: 32768 blocks, one group.
Bytes Ext4Superblock(uint32_t firstDataBlock, uint32_t logBlockSize = 2) {
  Bytes b(1024, 0);
  StoreLE32(b, 0, 8192);    // inodes
  StoreLE32(b, 4, 32768);   // blocks
  StoreLE32(b, 20, firstDataBlock);
  StoreLE32(b, 24, logBlockSize);
  StoreLE32(b, 32, 32768);  // blocks per group
  StoreLE32(b, 40, 8192);   // inodes per group
  StoreLE16(b, 56, 0xEF53);
  StoreLE32(b, 84, 11);     // first non-reserved inode
  return b;
}

TEST(BootSectorTest, FatBootSectors) {
  struct Case {
    const char* name;
    Bytes sector;
    bool fat;
  };
  // Each variant starts from a valid sector and changes exactly one thing, so a false result
  // points to that change.
  Bytes noMark = Fat32Boot();
  noMark[510] = noMark[511] = 0;
  Bytes noType = Fat32Boot();
  PutText(noType, 82, "FAT     ");
  Bytes oddSectorSize = Fat32Boot();
  StoreLE16(oddSectorSize, 11, 500);
  Bytes clusterSize3 = Fat32Boot();
  clusterSize3[13] = 3;
  Bytes areasPastEnd = Fat16Boot();
  // Two FATs of 30000 sectors need 60000 sectors, more than the 40000 the volume has.
  StoreLE16(areasPastEnd, 22, 30000);  // FATs larger than the volume: the cluster count wraps
  Bytes encrypted = Fat32Boot();
  // With the encrypted name in the OEM field, IsFatBoot refuses the sector even though every FAT
  // field is still valid.
  PutText(encrypted, 3, "-FVE-FS-");
  const Case cases[] = {
      {"FAT32 with 8 sectors per cluster", Fat32Boot(), true},
      {"FAT32 without 55 AA", noMark, false},
      {"FAT32 fields without its type text", noType, false},
      {"sector size not a multiple of 512", oddSectorSize, false},
      {"3 sectors per cluster", clusterSize3, false},
      {"FAT16", Fat16Boot(), true},
      {"FAT16 whose areas pass the volume end", areasPastEnd, false},
      {"encrypted volume with FAT fields", encrypted, false},
      {"NTFS", NtfsBoot(8), false},
      {"short buffer", Bytes(100, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFatBoot(c.sector), c.fat) << c.name;
}

TEST(BootSectorTest, NtfsBootSectors) {
  // Byte 34 lies in the 32-bit total (bytes 32..35), which NTFS requires to be zero.
  Bytes nonzeroReserved = NtfsBoot(8);
  nonzeroReserved[34] = 1;
  Bytes noTotal = NtfsBoot(8);
  StoreLE64(noTotal, 40, 0);
  Bytes noMark = NtfsBoot(8);
  noMark[511] = 0;
  EXPECT_TRUE(IsNtfsBoot(NtfsBoot(8)));
  EXPECT_TRUE(IsNtfsBoot(NtfsBoot(128)));
  // A cluster size of 3 is not a power of two, and 0 is no size at all, so both are refused while
  // 8 and 128 pass.
  EXPECT_FALSE(IsNtfsBoot(NtfsBoot(3)));
  EXPECT_FALSE(IsNtfsBoot(NtfsBoot(0)));
  EXPECT_FALSE(IsNtfsBoot(nonzeroReserved));
  EXPECT_FALSE(IsNtfsBoot(noTotal));
  EXPECT_FALSE(IsNtfsBoot(noMark));
  EXPECT_FALSE(IsNtfsBoot(Fat32Boot()));
  EXPECT_FALSE(IsNtfsBoot(Bytes(511, 0)));
  // The FAT-only fields of the parameter block must be zero; the geometry and hidden sectors need not.
  for (size_t i = 16; i < 36; ++i) {
    Bytes b = NtfsBoot(8);
    b[i] = 1;
    // fatField is true for bytes 16..23 except 21, and for bytes 32..35. For example, i = 17 is a
    // FAT field, so IsNtfsBoot must fail. Bytes 24..31 and byte 21 may be nonzero.
    const bool fatField = i != 21 && (i < 24 || i >= 32);
    EXPECT_EQ(IsNtfsBoot(b), !fatField) << "byte " << i;
  }
}

TEST(BootSectorTest, FieldsAndVolumeBytes) {
  const BootFields fat32 = DecodeBootFields(Fat32Boot());
  EXPECT_TRUE(fat32.fat32Type && fat32.bootMark && !fat32.ntfsOem);
  EXPECT_EQ(fat32.bytesPerSector, 512);
  EXPECT_EQ(fat32.sectorsPerCluster, 8);
  EXPECT_EQ(fat32.reservedSectors, 32);
  EXPECT_EQ(fat32.totalSectors32, 131072u);
  EXPECT_EQ(fat32.sectorsPerFat32, 128u);
  Bytes negative = NtfsBoot(8);
  // 0xF6 read as a signed byte is -10, so the field is decoded as signed.
  negative[BootOffsets::kNtfsClustersPerRecord] = 0xF6;
  EXPECT_EQ(DecodeBootFields(negative).ntfsClustersPerRecord, -10);
  // Fields past the bytes given read as zero.
  const BootFields cut = DecodeBootFields(std::span<const uint8_t>(Fat32Boot()).first(20));
  EXPECT_EQ(cut.bytesPerSector, 512);
  EXPECT_EQ(cut.totalSectors32, 0u);
  EXPECT_FALSE(cut.fat32Type || cut.bootMark);

  Bytes markOnly(512, 0);
  markOnly[510] = 0x55, markOnly[511] = 0xAA;
  Bytes fatNoMark = Fat16Boot();
  fatNoMark[510] = 0;
  Bytes areasPastEnd = Fat16Boot();
  StoreLE16(areasPastEnd, 22, 30000);
  struct Case {
    const char* name;
    Bytes sector;
    uint64_t bytes;
  };
  // NTFS counts from sector 0: 204799 / 8 × 8 = 204792 sectors. FAT counts only the data area
  // after the reserved sectors, the FATs and the root folder. For FAT16 that is 40000 − 4 − 80 −
  // 32 = 39884 sectors, already a multiple of 4. Any check that fails gives 0.
  const Case cases[] = {
      // Total sectors rounded down to whole clusters.
      {"NTFS", NtfsBoot(8), 204799 / 8 * 8 * 512ull},
      // After 32 reserved sectors and two FATs of 128.
      {"FAT32", Fat32Boot(), (131072 - 32 - 256) / 8 * 8 * 512ull},
      // After 4 reserved sectors, two FATs of 40 and 512 root entries (32 sectors).
      {"FAT16", Fat16Boot(), (40000 - 4 - 80 - 32) / 4 * 4 * 512ull},
      {"FAT16 without 55 AA", fatNoMark, 0},
      {"FAT16 whose areas pass the volume end", areasPastEnd, 0},
      {"zeros with 55 AA", markOnly, 0},
      {"short buffer", Bytes(511, 0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(VolumeBytesFromBoot(c.sector), c.bytes) << c.name;
}

// An encrypted volume is recognised either by the OEM name or by a fixed pattern near the end of
// the sector. Zeroing one byte of that pattern is enough to break it.
TEST(BootSectorTest, EncryptedVolumeSignatures) {
  Bytes byName(512, 0);
  PutText(byName, 3, "-FVE-FS-");
  Bytes byTail(512, 0);
  std::memset(byTail.data() + 480, 'x', 8);
  std::memset(byTail.data() + 488, 0xFF, 19);
  byTail[508] = 0x1F;
  byTail[509] = 0x2C;
  Bytes brokenTail = byTail;
  brokenTail[500] = 0;
  EXPECT_TRUE(IsEncryptedBoot(byName));
  EXPECT_TRUE(IsEncryptedBoot(byTail));
  EXPECT_FALSE(IsEncryptedBoot(brokenTail));
  EXPECT_FALSE(IsEncryptedBoot(Fat32Boot()));
  // 100 bytes cannot hold either signature, so the check fails even though the buffer is filled.
  EXPECT_FALSE(IsEncryptedBoot(Bytes(100, 'x')));
}

TEST(BootSectorTest, ExtSuperblocks) {
  Bytes groupsDisagree = Ext4Superblock(0);
  StoreLE32(groupsDisagree, 0, 16384);  // inodes for two groups, blocks for one
  Bytes blocksBelowFirst = Ext4Superblock(1, 0);
  StoreLE32(blocksBelowFirst, 4, 1);    // block count 1 with first data block 1
  Bytes reservedInodesOnly = Ext4Superblock(0);
  // The first non-reserved inode equals the inode count, which leaves no usable inode.
  StoreLE32(reservedInodesOnly, 84, 8192);
  EXPECT_TRUE(IsExtSuperblock(Ext4Superblock(0)));
  // First data block 1 with 4 KiB blocks is refused, and 0 with 1 KiB blocks is refused too. The
  // first data block must be 1 exactly when blocks are 1 KiB.
  EXPECT_FALSE(IsExtSuperblock(Ext4Superblock(1)));
  EXPECT_TRUE(IsExtSuperblock(Ext4Superblock(1, 0)));   // 1 KiB blocks start at block 1
  EXPECT_FALSE(IsExtSuperblock(Ext4Superblock(0, 0)));
  EXPECT_FALSE(IsExtSuperblock(groupsDisagree));
  EXPECT_FALSE(IsExtSuperblock(blocksBelowFirst));
  EXPECT_FALSE(IsExtSuperblock(reservedInodesOnly));
  EXPECT_FALSE(IsExtSuperblock(Bytes(1000, 0)));
}

// The probe first holds only the superblock at byte 1024 and reads as ext. A FAT sector is then
// written at byte 0 while the superblock stays in place, and the result turns to FAT, so the boot
// sector wins. Writing NTFS over the FAT sector gives NTFS.
TEST(BootSectorTest, ClassifyTakesTheFirstMatch) {
  Bytes probe(kProbeBytes, 0);
  Bytes sb = Ext4Superblock(0);
  std::copy(sb.begin(), sb.end(), probe.begin() + 1024);
  EXPECT_EQ(ClassifyVolume(probe), FileSystemKind::kExt);
  Bytes fat = Fat32Boot();
  std::copy(fat.begin(), fat.end(), probe.begin());
  EXPECT_EQ(ClassifyVolume(probe), FileSystemKind::kFat);
  Bytes ntfs = NtfsBoot(128);
  std::copy(ntfs.begin(), ntfs.end(), probe.begin());
  EXPECT_EQ(ClassifyVolume(probe), FileSystemKind::kNtfs);
  // 1500 bytes end before the superblock would, and an empty buffer holds nothing, so both are
  // unknown.
  EXPECT_EQ(ClassifyVolume(Bytes(1500, 0)), FileSystemKind::kUnknown);
  EXPECT_EQ(ClassifyVolume({}), FileSystemKind::kUnknown);
}

}  // namespace
}  // namespace tallow
