// What tells one scanned volume from another that sits in the same place. Drive numbers follow the
// kernel's names, so a different card in the same reader (or another image on the same loop device)
// has the same drive number, first sector and sector count; the identity adds what the card itself
// holds: its size, the volume serial number, and a checksum of the boot area, the start of the first
// FAT and of the root directory (FAT) or of the MFT (NTFS). For an image file the file's size and
// change and write times join it. The text is kept in the scan folder beside the results; a scan is
// continued or reopened only when the text there is the same.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "disk/sector_device.h"

namespace tallow {

// 64-bit FNV-1a over bytes, continuing from hash.
uint64_t Fnv1a64(std::span<const uint8_t> bytes, uint64_t hash = 0xCBF29CE484222325ULL);

// The identity text of the volume [firstSector, firstSector + sectorCount) of device, read in
// sectorSize sectors; imagePath names the image file it came from (empty for a drive). Reads at
// most about 400 KiB; whatever the boot sector claims, nothing outside the volume is read.
std::string VolumeIdentity(const SectorDevice& device, uint64_t firstSector, uint64_t sectorCount,
                           uint32_t sectorSize, const std::string& imagePath);

}  // namespace tallow
