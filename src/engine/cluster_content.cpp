/*
 * Reads file content from a volume's sectors. ClusterChainContent walks a cluster chain whose
 * sectors and links a subclass supplies, and hands out one cluster per ReadUnit through a buffer
 * it reuses. ReadVolumeSectors reads a plain run of sectors, clamped to the volume's end.
 */
#include "engine/cluster_content.h"

#include <algorithm>

#include "platform/error_codes.h"

namespace tallow {

ClusterChainContent::ClusterChainContent(const SectorDevice& device, uint32_t sectorSize, uint32_t sectorsPerCluster,
                                         uint64_t volumeEnd, uint32_t firstCluster)
    : device_(device), sectorSize_(sectorSize), sectorsPerCluster_(sectorsPerCluster), volumeEnd_(volumeEnd),
      cluster_(firstCluster), rereader_(device.fd.Get(), sectorSize) {}

int32_t ClusterChainContent::ReadUnit(std::span<const uint8_t>* unit) {
  *unit = {};
  uint64_t sector = 0;
  // An ended chain or an unmapped cluster gives an empty unit with status 0, which the caller
  // takes as content that ended early.
  if (ended_ || !ClusterSector(cluster_, &sector)) return kSuccess;
  if (sector >= volumeEnd_) return kErrorInvalidParameter;
  // Clamped to the volume: with 8 sectors per cluster and a cluster that starts 3 sectors before
  // volumeEnd, only 3 sectors are read.
  const uint64_t count = std::min<uint64_t>(sectorsPerCluster_, volumeEnd_ - sector);
  buffer_.resize(static_cast<size_t>(count * sectorSize_));
  // A sector the card cannot give is zeros in the file, which then counts as damaged.
  int32_t rc = ReadSectorsPastBad(device_, count, buffer_.data(), sector, sectorSize_, rereader_, &unreadable_);
  if (rc != kSuccess) return rc;
  *unit = std::span<const uint8_t>(buffer_.data(), buffer_.size());
  uint32_t next = 0;
  // A clamped cluster is the last one even when the chain links on past it.
  if (count < sectorsPerCluster_ || !NextCluster(cluster_, &next)) ended_ = true;
  else cluster_ = next;
  return kSuccess;
}

int32_t ReadVolumeSectors(const SectorDevice& device, uint32_t sectorSize, uint64_t volumeEnd, uint64_t sector,
                          uint64_t count, std::vector<uint8_t>& buffer, size_t* bytes) {
  *bytes = 0;
  if (sector >= volumeEnd) return kErrorInvalidParameter;
  count = std::min(count, volumeEnd - sector);
  buffer.resize(static_cast<size_t>(count * sectorSize));
  uint64_t read = 0;
  int32_t rc = ReadSectors(device, count, buffer.data(), sector, sectorSize, &read);
  *bytes = static_cast<size_t>(read * sectorSize);
  return rc;
}

}  // namespace tallow
