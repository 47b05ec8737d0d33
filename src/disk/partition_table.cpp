/*
 * Reads a disk's partition table through a sector reader callback and returns its partitions
 * ordered by first sector. ReadPartitionTable rejects sector 0 unless it has the boot mark, is not
 * itself a volume boot sector, and has valid status bytes. It then prefers a GPT when a protective
 * entry leads to a valid GPT header; otherwise it takes the MBR primary entries and walks the
 * logical chain of each extended one. Every candidate goes through one Builder, which clips it to
 * the disk and drops empty, sector-0 or overlapping ranges, so the first range taken wins.
 */
#include "disk/partition_table.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "disk/boot_sector.h"

namespace tallow {

namespace {

// Offset of the first of the four 16-byte entries in the MBR.
constexpr size_t kMbrEntries = 446;
constexpr size_t kMbrEntrySize = 16;
constexpr uint8_t kGptProtective = 0xEE;

// Little-endian reads; at must leave room in b for the width read.
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint64_t Le64(std::span<const uint8_t> b, size_t at) { return Le32(b, at) | uint64_t{Le32(b, at + 4)} << 32; }

// The mark is checked at bytes 510 and 511 even when sectors are larger than 512.
bool HasBootMark(std::span<const uint8_t> s) { return s.size() >= 512 && s[510] == 0x55 && s[511] == 0xAA; }

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

struct MbrEntry {
  uint8_t status = 0;
  uint8_t type = 0;
  uint64_t first = 0;  // relative to whatever the entry is relative to
  uint64_t count = 0;
};

MbrEntry EntryAt(std::span<const uint8_t> s, int index) {
  size_t at = kMbrEntries + static_cast<size_t>(index) * kMbrEntrySize;
  // Each entry has the status byte at 0, the type at 4, the first sector at 8 and the count at 12,
  // both 32-bit little-endian.
  return MbrEntry{s[at], s[at + 4], Le32(s, at + 8), Le32(s, at + 12)};
}

class Builder {
 public:
  explicit Builder(uint64_t total) : total_(total) {}

  // Takes [first, first + count) clipped to the disk, unless it is empty or overlaps a taken one.
  void Add(int32_t number, uint64_t first, uint64_t count, uint8_t type) {
    // first == 0 excludes any range covering the table sector itself.
    if (count == 0 || first == 0 || first >= total_) return;
    // Clipped to the disk: first 900 with count 200 on a 1000-sector disk keeps 100.
    count = std::min(count, total_ - first);
    for (const TablePartition& p : parts_)
      if (first < p.firstSector + p.sectorCount && p.firstSector < first + count) return;
    parts_.push_back(TablePartition{number, first, count, type});
  }

  std::vector<TablePartition> Take() {
    std::sort(parts_.begin(), parts_.end(),
              [](const TablePartition& a, const TablePartition& b) { return a.firstSector < b.firstSector; });
    // Leaves the builder empty, so the list is handed out once.
    return std::move(parts_);
  }

