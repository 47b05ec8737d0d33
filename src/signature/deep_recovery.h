// CProfessionalRecovery: the deep scan every user runs. It drives a fast file-system engine (when
// the volume has a file system it knows), the deep FAT and deep NTFS engines and the carving engine
// through one walk over the volume: each sector goes to exactly one consumer (NTFS file records to
// deep NTFS, FAT directory sectors to deep FAT, everything else to carving). With an allocation map
// the walk covers only free space. The engine keeps no findings of its own: each sub-engine writes
// its own result store, and browsing and search are answered by merging theirs. A stopped scan is
// continued later from the position saved in the scan history.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "disk/sector_device.h"
#include "engine/recovery_engine.h"
#include "engine/resumable_scan.h"
#include "engine/scan_history.h"
#include "signature/carving.h"

namespace tallow {

class ResultStore;
struct WalkState;

// The deep FAT engine as the walk drives it.
class IDeepFatPart {
 public:
  virtual ~IDeepFatPart() = default;
  virtual IFileRecoveryParse& Engine() = 0;
  // name null: a new "Pro_Fat_" result file in the current scan folder; else reopen that file.
  virtual int32_t CreateResultStore(const std::string* name) = 0;
  virtual int32_t LoadBootLayout() = 0;
  // A sector that starts with the "." and ".." entries of a directory.
  virtual void AddDirectoryStart(std::span<const uint8_t> sector, uint64_t sectorNumber) = 0;
  // Any other sector that holds directory entries.
  virtual void AddDirectorySector(std::span<const uint8_t> sector, uint64_t sectorNumber) = 0;
  virtual int32_t FinishScan() = 0;
  // What the engine holds between two sectors, for a scan that is stopped and continued later.
  // Check tells whether Load would take the bytes, without changing the engine.
  virtual void SaveWalkState(std::vector<uint8_t>& out) const { out.clear(); }
  virtual bool CheckWalkState(std::span<const uint8_t> bytes) const { return bytes.empty(); }
  virtual bool LoadWalkState(std::span<const uint8_t> bytes) { return bytes.empty(); }
};

// The deep NTFS engine as the walk and the merged search drive it.
class IDeepNtfsPart {
 public:
  virtual ~IDeepNtfsPart() = default;
  virtual IFileRecoveryParse& Engine() = 0;
  virtual int32_t CreateResultStore(const std::string* name) = 0;
  // A file record (not a directory), fix-ups not yet applied, with its absolute sector.
  virtual void AddFileRecord(std::span<const uint8_t> record, uint64_t sectorNumber) = 0;
  virtual int32_t ResolvePendingFolders() = 0;
  // As for the deep FAT engine.
  virtual void SaveWalkState(std::vector<uint8_t>& out) const { out.clear(); }
  virtual bool CheckWalkState(std::span<const uint8_t> bytes) const { return bytes.empty(); }
  virtual bool LoadWalkState(std::span<const uint8_t> bytes) { return bytes.empty(); }
};

// The deep exFAT engine as the walk drives it.
class IDeepExfatPart {
 public:
  virtual ~IDeepExfatPart() = default;
  virtual IFileRecoveryParse& Engine() = 0;
  virtual int32_t CreateResultStore(const std::string* name) = 0;
  // Whether the volume gave it a layout; without one the walk does not offer it sectors.
  virtual bool Ready() const = 0;
  // bytes starts at a sector that holds exFAT entry sets and runs on to the end of the block.
  virtual void AddDirectorySector(std::span<const uint8_t> bytes, uint32_t sectorSize, uint64_t sectorNumber) = 0;
  virtual int32_t FinishScan() = 0;
  virtual void SaveWalkState(std::vector<uint8_t>& out) const { out.clear(); }
  virtual bool CheckWalkState(std::span<const uint8_t> bytes) const { return bytes.empty(); }
  virtual bool LoadWalkState(std::span<const uint8_t> bytes) { return bytes.empty(); }
};

// The carving engine as the walk drives it.
class ICarvingPart {
 public:
  virtual ~ICarvingPart() = default;
  virtual IFileRecoveryParse& Engine() = 0;
  virtual int32_t OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint16_t tag) = 0;
  virtual int32_t OpenImage(const std::string& path, uint16_t tag) = 0;
  // Continue an earlier scan: append to the existing result file name in the current scan folder.
  virtual int32_t ReopenDisk(uint32_t sectorSize, int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                             const std::string& name, uint16_t tag) = 0;
  virtual int32_t ReopenImage(uint32_t sectorSize, const std::string& name, uint16_t tag, const std::string& path) = 0;
  // Looks for a file starting in this sector (absolute number) and records it. sector is followed by
  // the sectors behind it that the walk holds. 0 with *consumed set to the sectors the file covers
  // (and progress.filesFound counted up), 87 when nothing starts here, -9527 when the callback
  // cancelled.
  virtual int32_t CarveSector(uint32_t sectorSize, std::span<const uint8_t> sector, uint64_t sectorNumber,
                              WalkProgress& progress, const SectorDevice& device, uint64_t* consumed) = 0;
  // The carving engine's context: its stream memory is saved with the walk and restored when a
  // stopped scan is continued.
  virtual CarvingContext& Context() = 0;
};

