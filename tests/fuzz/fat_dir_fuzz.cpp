// FAT directory bytes and boot sectors from arbitrary input: the entry and block tests, names, long
// names and times over every entry, then the input read as a boot sector with a map built on it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fat/fat_structures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)tallow::DirBlockLooksValid(bytes);
  (void)tallow::IsDotPair(bytes);
  tallow::FatLongName longName;
  for (size_t at = 0; at < size; at += tallow::kFatDirEntrySize) {
    std::span<const uint8_t> rest = bytes.subspan(at);
    (void)tallow::EntryLooksValid(rest);
    tallow::FatDirEntry e = tallow::DecodeDirEntry(rest);
    uint64_t ft = 0;
    (void)tallow::ConvertCreated(rest, &ft);
    (void)tallow::ConvertAccessed(rest, &ft);
    (void)tallow::ConvertWritten(rest, &ft);
    if (e.IsLongName()) {
      if (!longName.Prepend(rest)) longName.Clear();
    } else {
      (void)tallow::ShortEntryName(rest, !e.IsDirectory());
      (void)tallow::ShortNameChecksum(rest.first(rest.size() < 11 ? rest.size() : 11));
      (void)longName.ToUtf8();
      longName.Clear();
    }
  }

  tallow::FatGeometry g;
  if (tallow::ParseFatGeometry(bytes, size > 600 ? data[600] : 0, &g)) {
    for (uint32_t n : {0u, 1u, 2u, 0xFFFFFFFFu}) (void)g.ClusterSector(n);
    (void)g.FatEntryCapacity();
    if (g.DataClusters() < (1u << 20)) {
      tallow::AllocationMap map;
      map.Reset(g);
      for (uint64_t n = 0; n < 64 && n + 600 < size; ++n) map.MarkUsed(data[n + 600] * 3u + 2);
      for (uint64_t start : {uint64_t{0}, g.firstDataSector + 1, g.totalSectors, uint64_t{1} << 40}) {
        uint64_t position = start, count = 0;
        map.NextFreeRange(g.totalSectors + 5, &position, &count);
        if (position > g.totalSectors + 5 || position + count > g.totalSectors + 5) __builtin_trap();
      }
    }
  }
  return 0;
}
