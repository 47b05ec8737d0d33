// IFileRecoveryParse: the interface every recovery engine implements. The jobs and the windows drive
// engines only through it: open a device, install callbacks, scan, browse, search, preview, recover.
// Findings are never kept in memory as a list; every engine writes them to its ResultStore.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/result_record.h"
#include "platform/error_codes.h"

namespace tallow {

// Scan progress: user pointer; percent of this engine's phase (0..100); the phase weight given to
// SetCallbacks (overall progress = percent x weight / 100); estimated seconds left or -1; sectors
// processed and in all (total 0 when the engine reports no sector figures); records found; reserved 0.
// Any nonzero answer stops the scan, which returns that value.
using ScanProgressProc = int32_t (*)(void* user, int32_t percent, int32_t weight, int32_t secondsLeft,
                                     uint64_t sectorsDone, uint64_t sectorsTotal, uint64_t found, int32_t reserved);
// Recover progress: user pointer; percent of the current file; weight (100); the file's status (0 or
// an error code); the output path. A call at 100 percent marks the file as finished (the files of a
// folder tree each get one); the outcome itself is Recover's answer.
using RecoverProgressProc = int32_t (*)(void* user, int32_t percent, int32_t weight, int32_t status,
                                        const std::string& path);
// Search and preview progress: user pointer; percent; the error of a failed step, or 0.
using PercentProc = int32_t (*)(void* user, int32_t percent, int32_t error);

using RecordVector = std::vector<ResultRecord>;

class IResumableScan;

// Why a file was not given back whole (status 30), where the engine can tell more than the status
// does.
enum class ContentEnd : uint8_t {
  kUnknown,
  kClustersReused,  // the clusters that would follow belong to another file now
  // Not ended early: the whole file was written, but sectors the card could not read are zeros in
  // it (the file is damaged).
  kUnreadableSectors,
};

// What Recover did with a record. Progress goes to the recover callback; the outcome is returned.
struct RecoverOutcome {
  // 0; kCancelled when the callback stopped it in the middle of a file; else the error of the file
  // (for a folder tree, of its last file).
  int32_t status = 0;
  ContentEnd cause = ContentEnd::kUnknown;  // why a failed file did not come back whole
  uint64_t bytesWritten = 0;                // bytes of the files that stand on the destination now
  // Byte ranges [first, end) of the file that hold zeros for sectors the card could not give (in
  // the engine's read units; damaged files only).
  std::vector<std::pair<uint64_t, uint64_t>> damagedRanges;
  // Where the file stands now: its destination, "<name> (incomplete)" for the readable start of a
  // file that ended early, or empty when nothing of it was written.
  std::string path;
  // The callback answered kCancelled: in the middle of the file (status is then kCancelled and
  // nothing of it was written), or at its end report (status is the file's own).
  bool stopped = false;

  bool Damaged() const { return status != 0 && cause == ContentEnd::kUnreadableSectors; }
  // An outcome of that status with nothing written.
  static RecoverOutcome Of(int32_t status) {
    RecoverOutcome outcome;
    outcome.status = status;
    return outcome;
  }
};

class IFileRecoveryParse {
 public:
  // Opens an image file as the whole volume (first sector 0). 0 or an error code.
  virtual int32_t OpenImage(const std::string& path, uint16_t volumeTag) = 0;
  // Opens the volume [firstSector, firstSector + sectorCount) of disk number driveNumber.
  virtual int32_t OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint16_t volumeTag) = 0;
  // Stores the callbacks, the user pointer and the phase weight; always 0.
  virtual int32_t SetCallbacks(ScanProgressProc scanProc, RecoverProgressProc recoverProc, void* user,
                               int32_t weight) = 0;
  // resultName null: a new scan into a new result store. A name: reopen that stored result file from
  // the current scan folder without scanning.
  virtual int32_t Scan(const char* resultName) = 0;
  // The records directly inside a folder, sorted. Null folder with keyHigh 0: the volume's top level.
  virtual int32_t GetChildren(const ResultRecord* folder, uint32_t keyHigh, RecordVector& out) = 0;
  // Non-folder records anywhere below a folder.
  virtual int32_t GetFileCount(const ResultRecord* folder, uint32_t keyHigh, uint32_t* count) = 0;
  virtual uint64_t GetRecordCount() = 0;
  // The names of the record's ancestor folders, outermost first, each followed by '/'.
  virtual int32_t GetFullPath(const ResultRecord& record, std::string& path) = 0;
  // Writes a file record to exactly destination, or a folder record as a tree below it, and says how
  // it went. rootSeparators: separators in the destination root folder the user chose (last
  // character not counted), used to derive each sub-folder's depth.
  virtual RecoverOutcome Recover(const ResultRecord* record, const std::string& destination,
                                 int32_t rootSeparators) = 0;
  // Moves *position (sectors, volume-relative) to the next run of free clusters; 1 when answered.
  virtual int32_t GetNextFreeRange(uint64_t* position, uint64_t* count) = 0;
  virtual int32_t SetSearchCallback(PercentProc proc, void* user) = 0;
  // Appends every file record whose extension occurs in the list ("*.jpg|*.png|"); 1 after a pass.
  virtual int32_t Search(const std::string& extensionList, RecordVector& out) = 0;
  virtual int32_t LoadAllocationMap() = 0;
  // Photos, audio and video go to the preview file ("tmp.jpg" / "tmp.avi" in ScanLog) whose path is
  // written to previewPath; other files to buffer, at most *byteCount bytes (*byteCount = bytes placed).
  virtual int32_t ExtractPreview(const ResultRecord* record, std::string& previewPath, uint8_t* buffer,
                                 uint32_t* byteCount, PercentProc proc, void* user) = 0;
  // The resumable side of an engine whose scans can be continued; nullptr for the others.
  virtual IResumableScan* ResumableScan() { return nullptr; }
  virtual ~IFileRecoveryParse() = default;
};

}  // namespace tallow