 private:
  uint64_t total_;
  std::vector<TablePartition> parts_;
};

// Logical partitions: each extended boot record holds one logical partition (relative to the record)
// and a link to the next record (relative to the start of the extended partition).
void ReadLogical(const TableSectorReader& read, uint64_t extStart, uint64_t extCount, uint64_t total,
                 uint32_t sectorSize, Builder& out) {
  std::vector<uint8_t> sector(sectorSize);
  // Remembers each record visited, so a chain that links back ends instead of looping.
  std::set<uint64_t> seen;
  uint64_t ebr = extStart;
  // Logical partitions are numbered from 5, after the four primary slots.
  int32_t number = 5;
  const uint64_t extEnd = std::min(total, extStart + extCount);
  for (int i = 0; i < kMaxLogicalPartitions && ebr < extEnd && seen.insert(ebr).second; ++i) {
    if (!read(ebr, sector) || !HasBootMark(sector)) return;
    MbrEntry logical = EntryAt(sector, 0);
    MbrEntry next = EntryAt(sector, 1);
    // An entry that is empty, extended, or starts at the record itself is skipped, but the chain
    // still goes on.
    if (logical.type != 0 && !IsExtended(logical.type) && logical.first != 0) {
      // A record at 2048 with first 63 puts the logical partition at 2111.
      uint64_t first = ebr + logical.first;
      // A partition starting past the extended partition is dropped, and one reaching past it is
      // cut at its end.
      if (first < extEnd) out.Add(number++, first, std::min(logical.count, extEnd - first), logical.type);
    }
    if (!IsExtended(next.type) || next.first == 0) return;
    // The link is relative to the extended partition's start, not to the current record.
    ebr = extStart + next.first;
  }
}

bool ReadGpt(const TableSectorReader& read, uint64_t total, uint32_t sectorSize, Builder& out) {
  // The header is at sector 1 and the entries come after it, so fewer than 3 sectors cannot hold a
  // GPT.
  if (total < 3 || sectorSize < 512) return false;
  std::vector<uint8_t> header(sectorSize);
  if (!read(1, header) || std::memcmp(header.data(), "EFI PART", 8) != 0) return false;
  const uint32_t headerSize = Le32(header, 12);
  // The header must cover its fixed fields and fit in one sector.
  if (headerSize < 92 || headerSize > sectorSize) return false;
  const uint64_t entriesLba = Le64(header, 72);
  // Capped at kMaxGptEntries so a huge count cannot drive the loop.
  const uint32_t entryCount = std::min(Le32(header, 80), kMaxGptEntries);
  const uint32_t entrySize = Le32(header, 84);
  // An entry size that divides the sector keeps every entry inside one sector read.
  if (entrySize < 128 || entrySize > sectorSize || entrySize % 8 != 0 || sectorSize % entrySize != 0) return false;
  if (entriesLba < 2 || entriesLba >= total) return false;
  const uint32_t perSector = sectorSize / entrySize;
  std::vector<uint8_t> sector(sectorSize);
  // Means no sector is loaded yet; every lba reached below is under total and so differs from it.
  uint64_t loaded = UINT64_MAX;
  for (uint32_t i = 0; i < entryCount; ++i) {
    // With 512-byte sectors and 128-byte entries there are four per sector, so entry 9 is in
    // sector entriesLba + 2, slot 1.
    uint64_t lba = entriesLba + i / perSector;
    if (lba >= total) break;
    if (lba != loaded) {
      // A failed read ends the scan but keeps the entries already taken, and the GPT still counts
      // as read.
      if (!read(lba, sector)) break;
      loaded = lba;
    }
    std::span<const uint8_t> e(sector.data() + static_cast<size_t>(i % perSector) * entrySize, entrySize);
    // An all-zero type GUID, the first 16 bytes, marks an unused entry.
    bool unused = std::all_of(e.begin(), e.begin() + 16, [](uint8_t b) { return b == 0; });
    uint64_t first = Le64(e, 32), last = Le64(e, 40);
    if (unused || last < first) continue;
    // The last sector is inclusive, hence the +1. Each GPT partition gets kGptProtective as its
    // type byte and its slot number counted from 1.
    out.Add(static_cast<int32_t>(i + 1), first, last - first + 1, kGptProtective);
  }
  return true;
}

}  // namespace

PartitionTable ReadPartitionTable(const TableSectorReader& read, uint64_t totalSectors, uint32_t sectorSize) {
  PartitionTable table;
  // Sector sizes outside 512..65536, or disks under 2 sectors, give an empty table of the default
  // kind.
  if (sectorSize < 512 || sectorSize > 65536 || totalSectors < 2) return table;
  std::vector<uint8_t> mbr(sectorSize);
  if (!read(0, mbr) || !HasBootMark(mbr)) return table;
  // A volume boot sector also ends in the boot mark: a card formatted without a table is one volume.
  if (ClassifyVolume(std::span<const uint8_t>(mbr.data(), 512)) != FileSystemKind::kUnknown) return table;
  MbrEntry entries[4];
  for (int i = 0; i < 4; ++i) {
    entries[i] = EntryAt(mbr, i);
    // The status byte is 0 or 0x80 in every table; anything else is not a table.
    if (entries[i].status != 0 && entries[i].status != 0x80) return table;
  }
  Builder builder(totalSectors);
  for (const MbrEntry& e : entries) {
    if (e.type == kGptProtective) {
      // A protective entry whose GPT header fails falls through to the MBR reading below, where
      // protective entries are skipped.
      if (ReadGpt(read, totalSectors, sectorSize, builder)) {
        table.kind = PartitionTableKind::kGpt;
        table.partitions = builder.Take();
        return table;
      }
    }
  }
  for (int i = 0; i < 4; ++i) {
    const MbrEntry& e = entries[i];
    if (e.type == 0 || e.type == kGptProtective) continue;
    if (IsExtended(e.type)) {
      // The extended entry's start is absolute; its logical partitions come from the chain of boot
      // records inside it.
      if (e.first != 0 && e.first < totalSectors) ReadLogical(read, e.first, e.count, totalSectors, sectorSize, builder);
    } else {
      // Primary entries are numbered 1 to 4 by slot, so empty slots leave gaps in the numbers.
      builder.Add(i + 1, e.first, e.count, e.type);
    }
  }
  table.partitions = builder.Take();
  // An MBR that yields no partition keeps the default kind.
  if (!table.partitions.empty()) table.kind = PartitionTableKind::kMbr;
  return table;
}

}  // namespace tallow
