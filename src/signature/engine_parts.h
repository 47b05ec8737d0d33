// The carving engine and the deep NTFS engine behind the small interfaces the deep scan's walk
// drives. Each adapter works on an engine it is given; the combined scan gives it one it owns
// (OwnedPart), tests give it one of their own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ntfs/deep_ntfs_recovery.h"
#include "signature/deep_recovery.h"
#include "signature/file_type_recovery.h"

namespace tallow {

class CarvingEnginePart : public ICarvingPart {
 public:
  explicit CarvingEnginePart(CFileTypeRecovery& engine) : engine_(engine) {}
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
  CFileTypeRecovery& engine_;
};

class NtfsEnginePart : public IDeepNtfsPart {
 public:
  explicit NtfsEnginePart(CProfessionalNtfsRecovery& engine) : engine_(engine) {}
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
  CProfessionalNtfsRecovery& engine_;
};

// An adapter together with the engine it drives. The engine is a base listed first, so it is built
// before the adapter takes it and outlives it.
template <class Engine>
struct EngineHolder {
  Engine engine;
};
template <class Part, class Engine>
class OwnedPart final : private EngineHolder<Engine>, public Part {
 public:
  OwnedPart() : Part(EngineHolder<Engine>::engine) {}
};

}  // namespace tallow
