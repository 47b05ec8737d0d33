// The walk's block loop over an image in memory, so that tests and fuzz targets hand sectors to an
// engine (through the scan's own adapters, signature/engine_parts.h) by the real ClassifyBlock
// instead of a copy of its tests. Header only: the fuzz targets use it without the test support library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "signature/deep_recovery.h"
#include "signature/engine_parts.h"

namespace tallow::test {

// The adapters of the walk's interfaces over an engine the caller owns are the scan's own.
using tallow::CarvingEnginePart;
using tallow::NtfsEnginePart;

// Hands every sector of image (the whole of device, from its sector 0) to consumers as the walk does:
// 64 KiB blocks, the next one from behind the last sector handed out (a carved file may reach past
// its block). Returns the first result other than success (a cancel), else success.
inline int32_t WalkImage(std::span<const uint8_t> image, uint32_t sectorSize, const BlockConsumers& consumers,
                         const SectorDevice& device, WalkProgress& progress) {
  if (sectorSize == 0) return 0;
  const uint64_t perBlock = std::max<uint64_t>(1, 65536 / sectorSize);
  const uint64_t total = image.size() / sectorSize;
  std::vector<uint8_t> recordBuffer;
  progress.total = total;
  for (uint64_t position = 0; position < total;) {
    const uint64_t n = std::min(perBlock, total - position);
    progress.processed = position;
    std::span<const uint8_t> block = image.subspan(static_cast<size_t>(position * sectorSize),
                                                   static_cast<size_t>(n * sectorSize));
    BlockOutcome outcome = ClassifyBlock(block, sectorSize, position, consumers, device, progress, recordBuffer);
    if (outcome.result != 0) return outcome.result;
    position += n + outcome.overrun;
  }
  return 0;
}

}  // namespace tallow::test
