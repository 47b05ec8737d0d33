// What a scan reads: an image file, a whole disk or one volume of a disk, named by a path. Resolving
// a path says clearly why it cannot be scanned (missing, unreadable, too small, not a disk).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/recovery_engine.h"

namespace tallow {

// The first image gets this tag, as in the wizard (a counter from 1000, increased before each use).
inline constexpr uint16_t kFirstImageVolumeTag = 1001;

struct ScanSource {
  std::string path;           // as given, made absolute
  bool isImage = true;
  int32_t diskNumber = -1;    // block devices: the whole disk's drive number
  uint64_t firstSector = 0;   // in the disk's sectors
  uint64_t sectorCount = 0;
  uint32_t sectorSize = 512;
  uint64_t sizeBytes = 0;
  uint16_t volumeTag = kFirstImageVolumeTag;
};

// Resolves a path to a source. On failure returns false with one line in *error.
bool ResolveSource(const std::string& path, ScanSource* source, std::string* error);

// The engine for a source from the engine factory (deep: the combined scan). Null with *error set
// when no engine reads it.
std::unique_ptr<IFileRecoveryParse> CreateEngineFor(const ScanSource& source, bool deep, std::string* error);

// True when folder lies on a file system of the source's disk (for a block device), or is the image
// itself; writing there could overwrite what is being recovered.
bool DestinationOnSource(const ScanSource& source, const std::string& folder);

}  // namespace tallow
