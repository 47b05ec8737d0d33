// A SectorDevice over bytes held in memory (a memfd), for the tests and the fuzz targets: detectors
// and length rules that read further sectors, and engines that open a device by its path. Needs
// nothing but the core, so the fuzz targets link it too.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "disk/sector_device.h"

namespace tallow::test {

class MemoryDevice {
 public:
  // The bytes padded with zeros to whole sectors, and to at least minBytes.
  explicit MemoryDevice(std::span<const uint8_t> bytes, uint32_t sectorSize = 512, size_t minBytes = 0);
  bool Valid() const { return device_.IsOpen(); }
  const SectorDevice& Device() const { return device_; }
  SectorDevice& Device() { return device_; }
  // A path that opens the same bytes ("/proc/self/fd/N"), for engines that open a source by path.
  std::string Path() const;

 private:
  SectorDevice device_;
};

}  // namespace tallow::test
