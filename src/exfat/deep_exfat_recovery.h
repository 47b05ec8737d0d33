// CProfessionalExfatRecovery: the exFAT part of the deep scan. The walk hands it every sector that
// holds exFAT directory entry sets (LooksLikeExfatDirectorySector); it keeps the sets found there
// with the cluster each lies in, and when the walk ends it rebuilds folders from them: a folder
// entry names the directory that starts at its first cluster (every cluster of it when the folder
// is contiguous), so the folders of a card formatted again come back by name, below the folder
// whose directory held their entry, or below "LostFolder<cluster>" where that directory was never
// named. Cluster arithmetic comes from the volume's boot sector (a quick format keeps the layout);
// a volume without an exFAT boot sector gives nothing. Contents are read as the fast engine reads
// them; its record fields mean the same, with engine code 6.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "exfat/fast_exfat_recovery.h"

namespace tallow {

class CProfessionalExfatRecovery final : public CFastExfatRecovery {
 public:
  CProfessionalExfatRecovery() = default;

  // name null: a new "Pro_Exfat_" result file in the current scan folder; else reopen that file.
  int32_t CreateResultStore(const std::string* name);
  // Whether the volume's boot sector gave a layout: without one no sector can be placed.
  bool Ready() const { return IsOpen(); }
  // bytes starts at an absolute sector (in units of sectorSize) that holds directory entry sets; the
  // sets that start in that sector are kept (they may run on into the rest of bytes, or past it).
  void AddDirectorySector(std::span<const uint8_t> bytes, uint32_t sectorSize, uint64_t sectorNumber);
  // Writes the records: folders, then the files in them.
  int32_t FinishScan();

  // What the engine holds between two sectors, for a scan that is stopped and continued.
  void SaveWalkState(std::vector<uint8_t>& out) const;
  bool LoadWalkState(std::span<const uint8_t> bytes);

  // At most this many entry sets are kept; further ones are dropped (counted).
  static constexpr size_t kMaxSets = 1u << 20;
  uint64_t Dropped() const { return dropped_; }

 private:
  struct Found {
    ExfatEntrySet set;
    uint32_t directory = 0;    // cluster that holds the entry
    uint64_t entrySector = 0;  // absolute, the volume's sectors
  };
  std::vector<Found> found_;
  uint64_t dropped_ = 0;
};

}  // namespace tallow
