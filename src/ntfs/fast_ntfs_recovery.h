// CFastNtfsRecovery: the quick NTFS scan. It reads the whole MFT in order through the MFT's own runs
// and lists every deleted file record with its name, times and size. The folder tree of the deleted
// files is rebuilt from the parent references of their $FILE_NAME attributes: every ancestor met on
// the way to the root is collected, and after the MFT walk written as a folder record; an ancestor
// that is no longer a directory (or no file record at all) becomes a top-level "LostFolder<n>".
//
// Result records: engine code 0, key low half = MFT record number, offset 26 = cluster size,
// offset 70 = the record's first sector (in the volume's sectors), offset 78 = the volume's first
// sector as the caller gave it. Folder keys are (parent record number, depth); the top level is (5, 0).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "disk/sector_device.h"
#include "engine/recovery_engine_base.h"
#include "ntfs/ntfs_structures.h"

namespace tallow {

class CFastNtfsRecovery : public RecoveryEngineBase {
 public:
  CFastNtfsRecovery() = default;

  int32_t OpenImage(const std::string& path, uint16_t volumeTag) override;
  int32_t OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint16_t volumeTag) override;
  // Any source path (an image file or a block device node), for the command line and the tests.
  int32_t OpenSource(const std::string& path, uint64_t firstSector, uint64_t sectorCount, uint16_t volumeTag);

  int32_t Scan(const char* resultName) override;
  int32_t LoadAllocationMap() override;
  int32_t GetNextFreeRange(uint64_t* position, uint64_t* count) override;

  // One MFT record. Pass 1 lists a deleted file (flags 0) and walks its parents; pass 2 writes the
  // pending folder `number` (a lost folder when the slot no longer holds a directory). The record is
  // fixed up in place. 0, -1 when it holds no file record, 87 when its header is out of bounds.
  int32_t ParseMftRecord(std::span<uint8_t> record, uint32_t number, int pass);

  const NtfsGeometry& Geometry() const { return reader_.Geometry(); }
  const std::vector<NtfsRun>& MftRuns() const { return reader_.MftRuns(); }
  const std::vector<uint32_t>& PendingFolders() const { return pending_; }
  // Volume sectors as the caller counts them (device sectors; 512 bytes for image files).
  uint64_t SectorCount() const { return callerSectorCount_; }

 protected:
  std::unique_ptr<RecordContent> OpenContent(const ResultRecord& record, int32_t* status) override;
  uint64_t TopLevelKey() const override { return MakeFolderKey(0, kNtfsRootRecord); }

 private:
  // Reads the boot sector of the opened device at firstSector (caller units) and sets the geometry.
  int32_t OpenVolume(uint64_t firstSector, uint64_t sectorCount, uint16_t volumeTag);
  int32_t WalkMft();
  void ResolvePendingFolders();
  // Depth of a record whose parent is `parent`: the ancestors between it and the root, the one where
  // a broken chain ends included. Every ancestor met joins the pending-folder list.
  uint32_t WalkParents(uint32_t parent);
  void WriteLostFolder(uint32_t number);
  void AddPending(uint32_t number);
  // Content-check flag of a deleted file: 0 when its first bytes contradict its extension.
  uint32_t CheckContent(std::string_view name, std::span<const uint8_t> resident, bool isResident,
                        const std::vector<NtfsRun>& runs);

  struct ParentInfo {
    bool directory = false;
    uint32_t parent = 0;
  };
  const ParentInfo& LookUpParent(uint32_t number);

  SectorDevice device_;
  NtfsReader reader_;
  bool usable_ = false;               // the boot sector gave a geometry the readers can work with
  uint32_t callerSectorSize_ = 512;   // the unit of firstSector / sectorCount / GetNextFreeRange
  uint64_t callerFirstSector_ = 0;
  uint64_t callerSectorCount_ = 0;
  uint64_t volumeSectors_ = 0;        // in the volume's own sectors

  std::vector<uint32_t> pending_;
  std::unordered_set<uint32_t> pendingSet_;
  // Directory facts of ancestors read during one scan (the source never changes under us).
  std::unordered_map<uint32_t, ParentInfo> parentCache_;
  std::vector<uint8_t> recordBuffer_;
  std::vector<uint8_t> parentBuffer_;
  std::vector<uint8_t> extensionBuffer_;

  std::vector<uint8_t> bitmap_;  // one bit per cluster, 1 = allocated
  bool mapLoaded_ = false;
};

}  // namespace tallow
