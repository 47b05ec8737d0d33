// The engine factory: reads the first 16 KiB of a volume, recognises NTFS, FAT or ext, and makes the
// engine that reads it, already opened on the volume. The caller owns the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "disk/boot_sector.h"
#include "engine/recovery_engine.h"

namespace tallow {

// Volume [firstSector, firstSector + sectorCount) of disk number driveNumber. Null when the disk
// cannot be read, its first 16 KiB cannot be read whole, or (without deep) the file system is not
// one we read. The engine's own open result is left to its scan.
std::unique_ptr<IFileRecoveryParse> CreateDiskEngine(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                                                     uint16_t volumeTag, bool deep);
// A whole image file as the volume.
std::unique_ptr<IFileRecoveryParse> CreateImageEngine(const std::string& imagePath, uint16_t volumeTag, bool deep);

// The engine the factory chooses for a file system; null for none.
std::unique_ptr<IFileRecoveryParse> MakeEngineFor(FileSystemKind kind, bool deep);

}  // namespace tallow
