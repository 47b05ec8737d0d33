// The real sub-engines of the deep scan, behind the small interfaces the walk drives.
#include "signature/deep_recovery.h"
#include "signature/engine_factory.h"
#include "signature/file_type_recovery.h"

namespace tallow {

namespace {

class CarvingPart final : public ICarvingPart {
 public:
  IFileRecoveryParse& Engine() override { return engine_; }
  int32_t OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint16_t tag) override {
    return engine_.OpenDisk(driveNumber, firstSector, sectorCount, tag);
  }
  int32_t OpenImage(const std::string& path, uint16_t tag) override { return engine_.OpenImage(path, tag); }
  int32_t ReopenDisk(uint32_t sectorSize, int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                     const std::string& name, uint16_t tag) override {
    return engine_.ReopenDisk(sectorSize, driveNumber, firstSector, sectorCount, name, tag);
  }
  int32_t ReopenImage(uint32_t sectorSize, const std::string& name, uint16_t tag, const std::string& path) override {
    return engine_.ReopenImage(sectorSize, name, tag, path);
  }
  int32_t CarveSector(uint32_t sectorSize, std::span<const uint8_t> sector, uint64_t sectorNumber, uint64_t processed,
                      uint64_t total, int32_t secondsLeft, const SectorDevice& device, uint64_t* consumed,
                      uint64_t* filesFound) override {
    return engine_.CarveSector(sectorSize, sector, sectorNumber, processed, total, secondsLeft, device, consumed,
                               filesFound);
  }

 private:
  CFileTypeRecovery engine_;
};

}  // namespace

DeepSubEngines MakeDeepSubEngines() {
  DeepSubEngines parts;
  parts.carving = std::make_unique<CarvingPart>();
  parts.makeFast = [](const DeepVolume& v) {
    return v.imagePath.empty() ? CreateDiskEngine(v.driveNumber, v.firstSector, v.sectorCount, v.volumeTag, false)
                               : CreateImageEngine(v.imagePath, v.volumeTag, false);
  };
  return parts;
}

}  // namespace tallow
