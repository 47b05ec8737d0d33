// Single engines as the combined deep scan's walk sees them, and the walk's block loop, so that tests
// and fuzz targets hand sectors to an engine through the real ClassifyBlock instead of a copy of its
// tests. Header only: the fuzz targets use it without the test support library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ntfs/deep_ntfs_recovery.h"
#include "signature/deep_recovery.h"
#include "signature/file_type_recovery.h"

namespace tallow::test {

// A deep NTFS engine the caller owns, behind the walk's interface.
class NtfsEnginePart final : public IDeepNtfsPart {
 public:
  explicit NtfsEnginePart(CProfessionalNtfsRecovery& engine) : engine_(engine) {}
  IFileRecoveryParse& Engine() override { return engine_; }
  int32_t CreateResultStore(const std::string* name) override {
    return engine_.CreateResultStore(name ? name->c_str() : nullptr);
  }
  void AddFileRecord(std::span<const uint8_t> record, uint64_t sector) override { engine_.AddFileRecord(record, sector); }
  int32_t ResolvePendingFolders() override { return engine_.ResolvePendingFolders(); }

 private:
  CProfessionalNtfsRecovery& engine_;
};

// A carving engine the caller owns, behind the walk's interface.
class CarvingEnginePart final : public ICarvingPart {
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

// Hands every sector of image (the whole of device, from its sector 0) to consumers as the walk does:
// 64 KiB blocks, the next one from behind the last sector handed out (a carved file may reach past
// its block). Returns the first result other than success (a cancel), else success.
inline int32_t WalkImage(std::span<const uint8_t> image, uint32_t sectorSize, const BlockConsumers& consumers,
                         const SectorDevice& device, WalkProgress& progress) {
  if (sectorSize == 0) return 0;
  const uint64_t perBlock = std::max<uint64_t>(1, 65536 / sectorSize);
  const uint64_t total = image.size() / sectorSize;
  std::vector<uint8_t> recordBuffer;
  progress.total = total;
  for (uint64_t position = 0; position < total;) {
    const uint64_t n = std::min(perBlock, total - position);
    progress.processed = position;
    std::span<const uint8_t> block = image.subspan(static_cast<size_t>(position * sectorSize),
                                                   static_cast<size_t>(n * sectorSize));
    BlockOutcome outcome = ClassifyBlock(block, sectorSize, position, consumers, device, progress, recordBuffer);
    if (outcome.result != 0) return outcome.result;
    position += n + outcome.overrun;
  }
  return 0;
}

}  // namespace tallow::test
