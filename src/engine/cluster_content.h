// The content of a file on a FAT-like volume, read one cluster at a time: the engine says where a
// cluster lies and which cluster follows it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "disk/sector_device.h"
#include "engine/file_output.h"

namespace tallow {

class ClusterChainContent : public RecordContent {
 public:
  // volumeEnd: the first absolute sector behind the volume; a cluster there or beyond is refused (87).
  ClusterChainContent(const SectorDevice& device, uint32_t sectorSize, uint32_t sectorsPerCluster,
                      uint64_t volumeEnd, uint32_t firstCluster);
  // A cluster at a time. A sector the card cannot give is zeros in the unit and counted; the last
  // cluster of a cut-off volume is read as far as the volume goes and ends the content.
  int32_t ReadUnit(std::span<const uint8_t>* unit) final;

 protected:
  // The absolute first sector of cluster; false when it is no cluster of the volume (the content
  // ends there).
  virtual bool ClusterSector(uint32_t cluster, uint64_t* sector) const = 0;
  // The cluster that follows cluster in the file; false when the file's clusters end.
  virtual bool NextCluster(uint32_t cluster, uint32_t* next) = 0;

 private:
  const SectorDevice& device_;
  uint32_t sectorSize_;
  uint32_t sectorsPerCluster_;
  uint64_t volumeEnd_;
  uint32_t cluster_;
  bool ended_ = false;
  std::vector<uint8_t> buffer_;
  SectorRereader rereader_;
};

// Reads count sectors from sector, cut at volumeEnd, into buffer (resized to fit); *bytes is what
// was read. 87 for a start at or behind volumeEnd, else ReadSectors' answer.
int32_t ReadVolumeSectors(const SectorDevice& device, uint32_t sectorSize, uint64_t volumeEnd, uint64_t sector,
                          uint64_t count, std::vector<uint8_t>& buffer, size_t* bytes);

}  // namespace tallow
