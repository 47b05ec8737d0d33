// CFastFatRecovery: the fast scan of a FAT12/16/32 volume. It walks the directory tree that is still
// reachable from the root, deleted directories included, and records every deleted file and every
// file inside a deleted directory, with the folders on the way to them. Contents are read by
// following the FAT, or cluster after cluster where a deleted chain was cleared.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "disk/sector_device.h"
#include "engine/recovery_engine_base.h"
#include "fat/fat_structures.h"

namespace tallow {

class CFastFatRecovery : public RecoveryEngineBase {
 public:
  CFastFatRecovery() = default;
  ~CFastFatRecovery() override;

  // Opening reads the boot area, derives the geometry and loads the first window of the FAT. A
  // second call (either kind) returns 0 and changes nothing.
  int32_t OpenImage(const std::string& path, uint16_t volumeTag) override;
  int32_t OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint16_t volumeTag) override;
  // Null: a new walk into a new result store. A name: reopen that stored result (always 0).
  int32_t Scan(const char* resultName) override;
  int32_t GetNextFreeRange(uint64_t* position, uint64_t* count) override;
  int32_t LoadAllocationMap() override;

  bool IsOpen() const { return opened_; }
  // The walk reports its progress at most once per this many milliseconds (5,000).
  void SetReportInterval(uint32_t milliseconds) { reportIntervalMs_ = milliseconds; }
  const FatGeometry& Geometry() const { return geometry_; }
  // Sectors of the volume, in its own sectors.
  uint64_t VolumeSectors() const { return volumeSectors_; }

  // Walks one directory (its clusters through the FAT), recording what it finds; the result of the
  // last read.
  int32_t ParseDirectory(uint32_t cluster);
  // The depth of a directory below the root (root 0): the depth at which the walk met it, or for a
  // directory the walk has not met, the number of ".." steps its clusters show up to the root.
  uint32_t FolderDepth(uint32_t cluster);
  // The high cluster word of a deleted FAT32 directory entry that lost it: the first h in 0..256 whose
  // cluster (h << 16 | low) starts with "." and "..". 0 when none does.
  uint32_t FindDeletedDirHigh(uint16_t low);
  // The same for a file: the first h whose first sector the content check of the name's extension
  // accepts. 0 when none does or the name has no extension.
  uint32_t FindDeletedFileHigh(std::string_view name, uint16_t low);

  // Where a cluster chain goes after cluster: a free entry continues at cluster + 1 when that is
  // free too (a deleted chain, cleared, is taken as contiguous). False when the chain ends; *reused
  // (when given) is set when it ends because the cluster after a cleared one now belongs to a file.
  bool NextCluster(uint32_t cluster, uint32_t* next, bool* reused = nullptr);

 protected:
  std::unique_ptr<RecordContent> OpenContent(const ResultRecord& record, int32_t* status) override;
  uint64_t TopLevelKey() const override { return MakeFolderKey(0, geometry_.RootKey()); }
  using RecoveryEngineBase::FolderDepth;

 private:
  class ClusterContent;
  struct Folder {
    ResultRecord record;  // as it will be written, without its record number
    uint32_t parent = 0;  // cluster of the directory that holds its entry
    bool entryDeleted = false;
  };

  int32_t FinishOpen(uint16_t volumeTag);
  // Reads count sectors at an absolute sector into buffer; *bytes receives the bytes read.
  int32_t ReadVolume(uint64_t sector, uint64_t count, std::vector<uint8_t>& buffer, size_t* bytes) const;
  uint64_t VolumeEnd() const { return geometry_.volumeStart + volumeSectors_; }
  // Whether the first sector of cluster lies inside the volume.
  bool ClusterInVolume(uint32_t cluster) const;
  // 1 unless the name has an extension whose content check rejects the first sector of cluster.
  uint32_t ContentCheck(std::string_view name, uint32_t cluster) const;
  void RecordFile(const ResultRecord& draft, uint32_t parent);
  void MarkDeletedPath(uint32_t parent);
  void WriteFolderRecords();
  void ResetWalk();
  std::string ResultFileName() const;

  SectorDevice device_;
  bool opened_ = false;
  uint64_t volumeSectors_ = 0;
  std::vector<uint8_t> boot_;  // the volume's first 4,096 bytes
  FatGeometry geometry_;
  FatTable fat_;
  AllocationMap map_;
  bool mapLoaded_ = false;
  uint32_t reportIntervalMs_ = 5000;

  // Walk state of one scan.
  std::deque<uint32_t> workQueue_;
  std::unordered_set<uint32_t> walked_;
  std::unordered_map<uint32_t, Folder> folders_;
  std::unordered_map<uint32_t, uint32_t> depths_;  // directory cluster -> depth at which it was met
  std::vector<uint32_t> deletedPath_;              // folders holding recorded files and their ancestors
  std::unordered_set<uint32_t> onDeletedPath_;
};

}  // namespace tallow
