// CFastExfatRecovery: the fast scan of an exFAT volume. It walks the directory tree still reachable
// from the root, deleted directories included, and records every deleted entry set and every entry
// inside a deleted directory, with the folders on the way to them. Contents are read from the first
// cluster on: contiguously when the stream extension says so (NoFatChain), else through the FAT, and
// for a deleted chained file through the FAT only while its chain is still whole.
//
// Record fields: key low half the first cluster; engine value the bytes per cluster, with bit 0 set
// for a contiguous (NoFatChain) file; engine position the first sector of the cluster heap
// (volume-relative); entry sector the absolute sector of the file entry.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "disk/sector_device.h"
#include "engine/recovery_engine_base.h"
#include "engine/result_store.h"
#include "exfat/exfat_structures.h"

namespace tallow {

// Bit 0 of a record's engine value: the file's clusters are contiguous.
inline constexpr uint32_t kExfatRecordContiguous = 1;

class CFastExfatRecovery : public RecoveryEngineBase {
 public:
  CFastExfatRecovery() = default;
  ~CFastExfatRecovery() override;

  // Opening reads the boot sector and derives the geometry. A second call returns 0.
  int32_t OpenImage(const std::string& path, uint16_t volumeTag) override;
  int32_t OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint16_t volumeTag) override;
  int32_t Scan(const char* resultName) override;
  // Positions are in the caller's sectors (the device's; 512-byte units for an image file).
  int32_t GetNextFreeRange(uint64_t* position, uint64_t* count) override;
  // Reads the allocation bitmap named in the root directory.
  int32_t LoadAllocationMap() override;

  bool IsOpen() const { return opened_; }
  const ExfatGeometry& Geometry() const { return geometry_; }
  void SetReportInterval(uint32_t milliseconds) { reportIntervalMs_ = milliseconds; }

  // How a stream's clusters follow each other: contiguous for NoFatChain; the FAT chain for a live
  // stream and for a deleted one whose chain is still whole (exactly the clusters its length needs,
  // ending in the end mark); for a deleted stream whose chain was freed, the clusters not in use
  // now, in order from the first (contiguous when the bitmap cannot be read).
  enum class ClusterOrder { kContiguous, kChain, kFreeClusters };
  ClusterOrder OrderOf(uint32_t first, uint64_t length, bool noFatChain, bool deleted);
  bool NextCluster(uint32_t cluster, ClusterOrder order, uint32_t* next);
  // The clusters of a stream in that order, at most maxClusters; length 0: a live chain of unknown
  // length (the root), followed to its end.
  std::vector<uint32_t> StreamClusters(uint32_t first, uint64_t length, bool noFatChain, bool deleted,
                                       uint64_t maxClusters);
  // Whether the FAT still holds the whole chain of a stream of length bytes from first.
  bool ChainIsWhole(uint32_t first, uint64_t length);

 protected:
  std::unique_ptr<RecordContent> OpenContent(const ResultRecord& record, int32_t* status) override;
  uint64_t TopLevelKey() const override { return MakeFolderKey(0, geometry_.rootCluster); }

 protected:
  // The deep exFAT engine reads through the same geometry and cluster rules.
  class StreamContent;
  struct Folder {
    ResultRecord record;
    uint32_t parent = 0;
    bool entryDeleted = false;
  };

  int32_t FinishOpen(uint16_t volumeTag);
  int32_t ReadVolume(uint64_t sector, uint64_t count, std::vector<uint8_t>& buffer, size_t* bytes) const;
  uint64_t VolumeEnd() const { return geometry_.volumeStart + volumeSectors_; }
  // Reads a directory's clusters into one buffer (an unreadable sector reads as 0xFF: no entry).
  void ReadDirectory(const std::vector<uint32_t>& clusters, std::vector<uint8_t>& bytes);
  void WalkDirectory(uint32_t cluster);
  uint32_t Depth(uint32_t cluster) const;
  uint32_t ContentCheck(const std::string& name, uint32_t cluster) const;
  void MarkPath(uint32_t folder);
  void WriteFolderRecords();
  std::string ResultFileName() const;

  SectorDevice device_;
  bool opened_ = false;
  uint64_t volumeSectors_ = 0;     // in the volume's own sectors
  uint32_t callerSectorSize_ = kDefaultSectorSize;
  ExfatGeometry geometry_;
  ExfatFat fat_;
  ExfatBitmap bitmap_;
  bool mapLoaded_ = false;
  bool bitmapTried_ = false;
  uint32_t reportIntervalMs_ = 5000;

  std::deque<uint32_t> queue_;
  std::unordered_set<uint32_t> walked_;
  std::unordered_map<uint32_t, Folder> folders_;
  std::unordered_map<uint32_t, uint32_t> depths_;
  std::vector<uint32_t> pathFolders_;
  std::unordered_set<uint32_t> onPath_;
};

}  // namespace tallow
