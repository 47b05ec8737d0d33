/*
 * Tests the exFAT decoding: directory entry sets (file, stream and name entries) taken from a real
 * root directory sector, timestamps converted to file times, a check of whether a sector looks
 * like directory data, boot sector validation with cluster and sector arithmetic, and the search
 * for free ranges in the allocation bitmap. Most tests start from kRootHex or BootSector and
 * change a single byte, checking that each rule rejects the damaged input or marks it with a bad
 * checksum.
 */
#include "exfat/exfat_structures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk/boot_sector.h"
#include "platform/byte_order.h"
#include "platform/file_time.h"

namespace tallow {
namespace {

// Reads two hex digits per byte. The i + 1 < size bound drops a trailing odd digit.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The start of a root directory written by mkfs.exfat and exfat-fuse: label, bitmap, up-case table, the
// live folder "DCIM", the deleted folder "Docs" and the deleted file "frag1.bin" (fragmented, 81,920 bytes,
// written 2026-12-13 01:12:03.00 with a valid UTC offset of 0).
const std::string kRootHex =
    "8304430041005200440000000000000000000000000000000000000000000000"
    "810000000000000000000000000000000000000002000000c007000000000000"
    "820000000dd319e600000000000000000000000003000000cc16000000000000"
    "8502b8731000000081098d5d81098d5d81098d5d000080808000000000000000"
    "c003000432400000001000000000000000000000060000000010000000000000"
    "c1004400430049004d0000000000000000000000000000000000000000000000"
    "0502b9131000000081098d5d81098d5d81098d5d006480808000000000000000"
    "4003000434e00000001000000000000000000000080000000010000000000000"
    "410044006f006300730000000000000000000000000000000000000000000000"
    "05028cea2000000081098d5d81098d5d81098d5d646480808000000000000000"
    "4001000961b00000004001000000000000000000540000000040010000000000"
    "4100660072006100670031002e00620069006e00000000000000000000000000";

// Zero padding to 512 bytes fills the rest of the sector with type-0 entries, which end the
// directory.
std::vector<uint8_t> RootSector() {
  std::vector<uint8_t> sector = FromHex(kRootHex);
  sector.resize(512, 0);
  return sector;
}

// A failed conversion fails the test without stopping it, and returns a default SystemTime.
SystemTime ToSystemTime(uint64_t ft) {
  SystemTime st;
  EXPECT_TRUE(FileTimeToSystemTime(ft, &st));
  return st;
}

// ParseExfatEntrySet takes a byte offset, 32 per entry, and returns how many entries the set used.
// DCIM at entry 3 and frag1.bin at entry 9 each use 3: file, stream and one name entry.
TEST(ExfatEntrySet, DecodesLiveAndDeletedSetsWrittenByTheRealDriver) {
  const std::vector<uint8_t> dir = RootSector();
  ExfatEntrySet set;
  ASSERT_EQ(ParseExfatEntrySet(dir, 3 * 32, &set), 3u);
  EXPECT_EQ(set.name, "DCIM");
  EXPECT_FALSE(set.deleted);
  EXPECT_TRUE(set.checksumOk);
  EXPECT_TRUE(set.IsDirectory());
  EXPECT_TRUE(set.NoFatChain());
  EXPECT_EQ(set.firstCluster, 6u);
  EXPECT_EQ(set.dataLength, 4096u);

  ASSERT_EQ(ParseExfatEntrySet(dir, 9 * 32, &set), 3u);
  EXPECT_EQ(set.name, "frag1.bin");
  EXPECT_TRUE(set.deleted);
  EXPECT_TRUE(set.checksumOk) << "the checksum of a deleted set counts its in-use bits as set";
  EXPECT_FALSE(set.IsDirectory());
  EXPECT_FALSE(set.NoFatChain());
  EXPECT_EQ(set.firstCluster, 84u);
  EXPECT_EQ(set.dataLength, 81920u);
  const SystemTime st = ToSystemTime(set.modified);
  EXPECT_EQ(std::make_tuple(st.year, st.month, st.day, st.hour, st.minute, st.second, st.milliseconds),
            std::make_tuple(2026, 12, 13, 1, 12, 3, 0));

  // Not a set: the bitmap entry, a stream entry, the end of the data.
  EXPECT_EQ(ParseExfatEntrySet(dir, 1 * 32, &set), 0u);
  EXPECT_EQ(ParseExfatEntrySet(dir, 4 * 32, &set), 0u);
  // Cutting the data to 10 entries leaves the set at entry 9 without its stream and name entries,
  // so nothing is parsed.
  EXPECT_EQ(ParseExfatEntrySet(std::span<const uint8_t>(dir).first(10 * 32), 9 * 32, &set), 0u);
}

TEST(ExfatEntrySet, RefusesSetsThatCannotBeOneFile) {
  struct Case {
    const char* name;
    size_t at;  // byte of the frag1.bin set to change
    uint8_t value;
    bool refused;  // else: listed with a bad checksum
  };
  // Each case changes one byte of the frag1.bin set, which starts at byte 9 * 32. Offsets inside
  // it are entry * 32 plus the field's byte, for example 10 * 32 + 3 for the name length in the
  // stream entry.
  const Case cases[] = {
      {"live stream after a deleted file entry (slot reused)", 10 * 32, 0xC0, true},
      {"name entry missing", 11 * 32, 0x00, true},
      {"secondary count 1", 9 * 32 + 1, 1, true},
      {"secondary count 18", 9 * 32 + 1, 18, true},
      {"name length 0", 10 * 32 + 3, 0, true},
      {"name longer than its entries", 10 * 32 + 3, 16, true},
      {"slash in the name", 11 * 32 + 2, '/', true},
      {"control character in the name", 11 * 32 + 2, 0x07, true},
      {"volume-label attribute", 9 * 32 + 4, 0x08, true},
      {"cluster 1", 10 * 32 + 20, 1, true},
      {"valid length above the length", 10 * 32 + 15, 1, true},
      {"a changed name letter", 11 * 32 + 4, 'X', false},
      {"a changed size", 10 * 32 + 24, 0x01, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> dir = RootSector();
    dir[c.at] = c.value;
    ExfatEntrySet set;
    const size_t n = ParseExfatEntrySet(dir, 9 * 32, &set);
    // A structural fault refuses the set (0 entries). A change that keeps the structure valid
    // still gives 3 entries, but with checksumOk false.
    if (c.refused) {
      EXPECT_EQ(n, 0u);
    } else {
      EXPECT_EQ(n, 3u);
      EXPECT_FALSE(set.checksumOk);
    }
  }
}

// Builds a deleted set by hand. The 19 name units need two name entries of 15 units each (i / 15
// gives entries 2 and 3), so the secondary count is 3 and the set is 4 entries long.
TEST(ExfatEntrySet, JoinsNamesAcrossEntriesAsUtf8) {
  // "Grüße aus Köln.jpeg" (19 units) in two name entries, deleted.
  const std::u16string name = u"Grüße aus Köln.jpeg";
  std::vector<uint8_t> set(4 * 32, 0);
  set[0] = 0x05;
  set[1] = 3;
  StoreLE16(set, 4, 0x20);
  set[32] = 0x40;
  set[33] = 0x03;  // allocation possible, contiguous
  set[35] = static_cast<uint8_t>(name.size());
  StoreLE32(set, 32 + 20, 9);
  StoreLE64(set, 32 + 24, 5000);
  StoreLE64(set, 32 + 8, 5000);
  for (size_t i = 0; i < name.size(); ++i) {
    const size_t entry = 2 + i / 15;
    set[entry * 32] = 0x41;
    StoreLE16(set, entry * 32 + 2 + 2 * (i % 15), name[i]);
  }
  // The checksum covers all 4 entries and is stored at byte 2 of the file entry.
  StoreLE16(set, 2, ExfatSetChecksum(set, 4));
  ExfatEntrySet out;
  ASSERT_EQ(ParseExfatEntrySet(set, 0, &out), 4u);
  EXPECT_EQ(out.name, "Grüße aus Köln.jpeg");
  EXPECT_TRUE(out.checksumOk);
  EXPECT_TRUE(out.NoFatChain());
  // Setting the in-use bits gives the same checksum: it was written while the set was live.
  for (size_t e = 0; e < 4; ++e) set[e * 32] |= 0x80;
  EXPECT_EQ(ExfatSetChecksum(set, 4), LoadLE16(set, 2));
}

TEST(ExfatTime, StampIncrementAndOffset) {
  // 2024-02-29 13:37:42 as a stamp.
  const uint32_t stamp = (44u << 25) | (2u << 21) | (29u << 16) | (13u << 11) | (37u << 5) | 21u;
  struct Case {
    const char* name;
    uint32_t stamp;
    uint8_t increment;
    uint8_t offset;
    bool ok;
    uint16_t hour, minute, second, ms;
  };
  // The increment counts 10 ms, so 199 adds 1.99 s: 42 s becomes 43 s 990 ms. The offset byte uses
  // bit 7 as its valid flag and the low 7 bits as signed quarter hours: 8 is +2 h, and 128 - 20 =
  // 108 is -20, or -5 h. Subtracting the offset gives UTC.
  const Case cases[] = {
      {"no offset: the wall clock as written", stamp, 0, 0x00, true, 13, 37, 42, 0},
      {"199 x 10 ms", stamp, 199, 0x00, true, 13, 37, 43, 990},
      {"UTC+2 (8 quarters) back to UTC", stamp, 0, 0x80 | 8, true, 11, 37, 42, 0},
      {"UTC-5 (-20 quarters) forward to UTC", stamp, 0, 0x80 | (128 - 20), true, 18, 37, 42, 0},
      {"offset without its valid bit is ignored", stamp, 0, 8, true, 13, 37, 42, 0},
      {"increment above 199", stamp, 200, 0, false, 0, 0, 0, 0},
      {"month 13", (44u << 25) | (13u << 21) | (1u << 16), 0, 0, false, 0, 0, 0, 0},
      {"hour 24", (44u << 25) | (1u << 21) | (1u << 16) | (24u << 11), 0, 0, false, 0, 0, 0, 0},
      {"February 30th", (44u << 25) | (2u << 21) | (30u << 16), 0, 0, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ft starts at 1, so a failed case also shows that the output was reset to 0.
    uint64_t ft = 1;
    ASSERT_EQ(ExfatTimeToFileTime(c.stamp, c.increment, c.offset, &ft), c.ok);
    if (!c.ok) {
      EXPECT_EQ(ft, 0u);
      continue;
    }
    const SystemTime st = ToSystemTime(ft);
    EXPECT_EQ(st.day, 29);
    EXPECT_EQ(std::make_tuple(st.hour, st.minute, st.second, st.milliseconds),
              std::make_tuple(c.hour, c.minute, c.second, c.ms));
  }
}

TEST(ExfatDirectorySector, TellsDirectoryDataFromOtherSectors) {
  const std::vector<uint8_t> root = RootSector();
  EXPECT_TRUE(LooksLikeExfatDirectorySector(root));
  // The deleted sets alone (the sector a quick format leaves of a sub-folder) still are one.
  std::vector<uint8_t> sub(root.begin() + 6 * 32, root.end());
  sub.resize(512, 0);
  EXPECT_TRUE(LooksLikeExfatDirectorySector(sub));

  std::vector<uint8_t> zeros(512, 0);
  EXPECT_FALSE(LooksLikeExfatDirectorySector(zeros));
  std::vector<uint8_t> noise(512);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 7);
  EXPECT_FALSE(LooksLikeExfatDirectorySector(noise));
  // Bytes after the end mark must be zero.
  std::vector<uint8_t> tail = root;
  tail[500] = 0x11;
  EXPECT_FALSE(LooksLikeExfatDirectorySector(tail));
  // A set whose checksum no longer fits proves nothing.
  std::vector<uint8_t> onlyBad(root.begin() + 9 * 32, root.begin() + 12 * 32);
  // This byte is inside frag1.bin's name entry. Changing it breaks the checksum of the only set
  // left, so the sector is not accepted.
  onlyBad[11 * 32 - 9 * 32 + 4] = 'X';
  onlyBad.resize(512, 0);
  EXPECT_FALSE(LooksLikeExfatDirectorySector(onlyBad));
}

// Builds a minimal valid boot sector: volume length, FAT offset and length, heap offset, cluster
// count and root cluster, then sector shift 9 (512 bytes), cluster shift 3 (8 sectors), one FAT,
// and the 0x55 0xAA mark.
std::vector<uint8_t> BootSector(uint8_t sectorShift = 9, uint8_t clusterShift = 3) {
  std::vector<uint8_t> b(512, 0);
  std::memcpy(b.data() + 3, "EXFAT   ", 8);
  StoreLE64(b, 72, 131072);
  StoreLE32(b, 80, 2048);
  StoreLE32(b, 84, 128);
  StoreLE32(b, 88, 4096);
  StoreLE32(b, 92, 15872);
  StoreLE32(b, 96, 5);
  b[108] = sectorShift;
  b[109] = clusterShift;
  b[110] = 1;
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

TEST(ExfatBoot, RecognisedAndMeasured) {
  const std::vector<uint8_t> boot = BootSector();
  EXPECT_EQ(ClassifyVolume(boot), FileSystemKind::kExfat);
  ExfatGeometry g;
  ASSERT_TRUE(ParseExfatGeometry(boot, 100, &g));
  // 512 << 3 gives 4096 bytes per cluster. Cluster 2 is the first sector of the heap, 100 + 4096,
  // and cluster 5 is 3 * 8 = 24 sectors later.
  EXPECT_EQ(g.BytesPerCluster(), 4096u);
  EXPECT_EQ(g.ClusterSector(2), 100u + 4096);
  EXPECT_EQ(g.ClusterSector(5), 100u + 4096 + 24);
  uint32_t c = 0;
  // Sector offset 27 into the heap divided by 8 gives 3, so cluster 5. A sector before the heap
  // has no cluster.
  ASSERT_TRUE(g.ClusterOfSector(100 + 4096 + 27, &c));
  EXPECT_EQ(c, 5u);
  EXPECT_FALSE(g.ClusterOfSector(100 + 4095, &c));

  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
  };
  // Each case breaks one rule. Zeroing byte 81 turns a FAT offset of 2048 into 0. Cluster shift 17
  // with sector shift 9 gives 2^26 bytes, above 32 MiB. Root cluster 1 is below the first cluster,
  // 2.
  const Case bad[] = {
      {"name", 3, 'F'},           {"BPB byte not zero", 11, 2},    {"sector shift 8", 108, 8},
      {"sector shift 13", 108, 13}, {"cluster above 32 MiB", 109, 17}, {"three FATs", 110, 3},
      {"FAT inside the boot region", 81, 0}, {"root cluster 1", 96, 1}, {"boot mark", 510, 0},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = boot;
    b[c.at] = c.value;
    EXPECT_NE(ClassifyVolume(b), FileSystemKind::kExfat);
    EXPECT_FALSE(ParseExfatGeometry(b, 0, &g));
  }
  // A FAT that cannot hold an entry per cluster.
  std::vector<uint8_t> small = boot;
  StoreLE32(small, 84, 1);
  std::string why;
  EXPECT_FALSE(ParseExfatGeometry(small, 0, &g, &why));
  EXPECT_NE(why.find("FAT length"), std::string::npos);
}

TEST(ExfatBitmap, FreeRangesInSectors) {
  ExfatGeometry g;
  g.heapOffset = 100;
  g.sectorsPerCluster = 4;
  g.clusterCount = 20;
  // Clusters 2-4 used, 5-6 free, 7 used, 8-21 free.
  const std::vector<uint8_t> bits = {0b00100111, 0x00, 0x00};
  ExfatBitmap map;
  map.Assign(bits, g);
  struct Case {
    const char* name;
    uint64_t from;
    uint64_t volumeSectors;
    uint64_t position, count;
  };
  // From 0, the first free cluster is 5, at sector 112, and its run covers clusters 5-6, so 8
  // sectors. Sector 121 lies in used cluster 7, so the next run starts at cluster 8 (sector 124)
  // and runs to the volume's end, 200 or 150. Past the end, the position is clamped to the volume
  // size with a count of 0.
  const Case cases[] = {
      {"boot region skipped to the first free cluster", 0, 200, 112, 8},
      {"inside a free run", 114, 200, 114, 6},
      {"the last run reaches the volume's end", 121, 200, 124, 76},
      {"clipped by a short volume", 121, 150, 124, 26},
      {"past the end", 500, 200, 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // n starts at 99, so every case shows the count is written. The return value is 1 even when
    // the count is 0.
    uint64_t p = c.from, n = 99;
    EXPECT_EQ(map.NextFreeRange(c.volumeSectors, &p, &n), 1);
    EXPECT_EQ(p, c.position);
    EXPECT_EQ(n, c.count);
  }
  EXPECT_TRUE(map.IsUsed(2));
  EXPECT_FALSE(map.IsUsed(5));
  EXPECT_TRUE(map.IsUsed(22)) << "outside the heap";
  // A bitmap shorter than the clusters: the missing clusters count as used.
  ExfatBitmap shortMap;
  // One byte covers only clusters 2-9, so cluster 10 counts as used.
  shortMap.Assign(std::vector<uint8_t>{0x00}, g);
  EXPECT_FALSE(shortMap.IsUsed(9));
  EXPECT_TRUE(shortMap.IsUsed(10));
}

}  // namespace
}  // namespace tallow
