// CProfessionalNtfsRecovery: the deep NTFS engine. It lists NTFS files found anywhere on the device
// without walking any MFT in order: the combined deep scan reads every sector once and hands this
// engine each file record it meets (AddFileRecord). For every record the engine works out which MFT
// holds it (and so the first sector of its volume, which may be an old, reformatted volume that has
// no boot sector any more), estimates the cluster size, and rebuilds its folder chain from the parent
// references of $FILE_NAME attributes. The ancestors are collected as pending folders and written
// after the disk pass (ResolvePendingFolders). Browsing, search, preview and recovery then work from
// the result store like the fast NTFS engine's.
//
// Driving it (the combined deep scan):
//
//   CProfessionalNtfsRecovery ntfs;
//   ntfs.OpenImage(path, tag);            // or OpenDisk(drive, firstSector, sectorCount, tag)
//   ntfs.SetCallbacks(scan, recover, user, 90);
//   ntfs.CreateResultStore(nullptr);      // or the "Pro_Ntfs_" file name of a resumed scan
//   for every sector S of the walk that holds a file record:   // see AddFileRecord
//     ntfs.AddFileRecord(recordBytes, S);
//   ntfs.ResolvePendingFolders();         // after the walk, also after a cancelled one
//
// Memory is bounded whatever the device holds (see the k* limits below): a walk over a 64 GB card
// needs a few tens of MiB here at most, besides the result store's per-record bookkeeping.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "disk/sector_device.h"
#include "engine/recovery_engine_base.h"
#include "ntfs/ntfs_structures.h"

namespace tallow {

// Bounds of the engine's own tables. A real card needs a small fraction of each; hostile or random
// content cannot make them grow past these. A file whose parent folder no longer fits the pending
// folders is listed at the top level (its folder would never be written, and the file could not be
// reached), which also bounds the folder keys the result store keeps in memory.
inline constexpr size_t kDeepNtfsMaxMfts = 64;              // MFTs ("$MFT" record 0s) remembered
inline constexpr size_t kDeepNtfsMaxPendingFolders = 1 << 17;  // ancestors waiting for pass 2
inline constexpr size_t kDeepNtfsMaxWalkMemo = 1 << 18;     // remembered folder depths

class CProfessionalNtfsRecovery final : public RecoveryEngineBase {
 public:
  CProfessionalNtfsRecovery();
  ~CProfessionalNtfsRecovery() override;
  CProfessionalNtfsRecovery(const CProfessionalNtfsRecovery&) = delete;
  CProfessionalNtfsRecovery& operator=(const CProfessionalNtfsRecovery&) = delete;

  // ---- IFileRecoveryParse ----
  // Opens an image file (or a block device node) as the volume: first sector 0. When the volume's
  // first sector holds an NTFS boot sector, its MFT is known from the start.
  int32_t OpenImage(const std::string& path, uint16_t volumeTag) override;
  int32_t OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint16_t volumeTag) override;
  // The engine is driven record by record by the combined deep scan; Scan itself does nothing.
  int32_t Scan(const char*) override { return 0; }

  // ---- entry points of the combined deep scan ----

  // Starts a result store: with a name, reopens that file of the current scan folder (a resumed
  // scan; new records are appended after the old ones, and folders it already lists are not written
  // again); without, creates "Pro_Ntfs_<first sector>_<local time>". Empties the pending folders.
  // The store's open result.
  int32_t CreateResultStore(const char* name);

  // The per-sector entry point. The walk calls it for a sector S (absolute device sector) whose
  // bytes pass its file-record test ("FILE" at 0, bytes in use at 0x18 at most RecordSize(),
  // bytes allocated at 0x1C equal to RecordSize(), the update sequence number at 0x30 equal to the
  // last word of the first sector). record holds at least RecordSize() bytes starting at S (the
  // walk's block in place, or an 8 KiB read when the record crosses the block's end); it is only
  // read, never changed, and not kept after the call.
  //
  // Directory records are skipped here (the caller may leave them out itself). Every other file
  // record numbered above 11, live or deleted, becomes one file record in the result store at once.
  // A record 0 named "$MFT" adds that MFT to the engine's MFT map instead.
  //
  // Cost: a copy of the record, the fix-up and one attribute walk; the first time a folder is met,
  // its chain of ancestors is read from the device (8 KiB each) and remembered; a non-resident file
  // costs one sector read for its content check. No allocation per call in the common case.
  //
  // Result: 0, -1 (not a file record), 87 (the record's own lengths do not fit; nothing written).
  // The walk ignores the result: a bad record is skipped.
  int32_t AddFileRecord(std::span<const uint8_t> record, uint64_t sector);

  // Pass 2, after the disk pass: reads every pending folder and writes its folder record (or a
  // "LostFolder<n>" folder at the top level when its record is no longer a directory). Every pending
  // folder gets a record, so every file listed below one can be browsed. 0, or the first read error.
  int32_t ResolvePendingFolders();

  // What the engine holds between two records of the walk (the cluster estimate, the MFTs met and
  // the pending folders), so that a stopped scan continues as if it had never stopped; the folder
  // depths it remembers only save reads and are not kept. Load, after CreateResultStore, replaces
  // that state; damaged bytes or bytes beyond the engine's bounds are refused as a whole (false) and
  // leave the engine as it was.
  void SaveWalkState(std::vector<uint8_t>& out) const;
  bool LoadWalkState(std::span<const uint8_t> bytes);

