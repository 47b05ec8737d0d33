// CFileTypeRecovery: the engine that owns every file recognised by its content (engine code 4). It
// has no scan loop of its own: the combined deep scan walks the volume and offers it every sector
// that is not file-system metadata through CarveSector, which runs the carving step and records what
// it finds. Its result store is one flat list of carved files without folders; browsing, search,
// preview and recovery read them back from there.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "disk/sector_device.h"
#include "engine/recovery_engine_base.h"
#include "formats/carving_context.h"
#include "signature/carving.h"

namespace tallow {

class CFileTypeRecovery : public RecoveryEngineBase {
 public:
  CFileTypeRecovery() = default;
  ~CFileTypeRecovery() override;
  CFileTypeRecovery(const CFileTypeRecovery&) = delete;
  CFileTypeRecovery& operator=(const CFileTypeRecovery&) = delete;

  // Each open starts a new result file "File_Type_<first sector>_<local time>" in the current scan
  // folder (first sector 0 for an image). The store is created even when the device cannot be
  // opened; the device open's result is returned.
  int32_t OpenImage(const std::string& path, uint16_t volumeTag) override;
  int32_t OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint16_t volumeTag) override;
  // Also hands the callbacks to the engine's carving context, through which the length rules report.
  int32_t SetCallbacks(ScanProgressProc scanProc, RecoverProgressProc recoverProc, void* user,
                       int32_t weight) override;
  // Nothing to do: the combined deep scan carves through CarveSector.
  int32_t Scan(const char*) override { return kSuccess; }
  // Every carved file lies in the top level: with no folder and keyHigh 0 they are all listed; any
  // other folder has nothing (0 and an empty list).
  int32_t GetChildren(const ResultRecord* folder, uint32_t keyHigh, RecordVector& out) override;
  int32_t GetFileCount(const ResultRecord* folder, uint32_t keyHigh, uint32_t* count) override;
  // Carved files have no folders: an empty path.
  int32_t GetFullPath(const ResultRecord& record, std::string& path) override;
  // 87 before any open (there is no store to hand the callback to).
  int32_t SetSearchCallback(PercentProc proc, void* user) override;

  // Called by the combined deep scan for every sector it does not hand to a file-system engine.
  //   sectorSize   bytes per sector of the walk (becomes the engine's sector size)
  //   sector       the sector's bytes, followed by those of the sectors behind it that the walk holds
  //                (the rest of its block; may be just the one sector), so that a length rule does not
  //                read them from the device again
  //   sectorNumber the sector's number counted from the start of device
  //   progress     the walk's progress, reported while a length rule reads ahead; its filesFound is
  //                increased by one for each recorded file
  //   device       the walk's own sector device, from which the length rules read
  //   consumed     in/out: the caller sets 1; on success the sectors the walk may skip (the file's
  //                length in sectors, or 1 for formats whose length comes from a header field, so that
  //                a file starting inside such a claimed length is still found)
  // Returns 0 when a file was recorded, 87 when nothing is carved here, -9527 when the progress
  // callback cancelled during a length scan (nothing recorded, consumed unchanged). Read failures
  // never fail it.
  int32_t CarveSector(uint32_t sectorSize, std::span<const uint8_t> sector, uint64_t sectorNumber,
                      WalkProgress& progress, const SectorDevice& device, uint64_t* consumed);

  // Continue an interrupted deep scan: open the device as OpenDisk / OpenImage do and append to the
  // existing result file name in the current scan folder. The device open's result is returned.
  int32_t ReopenDisk(uint32_t sectorSize, int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                     const std::string& name, uint16_t volumeTag);
  int32_t ReopenImage(uint32_t sectorSize, const std::string& name, uint16_t volumeTag, const std::string& imagePath);

  uint32_t SectorSize() const { return sectorSize_; }
  const SectorDevice& Device() const { return device_; }
  // What the carving step keeps between sectors (the stream memory a continued scan restores).
  CarvingContext& Context() { return carving_; }

  // The name of a new result file: "File_Type_<first sector>_<year><month><day><hour><minute>" in
  // local time, the minute padded with a space to two characters.
  static std::string ResultFileName(uint64_t firstSector);

 protected:
  std::unique_ptr<RecordContent> OpenContent(const ResultRecord& record, int32_t* status) override;

 private:
  int32_t OpenDevice(const std::string* imagePath, int32_t driveNumber);

  SectorDevice device_;
  uint64_t firstSector_ = 0;
  uint64_t sectorCount_ = 0;
  uint32_t sectorSize_ = kDefaultSectorSize;
  CarvingContext carving_;
};

}  // namespace tallow
