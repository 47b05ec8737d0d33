// IFileRecoveryParse: the interface every recovery engine implements. The jobs and the windows drive
// engines only through it: open a device, install callbacks, scan, browse, search, preview, recover.
// Findings are never kept in memory as a list; every engine writes them to its ResultStore.
#pragma once

#include <cstdint>
#include <string>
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
// an error code); the output path. A call at 100 percent marks the file as finished.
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
  // Writes a file record to exactly destination, or a folder record as a tree below it.
  // rootSeparators: separators in the destination root folder the user chose (last character not
  // counted), used to derive each sub-folder's depth.
  virtual int32_t Recover(const ResultRecord* record, const std::string& destination, int32_t rootSeparators) = 0;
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
  // Why the file that Recover last reported as failed ended early (kUnknown when its status says
  // all there is). Asked inside that failure's progress call or after Recover returns.
  virtual ContentEnd LastFailureCause() const { return ContentEnd::kUnknown; }
  // The resumable side of an engine whose scans can be continued; nullptr for the others.
  virtual IResumableScan* ResumableScan() { return nullptr; }
  virtual ~IFileRecoveryParse() = default;
};

}  // namespace tallow