  // The absolute first sector of the file's data (merged search): the first run of the $DATA of the
  // file record at record.entrySector, with the record's cluster size and volume start. False for a
  // resident, empty or unreadable file.
  bool FirstDataSector(const ResultRecord& record, uint64_t* sector);

  // ---- geometry and state (tests, the combined scan) ----
  uint32_t SectorSize() const { return sectorSize_; }
  uint32_t RecordSize() const { return geometry_.recordSize; }
  uint64_t FirstSector() const { return firstSector_; }
  uint32_t SectorsPerClusterEstimate() const { return sectorsPerCluster_; }
  size_t MftCount() const { return mftOrder_.size(); }
  size_t PendingFolderCount() const { return pending_.size(); }
  // Bytes held by the engine's own tables (MFT map, pending folders, walk memo), for the bound checks.
  size_t TableBytes() const;

  // The default cluster estimate from the volume's size: 1, 2, 4 or 8 sectors.
  static uint32_t DefaultSectorsPerCluster(uint64_t sectorCount, uint32_t sectorSize);

 protected:
  std::unique_ptr<RecordContent> OpenContent(const ResultRecord& record, int32_t* status) override;
  uint64_t TopLevelKey() const override;

 private:
  // Where the records of one MFT lie: through the runs of a known MFT, or (its record 0 never seen)
  // taken as contiguous from the sector of its record 0.
  struct MftLocator {
    int32_t mft = -1;         // index into mfts_, or -1 for a contiguous guess
    uint64_t base = 0;        // contiguous guess: the sector of record 0
    uint64_t volumeStart = 0;
  };
  struct MftEntry {
    uint64_t sector = 0;  // absolute sector of its record 0
    uint32_t sectorsPerCluster = 0;
    std::vector<NtfsExtent> extents;
  };
  struct PendingFolder {
    uint32_t record = 0;
    MftLocator locator;
  };
  // A tiny open-addressing set of record numbers: the pending folders' "each once" test.
  class RecordSet {
   public:
    bool Insert(uint32_t n);  // false when it was there already
    bool Contains(uint32_t n) const;
    void Clear();
    size_t Bytes() const { return slots_.size() * sizeof(uint32_t); }

   private:
    void Grow();
    std::vector<uint32_t> slots_;  // 0xFFFFFFFF marks an empty slot
    size_t count_ = 0;
    bool haveMax_ = false;
  };

  int32_t OpenCommon(uint64_t firstSector, uint64_t sectorCount, uint16_t volumeTag);
  void AddMft(std::span<const uint8_t> record, const NtfsRecordHeader& header, uint64_t sector);
  MftLocator Locate(uint32_t recordNumber, uint64_t sector) const;
  bool SectorOf(const MftLocator& locator, uint32_t recordNumber, uint64_t* sector) const;
  uint32_t ClusterSectorsFor(const MftLocator& locator) const;
  // Folders between P and the root: their count (the depth of P's children), adding each to the
  // pending folders.
  uint32_t WalkParents(uint32_t parent, const MftLocator& locator);
  // Reads and checks a directory record; its first $FILE_NAME's parent, or false when the chain ends.
  bool ReadParentOf(uint32_t folder, const MftLocator& locator, uint32_t* parent);
  void AddPending(uint32_t record, const MftLocator& locator);
  uint64_t LocatorKey(const MftLocator& locator);
  uint32_t CheckContent(std::span<const uint8_t> record, const NtfsRecordHeader& header, const std::string& name,
                        uint64_t volumeStart, uint32_t clusterSectors);
  // The same check of one $DATA attribute (a named stream's, or the first).
  uint32_t CheckAttribute(const NtfsAttribute& attribute, const std::string& name, uint64_t volumeStart,
                          uint32_t clusterSectors);
  void WriteLostFolder(uint32_t number, uint32_t clusterSectors);
  int32_t ResolveOne(const PendingFolder& folder, int32_t* readError);

  SectorDevice device_;
  NtfsGeometry geometry_;  // the opened volume: sector size, record size, first sector
  NtfsReader reader_;      // record reads over device_
  uint64_t firstSector_ = 0;
  uint64_t sectorCount_ = 0;
  uint32_t sectorSize_ = kDefaultSectorSize;
  uint32_t sectorsPerCluster_ = 8;  // the running cluster estimate

  std::vector<MftEntry> mfts_;
  std::map<uint64_t, uint32_t> mftOrder_;  // record 0 sector -> index into mfts_
  std::vector<PendingFolder> pending_;
  RecordSet pendingSet_;
  // Folders a resumed store already holds: the part of the scan before the stop wrote them.
  RecordSet storedFolders_;
  std::unordered_map<uint64_t, uint32_t> locatorIds_;  // MFT identity -> small id for the memo
  std::unordered_map<uint64_t, uint32_t> walkMemo_;    // (locator id, folder) -> depth of its children
  std::vector<uint8_t> record_;  // the record being parsed, fixed up
  std::vector<uint8_t> parentRecord_;
  std::vector<uint8_t> contentSector_;
};

}  // namespace tallow
