// The partition-table reader on arbitrary disks: the input is the disk (its size in 512-byte sectors),
// and every entry, link and count in it must be checked before use. The first byte also picks the
// sector size, so that 4 KiB-sector disks are covered.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "disk/partition_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t sectorSize = (data[0] & 1) ? 4096 : 512;
  const uint8_t* disk = data + 1;
  const size_t bytes = size - 1;
  tallow::TableSectorReader read = [&](uint64_t lba, std::span<uint8_t> out) {
    if (lba >= bytes / sectorSize + 1) return false;
    // The last sector may be short: the rest reads as zeros.
    std::fill(out.begin(), out.end(), uint8_t{0});
    uint64_t at = lba * sectorSize;
    if (at < bytes) std::memcpy(out.data(), disk + at, std::min<size_t>(out.size(), bytes - at));
    return true;
  };
  // A disk larger than the input: positions far out are checked against the size, not the bytes.
  for (uint64_t total : {uint64_t{bytes / sectorSize + 1}, uint64_t{1} << 40}) {
    tallow::PartitionTable table = tallow::ReadPartitionTable(read, total, sectorSize);
    for (const tallow::TablePartition& p : table.partitions)
      if (p.sectorCount == 0 || p.firstSector + p.sectorCount > total) __builtin_trap();
  }
  return 0;
}
