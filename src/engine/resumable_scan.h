// What the jobs and the command line ask of an engine whose scan can be continued later: the choice
// between continuing an interrupted scan and starting over, the last scan's figures, and the merged
// view's rule for one file found by several engines. The engine interface hands it out
// (IFileRecoveryParse::ResumableScan); engines without it answer nullptr.
#pragma once

#include <cstdint>
#include <string>

#include "engine/recovery_engine.h"

namespace tallow {

class IResumableScan {
 public:
  // Whether a scan of this very volume was found at open; the next Scan continues it.
  virtual bool CanResume() const = 0;
  // Forget the earlier scan (its folder and results go): the next Scan starts over.
  virtual void DeclineResume() = 0;
  // Whether the earlier scan that CanResume found had finished, so that the next Scan only reopens
  // its results instead of walking on; *endedAt receives when it ended (seconds since 1970, 0 when
  // unknown). False when there is no earlier scan or it stopped before the end.
  virtual bool EarlierScanFinished(int64_t* endedAt) const = 0;
  // Whether the last Scan continued an earlier one, and whether that one had finished, so that its
  // results were only reopened.
  virtual bool Resumed() const = 0;
  virtual bool Reopened() const = 0;
  // The scan folder the last Scan wrote its results into (empty before any Scan).
  virtual const std::string& ScanFolder() const = 0;
  // What the last Scan's file-system pass answered (0 without one).
  virtual int32_t FastPhaseResult() const = 0;
  // Sector figures of the last Scan's walk; unreadable sectors were walked as zeros.
  virtual uint64_t SectorsProcessed() const = 0;
  virtual uint64_t SectorsTotal() const = 0;
  virtual uint64_t UnreadableSectors() const = 0;
  // Drops from records[first, end) the files that an earlier record already names.
  virtual void DropDuplicateFindings(RecordVector& records, size_t first = 0) = 0;

 protected:
  ~IResumableScan() = default;
};

}  // namespace tallow
