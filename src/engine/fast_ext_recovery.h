// The engine made for ext-family volumes when no deep scan is asked for: it opens the drive and
// finds nothing, so a scan of such a volume ends at once.
#pragma once

#include "disk/sector_device.h"
#include "engine/recovery_engine.h"

namespace tallow {

class CFastExtRecovery final : public IFileRecoveryParse {
 public:
  int32_t OpenImage(const std::string&, uint16_t) override { return 0; }
  int32_t OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint16_t volumeTag) override;
  int32_t SetCallbacks(ScanProgressProc, RecoverProgressProc, void*, int32_t) override { return 0; }
  int32_t Scan(const char*) override { return 0; }
  int32_t GetChildren(const ResultRecord*, uint32_t, RecordVector&) override { return 0; }
  int32_t GetFileCount(const ResultRecord*, uint32_t, uint32_t*) override { return 0; }
  uint64_t GetRecordCount() override { return 0; }
  int32_t GetFullPath(const ResultRecord&, std::string&) override { return 0; }
  // Lists nothing, so it has nothing to write.
  RecoverOutcome Recover(const ResultRecord*, const std::string&, int32_t) override {
    return RecoverOutcome::Of(kErrorNotSupported);
  }
  int32_t GetNextFreeRange(uint64_t*, uint64_t*) override { return 0; }
  int32_t SetSearchCallback(PercentProc, void*) override { return 0; }
  int32_t Search(const std::string&, RecordVector&) override { return 0; }
  int32_t LoadAllocationMap() override { return 0; }
  int32_t ExtractPreview(const ResultRecord*, std::string&, uint8_t*, uint32_t*, PercentProc, void*) override {
    return 0;
  }

  bool IsOpen() const { return device_.IsOpen(); }

 private:
  // The handle is released by the destructor (SectorDevice owns it).
  SectorDevice device_;
  int32_t driveNumber_ = -1;
  uint64_t firstSector_ = 0;
  uint64_t sectorCount_ = 0;
  uint16_t volumeTag_ = 0;
};

}  // namespace tallow
