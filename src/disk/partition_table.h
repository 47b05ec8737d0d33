// Partition tables of whole disks and card images: the MBR with its primary entries and the chain of
// extended boot records, and the GPT header with its entry array. Every sector comes through a reader
// the caller gives, so the parser sees only bytes it asked for; every count and position from the disk
// is checked against the disk's size before it is used, and the extended chain has a hard bound.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tallow {

enum class PartitionTableKind { kNone, kMbr, kGpt };

struct TablePartition {
  int32_t number = 0;         // 1..4 primary, 5.. logical (MBR); entry index + 1 (GPT)
  uint64_t firstSector = 0;   // in the disk's sectors
  uint64_t sectorCount = 0;   // never reaches past the disk's end
  uint8_t mbrType = 0;        // the MBR type byte; 0xEE for a GPT entry
};

struct PartitionTable {
  PartitionTableKind kind = PartitionTableKind::kNone;
  std::vector<TablePartition> partitions;  // by first sector
};

// Fills out (sectorSize bytes) with the disk's sector lba; false when it cannot be read.
using TableSectorReader = std::function<bool(uint64_t lba, std::span<uint8_t> out)>;

// Longest chain of extended boot records followed, and most GPT entries read.
inline constexpr int kMaxLogicalPartitions = 128;
inline constexpr uint32_t kMaxGptEntries = 1024;

// The partitions of a disk of totalSectors sectors. A first sector that holds a file system of its
// own (a card formatted without a table) has no table. Entries that are empty, start outside the disk
// or overlap one already taken are left out.
PartitionTable ReadPartitionTable(const TableSectorReader& read, uint64_t totalSectors, uint32_t sectorSize);

}  // namespace tallow
