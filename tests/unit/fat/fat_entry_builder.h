// Builds FAT directory entries and boot sectors byte by byte for the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fat/fat_structures.h"
#include "platform/byte_order.h"

namespace tallow::test {

// Packs years since 1980 into bits 9-15, the month into bits 5-8 and the day into bits 0-4;
// 2015-06-01 gives 35<<9 | 6<<5 | 1 = 18113. Nothing is range-checked, so day 0 or month 13 can be
// built on purpose.
inline constexpr uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
// Seconds are kept in two-second steps, so an odd second rounds down; 24 o'clock can still be
// built for refusal tests.
inline constexpr uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// A short entry: name11 is the 11 stored bytes ("PHOTO   JPG"), dated 2015-06-01 12:00:00.
struct ShortEntry {
  std::string name11 = "FILE    TXT";
  uint8_t attributes = kFatAttrArchive;
  uint32_t cluster = 0;
  uint32_t size = 0;
  uint16_t date = DosDate(2015, 6, 1);
  uint16_t time = DosTime(12, 0, 0);

  // Fields go to their little-endian offsets: creation time and date at 14 and 16, access date at
  // 18, the cluster's high word at 20, write time and date at 22 and 24, its low word at 26 and
  // the size at 28. Bytes 12 and 13 stay zero, and a name11 shorter than 11 bytes leaves zeros.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> e(kFatDirEntrySize, 0);
    std::memcpy(e.data(), name11.data(), std::min<size_t>(11, name11.size()));
    e[11] = attributes;
    StoreLE16(e, 14, time);
    StoreLE16(e, 16, date);
    StoreLE16(e, 18, date);
    StoreLE16(e, 20, static_cast<uint16_t>(cluster >> 16));
    StoreLE16(e, 22, time);
    StoreLE16(e, 24, date);
    StoreLE16(e, 26, static_cast<uint16_t>(cluster));
    StoreLE32(e, 28, size);
    return e;
  }
};

// The long-name entries of name for a short entry with the given 11 bytes, in stored order (last
// part first).
inline std::vector<uint8_t> LongNameEntries(std::u16string_view name, std::string_view name11) {
  uint8_t checksum = ShortNameChecksum(std::span(reinterpret_cast<const uint8_t*>(name11.data()), 11));
  // Rounds up to whole 13-unit parts: 17 units need 2 parts, 255 need 20, and an empty name gives
  // no entries.
  size_t parts = (name.size() + 12) / 13;
  std::vector<uint8_t> out;
  static constexpr size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (size_t p = parts; p-- > 0;) {
    std::vector<uint8_t> e(kFatDirEntrySize, 0);
    e[0] = static_cast<uint8_t>((p + 1) | (p + 1 == parts ? kFatLongNameLast : 0));
    e[11] = kFatAttrLongName;
    e[13] = checksum;
    for (size_t i = 0; i < 13; ++i) {
      size_t at = p * 13 + i;
      // One zero terminator follows the name and 0xFFFF fills the rest of its part; a name whose
      // length is a multiple of 13 gets no terminator.
      char16_t c = at < name.size() ? name[at] : at == name.size() ? u'\0' : u'\xFFFF';
      StoreLE16(e, kOffsets[i], static_cast<uint16_t>(c));
    }
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// The "." and ".." entries of a directory at cluster self whose parent is parent.
inline std::vector<uint8_t> DotPair(uint32_t self, uint32_t parent) {
  std::vector<uint8_t> out = ShortEntry{".          ", kFatAttrDirectory, self, 0}.Bytes();
  Append(out, ShortEntry{"..         ", kFatAttrDirectory, parent, 0}.Bytes());
  return out;
}

struct BootFields {
  uint16_t bytesPerSector = 512;
  uint8_t sectorsPerCluster = 1;
  uint16_t reserved = 1;
  uint8_t fats = 2;
  uint16_t rootEntries = 512;
  uint32_t totalSectors = 0;
  uint32_t sectorsPerFat = 0;
  bool fat32 = false;
  uint32_t rootCluster = 2;
};

// The FAT32 branch writes only the 32-bit total, FAT size, root cluster and type text, leaving
// root entries and the 16-bit FAT size zero; the other branch cuts sectorsPerFat to 16 bits.
inline std::vector<uint8_t> BootSector(const BootFields& s) {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB;
  b[1] = 0x58;
  b[2] = 0x90;
  StoreLE16(b, 11, s.bytesPerSector);
  b[13] = s.sectorsPerCluster;
  StoreLE16(b, 14, s.reserved);
  b[16] = s.fats;
  if (s.fat32) {
    StoreLE32(b, 32, s.totalSectors);
    StoreLE32(b, 36, s.sectorsPerFat);
    StoreLE32(b, 44, s.rootCluster);
    std::memcpy(b.data() + 82, "FAT32   ", 8);
  } else {
    StoreLE16(b, 17, s.rootEntries);
    if (s.totalSectors < 65536) StoreLE16(b, 19, static_cast<uint16_t>(s.totalSectors));
    else StoreLE32(b, 32, s.totalSectors);
    StoreLE16(b, 22, static_cast<uint16_t>(s.sectorsPerFat));
  }
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

}  // namespace tallow::test
