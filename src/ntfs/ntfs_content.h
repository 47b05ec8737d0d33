// The content of an NTFS file as both NTFS engines hand it to a recovery or a preview: a resident
// value copied out of its record (ResidentCopy), or a run list placed on the volume and read in
// units of at most 64 KiB, sparse runs as zeros.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "disk/sector_device.h"
#include "engine/file_output.h"
#include "ntfs/ntfs_structures.h"

namespace tallow {

// Bytes held in memory, handed out as one unit.
class NtfsBufferContent final : public RecordContent {
 public:
  explicit NtfsBufferContent(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  int32_t ReadUnit(std::span<const uint8_t>* unit) override;

 private:
  std::vector<uint8_t> bytes_;
  bool given_ = false;
};

// Placed runs read in order. Sector numbers are absolute: an extent's LCN times clusterSectors plus
// volumeStart. A unit ends at a run's end. A sector that cannot be read is zeros in the unit and
// counted (UnreadableSectors); a range the device refuses ends the content with its code, and a run
// whose position or length overflows with 30.
class NtfsRunContent final : public RecordContent {
 public:
  NtfsRunContent(const SectorDevice& device, std::vector<NtfsExtent> extents, uint64_t volumeStart,
                 uint32_t sectorSize, uint32_t clusterSectors);
  int32_t ReadUnit(std::span<const uint8_t>* unit) override;

 private:
  const SectorDevice& device_;
  std::vector<NtfsExtent> extents_;
  uint64_t volumeStart_;
  uint32_t sectorSize_;
  uint32_t clusterSectors_;
  std::vector<uint8_t> buffer_;
  SectorRereader rereader_;
  size_t index_ = 0;
  uint64_t done_ = 0;  // sectors of the current extent already handed out
};

}  // namespace tallow
