// The format signature table: one row per known file format, in a fixed order, each with a detector
// that recognises the format's first sector, and the length rule that carving uses.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "disk/sector_device.h"

namespace tallow {

// Whether the first sector of a deleted file still holds what its extension promises. Extensions the
// table does not list are accepted. device may be null (the three detectors that read further
// sectors then see read failures).
bool VerifyContentByExtension(std::span<const uint8_t> sector, std::string_view extension,
                              const SectorDevice* device, uint32_t sectorSize, uint64_t sectorNumber);

}  // namespace tallow