// What the walk hands each sector to. The directory tests are the FAT structure tests; the deep
// engines are the consumers. Any member may be absent (its sectors then fall through).
struct BlockConsumers {
  bool (*isDotPair)(std::span<const uint8_t> firstEntries) = nullptr;
  bool (*dirBlockLooksValid)(std::span<const uint8_t> block) = nullptr;
  IDeepFatPart* fat = nullptr;
  IDeepNtfsPart* ntfs = nullptr;
  ICarvingPart* carving = nullptr;
  // exFAT directory data: the sector at the start of bytes (bytes run on to the block's end).
  bool (*isExfatDirectory)(std::span<const uint8_t> bytes, size_t sectorBytes) = nullptr;
  IDeepExfatPart* exfat = nullptr;
};

struct BlockOutcome {
  uint64_t overrun = 0;    // sectors the last carved file reaches past the block's end
  uint64_t classified = 0; // sectors of the block handed out (all of them unless cancelled)
  int32_t result = 0;      // -9527 when carving was cancelled by the callback
};

// True when the bytes start an NTFS file record of recordSize bytes: "FILE", bytes in use within the
// record, allocated size equal to it, and the update sequence number repeated at the end of the
// first sector.
bool LooksLikeNtfsFileRecord(std::span<const uint8_t> bytes, uint32_t recordSize);

// Hands every sector of a block (sectors read, the first of them at absolute sector firstSector) to
// one consumer. A file record that runs past the block is read again from device (8 KiB at its
// sector). Never reads outside block, whatever it holds.
BlockOutcome ClassifyBlock(std::span<const uint8_t> block, uint32_t sectorSize, uint64_t firstSector,
                           const BlockConsumers& consumers, const SectorDevice& device, WalkProgress& progress,
                           std::vector<uint8_t>& recordBuffer);

// The volume a deep engine was opened on, handed to the maker of its fast engine.
struct DeepVolume {
  std::string imagePath;  // empty for a drive
  int32_t driveNumber = 0;
  uint64_t firstSector = 0;
  uint64_t sectorCount = 0;
  uint16_t volumeTag = 0;
};

using FastEngineMaker = std::function<std::unique_ptr<IFileRecoveryParse>(const DeepVolume&)>;

struct DeepSubEngines {
  std::unique_ptr<IDeepFatPart> fat;
  std::unique_ptr<IDeepNtfsPart> ntfs;
  std::unique_ptr<ICarvingPart> carving;
  FastEngineMaker makeFast;  // none: no fast phase
  bool (*isDotPair)(std::span<const uint8_t>) = nullptr;
  bool (*dirBlockLooksValid)(std::span<const uint8_t>) = nullptr;
  std::unique_ptr<IDeepExfatPart> exfat;
  bool (*isExfatDirectory)(std::span<const uint8_t>, size_t) = nullptr;
};

// The real sub-engines (deep FAT, deep NTFS, carving, the factory's fast engine).
DeepSubEngines MakeDeepSubEngines();

class CProfessionalRecovery : public IFileRecoveryParse, public IResumableScan {
 public:
  CProfessionalRecovery();
  explicit CProfessionalRecovery(DeepSubEngines parts);
  ~CProfessionalRecovery() override;
  CProfessionalRecovery(const CProfessionalRecovery&) = delete;
  CProfessionalRecovery& operator=(const CProfessionalRecovery&) = delete;

