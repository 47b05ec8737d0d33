// The real sub-engines of the deep scan, behind the small interfaces the walk drives.
#include "signature/deep_recovery.h"
#include "exfat/deep_exfat_recovery.h"
#include "fat/fat_structures.h"
#include "signature/engine_factory.h"
#include "signature/file_type_recovery.h"

// The deep file-system engines join as they are built.
#if __has_include("fat/deep_fat_recovery.h")
#include "fat/deep_fat_recovery.h"
#define TALLOW_HAVE_DEEP_FAT 1
#endif
#if __has_include("ntfs/deep_ntfs_recovery.h")
#include "ntfs/deep_ntfs_recovery.h"
#define TALLOW_HAVE_DEEP_NTFS 1
#endif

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
  int32_t CarveSector(uint32_t sectorSize, std::span<const uint8_t> sector, uint64_t sectorNumber,
                      WalkProgress& progress, const SectorDevice& device, uint64_t* consumed) override {
    return engine_.CarveSector(sectorSize, sector, sectorNumber, progress, device, consumed);
  }
  CarvingContext& Context() override { return engine_.Context(); }

 private:
  CFileTypeRecovery engine_;
};

#ifdef TALLOW_HAVE_DEEP_FAT
class DeepFatPart final : public IDeepFatPart {
 public:
  IFileRecoveryParse& Engine() override { return engine_; }
  int32_t CreateResultStore(const std::string* name) override { return engine_.CreateResultStore(name); }
  int32_t LoadBootLayout() override { return engine_.LoadBootLayout(); }
  void AddDirectoryStart(std::span<const uint8_t> sector, uint64_t number) override {
    engine_.AddDirectoryStart(sector, number);
  }
  void AddDirectorySector(std::span<const uint8_t> sector, uint64_t number) override {
    engine_.AddDirectorySector(sector, number);
  }
  int32_t FinishScan() override { return engine_.FinishScan(); }
  void SaveWalkState(std::vector<uint8_t>& out) const override { engine_.SaveWalkState(out); }
  bool CheckWalkState(std::span<const uint8_t> bytes) const override {
    CProfessionalFatRecovery scratch;
    return scratch.LoadWalkState(bytes);
  }
  bool LoadWalkState(std::span<const uint8_t> bytes) override { return engine_.LoadWalkState(bytes); }

 private:
  CProfessionalFatRecovery engine_;
};
#endif

#ifdef TALLOW_HAVE_DEEP_NTFS
class DeepNtfsPart final : public IDeepNtfsPart {
 public:
  IFileRecoveryParse& Engine() override { return engine_; }
  int32_t CreateResultStore(const std::string* name) override {
    return engine_.CreateResultStore(name ? name->c_str() : nullptr);
  }
  void AddFileRecord(std::span<const uint8_t> record, uint64_t sector) override { engine_.AddFileRecord(record, sector); }
  int32_t ResolvePendingFolders() override { return engine_.ResolvePendingFolders(); }
  void SaveWalkState(std::vector<uint8_t>& out) const override { engine_.SaveWalkState(out); }
  bool CheckWalkState(std::span<const uint8_t> bytes) const override {
    CProfessionalNtfsRecovery scratch;
    return scratch.LoadWalkState(bytes);
  }
  bool LoadWalkState(std::span<const uint8_t> bytes) override { return engine_.LoadWalkState(bytes); }

 private:
  CProfessionalNtfsRecovery engine_;
};
#endif

class DeepExfatPart final : public IDeepExfatPart {
 public:
  IFileRecoveryParse& Engine() override { return engine_; }
  int32_t CreateResultStore(const std::string* name) override { return engine_.CreateResultStore(name); }
  bool Ready() const override { return engine_.Ready(); }
  void AddDirectorySector(std::span<const uint8_t> bytes, uint32_t sectorSize, uint64_t number) override {
    engine_.AddDirectorySector(bytes, sectorSize, number);
  }
  int32_t FinishScan() override { return engine_.FinishScan(); }
  void SaveWalkState(std::vector<uint8_t>& out) const override { engine_.SaveWalkState(out); }
  bool CheckWalkState(std::span<const uint8_t> bytes) const override {
    CProfessionalExfatRecovery scratch;
    return scratch.LoadWalkState(bytes);
  }
  bool LoadWalkState(std::span<const uint8_t> bytes) override { return engine_.LoadWalkState(bytes); }

 private:
  CProfessionalExfatRecovery engine_;
};

}  // namespace

DeepSubEngines MakeDeepSubEngines() {
  DeepSubEngines parts;
#ifdef TALLOW_HAVE_DEEP_FAT
  parts.fat = std::make_unique<DeepFatPart>();
#endif
#ifdef TALLOW_HAVE_DEEP_NTFS
  parts.ntfs = std::make_unique<DeepNtfsPart>();
#endif
  parts.carving = std::make_unique<CarvingPart>();
  parts.isDotPair = IsDotPair;
  parts.dirBlockLooksValid = DirBlockLooksValid;
  parts.exfat = std::make_unique<DeepExfatPart>();
  parts.isExfatDirectory = LooksLikeExfatDirectorySector;
  parts.makeFast = [](const DeepVolume& v) {
    return v.imagePath.empty() ? CreateDiskEngine(v.driveNumber, v.firstSector, v.sectorCount, v.volumeTag, false)
                               : CreateImageEngine(v.imagePath, v.volumeTag, false);
  };
  return parts;
}

}  // namespace tallow
