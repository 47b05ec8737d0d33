// The real sub-engines of the deep scan, behind the small interfaces the walk drives.
#include "signature/deep_recovery.h"
#include "signature/engine_factory.h"

namespace tallow {

DeepSubEngines MakeDeepSubEngines() {
  DeepSubEngines parts;
  parts.makeFast = [](const DeepVolume& v) {
    return v.imagePath.empty() ? CreateDiskEngine(v.driveNumber, v.firstSector, v.sectorCount, v.volumeTag, false)
                               : CreateImageEngine(v.imagePath, v.volumeTag, false);
  };
  return parts;
}

}  // namespace tallow
