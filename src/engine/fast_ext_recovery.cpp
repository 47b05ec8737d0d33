/*
 * Stores the volume's place and opens its drive read-only through the shared disk opener; the
 * fields are set even when the open fails.
 */
#include "engine/fast_ext_recovery.h"

namespace tallow {

int32_t CFastExtRecovery::OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                                   uint16_t volumeTag) {
  driveNumber_ = driveNumber;
  firstSector_ = firstSector;
  sectorCount_ = sectorCount;
  volumeTag_ = volumeTag;
  return OpenDiskDevice(device_, driveNumber);
}

}  // namespace tallow
