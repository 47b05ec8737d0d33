// The real sub-engines of the deep scan, behind the small interfaces the walk drives.
#include "signature/deep_recovery.h"

#include "exfat/deep_exfat_recovery.h"
#include "fat/deep_fat_recovery.h"
#include "fat/fat_structures.h"
#include "signature/engine_factory.h"
#include "signature/engine_parts.h"

namespace tallow {

namespace {

// Each IDeepFatPart call is forwarded unchanged to the CProfessionalFatRecovery this part owns.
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
    // The saved bytes are loaded into a throwaway engine, so they can be tested without touching
    // engine_. Only whether that load succeeded is returned.
    CProfessionalFatRecovery scratch;
    return scratch.LoadWalkState(bytes);
  }
  bool LoadWalkState(std::span<const uint8_t> bytes) override { return engine_.LoadWalkState(bytes); }

 private:
  // It is held by value, so it lives exactly as long as this part, and Engine() hands out a
  // reference into it.
  CProfessionalFatRecovery engine_;
};

// This has the same shape as DeepFatPart, for exFAT. Directory sectors come with their sector
// size, because the exFAT engine takes it on each call.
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
    // The throwaway engine keeps the check from changing the state of engine_.
    CProfessionalExfatRecovery scratch;
    return scratch.LoadWalkState(bytes);
  }
  bool LoadWalkState(std::span<const uint8_t> bytes) override { return engine_.LoadWalkState(bytes); }

 private:
  CProfessionalExfatRecovery engine_;
};

}  // namespace

// Builds one set of sub-engines for a deep scan. The FAT and exFAT parts own their engines
// directly, NTFS and carving get theirs through OwnedPart, and plain sector tests are handed over
// for the walk to call.
DeepSubEngines MakeDeepSubEngines() {
  DeepSubEngines parts;
  parts.fat = std::make_unique<DeepFatPart>();
  parts.ntfs = std::make_unique<OwnedPart<NtfsEnginePart, CProfessionalNtfsRecovery>>();
  parts.carving = std::make_unique<OwnedPart<CarvingEnginePart, CFileTypeRecovery>>();
  parts.isDotPair = IsDotPair;
  parts.dirBlockLooksValid = DirBlockLooksValid;
  parts.exfat = std::make_unique<DeepExfatPart>();
  parts.isExfatDirectory = LooksLikeExfatDirectorySector;
  // makeFast opens a non-deep engine on the same volume: a drive when imagePath is empty,
  // otherwise the image file. It is null whenever the factory cannot read or recognise the volume.
  parts.makeFast = [](const DeepVolume& v) {
    return v.imagePath.empty() ? CreateDiskEngine(v.driveNumber, v.firstSector, v.sectorCount, v.volumeTag, false)
                               : CreateImageEngine(v.imagePath, v.volumeTag, false);
  };
  return parts;
}

}  // namespace tallow