  int32_t OpenImage(const std::string& path, uint16_t volumeTag) override;
  int32_t OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint16_t volumeTag) override;
  int32_t SetCallbacks(ScanProgressProc scanProc, RecoverProgressProc recoverProc, void* user,
                       int32_t weight) override;
  int32_t Scan(const char* resultName) override;
  int32_t GetChildren(const ResultRecord* folder, uint32_t keyHigh, RecordVector& out) override;
  int32_t GetFileCount(const ResultRecord* folder, uint32_t keyHigh, uint32_t* count) override;
  uint64_t GetRecordCount() override;
  int32_t GetFullPath(const ResultRecord& record, std::string& path) override;
  // The sub-engine that listed the record writes it; its outcome is passed on as it is (the cause
  // of a file cut by reused clusters included).
  RecoverOutcome Recover(const ResultRecord* record, const std::string& destination, int32_t rootSeparators) override;
  IResumableScan* ResumableScan() override { return this; }
  int32_t GetNextFreeRange(uint64_t*, uint64_t*) override { return 0; }
  int32_t SetSearchCallback(PercentProc proc, void* user) override;
  int32_t Search(const std::string& extensionList, RecordVector& out) override;
  int32_t LoadAllocationMap() override { return 0; }
  int32_t ExtractPreview(const ResultRecord* record, std::string& previewPath, uint8_t* buffer,
                         uint32_t* byteCount, PercentProc proc, void* user) override;

  // Whether a scan of this very volume (same place, same identity) was found at open; the scan then
  // continues it, or reopens its results when it had finished (ResumeRecord().rangeLength == 0).
  bool CanResume() const override { return resume_; }
  const HistoryRecord& ResumeRecord() const { return resumeRecord_; }
  // The user declined to continue: forget the old scan (its folder and results go) and start over.
  void DeclineResume() override;
  // Read from the walk state saved beside the earlier scan's results, as Scan reads it; the time is
  // that file's, written at the scan's end.
  bool EarlierScanFinished(int64_t* endedAt) const override;
  // Whether the last Scan continued an earlier one (from the state saved beside its results), and
  // whether that one had finished, so that its results were only reopened.
  bool Resumed() const override { return resumed_; }
  bool Reopened() const override { return reopened_; }
  // What the last Scan's file-system pass answered (0 without one). A failure there does not end the
  // scan: the volume is walked whole all the same, and Scan answers what the walk gave.
  int32_t FastPhaseResult() const override { return fastResult_; }
  // The scan folder the last Scan wrote its results into (empty before any Scan).
  const std::string& ScanFolder() const override { return scanFolder_; }
  // The identity of the opened volume, as kept in its scan folder.
  const std::string& Identity() const { return identity_; }
  // Sector figures of the last Scan's walk.
  uint64_t SectorsProcessed() const override { return processed_; }
  uint64_t SectorsTotal() const override { return total_; }
  // Sectors of the last Scan's walk that could not be read even one by one (walked as zeros).
  uint64_t UnreadableSectors() const override { return unreadableSectors_; }
  bool FreeSpaceMode() const { return freeSpace_; }
  // Per-engine record counts: fast, deep NTFS, deep FAT, carving.
  uint64_t FastCount();
  uint64_t DeepNtfsCount();
  uint64_t DeepFatCount();
  uint64_t CarvedCount();
  uint64_t DeepExfatCount();
  // The absolute first data sector of a file-system record (FAT by cluster arithmetic, NTFS by the
  // runs of its record's $DATA); false when it has none on disk. The key of the merged search.
  bool FirstDataSector(const ResultRecord& record, uint64_t* sector);
  // The merged view's one rule for a file that more than one record names, applied to the files
  // in records[first, end) (folders stay; the order of what stays is kept). File-system records
  // come before carved ones and fast engines before deep ones, so the name a file system gives is
  // the one kept. A file-system record is the same file as one kept before it when both come from
  // the same directory entry (entry sector, key, size and name), when both are empty files of one
  // name from different engines, or when their data starts at the same sector with the same size
  // and an extension of the same format. A carved record is the
  // same file as a file-system record whose data starts at its sector under an extension of the
  // same format (a camera's THM thumbnail carves as a JPEG). The search and a recovery of every
  // folder both use it.
  void DropDuplicateFindings(RecordVector& records, size_t first = 0) override;
  const SectorDevice& Device() const { return device_; }

 private:
  IFileRecoveryParse* EngineFor(uint32_t engineCode);
  void LookUpResume();
  // Walks the volume, from its start or from where a saved state stood.
  int32_t Walk(const WalkState* from);
  // Saves the walk's state and position (flushing every result file first): a checkpoint from which
  // a stopped or killed scan continues. finished: the deep engines have finished too.
  void SaveCheckpoint(bool finished);
  // Makes the result files of the scan folder what they were at the saved state; false when they
  // cannot be (a file missing or shorter than the state says), and the scan must start over.
  bool PrepareContinuation(const WalkState& state);
  ResultStore* StoreOf(size_t walkStore);

  DeepSubEngines parts_;
  std::unique_ptr<IFileRecoveryParse> fast_;
  SectorDevice device_;
  DeepVolume volume_;
  uint32_t sectorSize_ = kDefaultSectorSize;
  uint64_t volumeBytes_ = 0;
  int32_t openResult_ = kErrorInvalidHandle;

  ScanProgressProc scanProc_ = nullptr;
  RecoverProgressProc recoverProc_ = nullptr;
  void* user_ = nullptr;
  int32_t weight_ = 90;
  PercentProc searchProc_ = nullptr;
  void* searchUser_ = nullptr;

  bool resume_ = false;
  HistoryRecord resumeRecord_;
  bool resumed_ = false;
  bool reopened_ = false;
  bool freeSpace_ = false;
  int32_t fastResult_ = 0;
  std::string scanFolder_;
  std::string identity_;

  // Walk position, kept for saving.
  uint64_t rangeStart_ = 0;
  uint64_t rangeLength_ = 0;
  uint64_t offset_ = 0;
  uint64_t processed_ = 0;
  uint64_t unreadableSectors_ = 0;
  uint64_t total_ = 0;
  // The walk's own position (offset may reach the range's end), for its checkpoints.
  uint64_t walkStart_ = 0;
  uint64_t walkLength_ = 0;
  uint64_t walkOffset_ = 0;
  uint64_t nextCheckpoint_ = 0;
  std::chrono::steady_clock::time_point lastCheckpoint_;
};

}  // namespace tallow
