// The scan window: scans the entries it is given one after the other, each with the engine the
// factory makes for it, and leaves the engines in the entries.
#pragma once

#include <string>
#include <vector>

#include "jobs/partition_entry.h"
#include "ui/progress_wnd.h"

namespace tallow {

// When an earlier scan ended, as the question about it names it ("2026-12-13 07:31", local time;
// "-" when unknown).
QString ScanDateText(int64_t secondsSince1970);

inline constexpr int kScanWndWidth = 450;
inline constexpr int kScanWndHeight = 250;

class CScanProcessWnd : public CProgressWnd {
 public:
  // Sends the one-time install notification first (IsFirstUse, SendInstallNotification, MarkFirstUse).
  CScanProcessWnd();

  // The entries to scan, in order (owned by the main window; each gets its new engine).
  void SetEntries(std::vector<PartitionEntry*> entries) { entries_ = std::move(entries); }
  // 1: deep scan (the combined engine), 0: the file system pass only.
  void SetDeepScan(int deep) { deep_ = deep; }

  // Runs the window modally over owner (the main window, which receives kWmScanDone). Close codes:
  // 1 the pass ended (completed or cancelled; the findings stay in the entries), 3 the factory made
  // no engine for any entry (nothing is posted). An entry the factory makes no engine for is passed
  // over and the others are scanned; FailedEntries names it.
  int Run(QWidget* owner) { return CProgressWnd::Run(owner, kScanWndWidth, kScanWndHeight); }
  // The names of the entries no engine could be made for, in order. The owner may keep the list
  // itself: it is filled before kWmScanDone is posted, which the owner may handle before Run returns.
  const std::vector<std::string>& FailedEntries() const { return *failed_; }
  void SetFailedList(std::vector<std::string>* failed) { failed_ = failed ? failed : &ownFailed_; }
  // The names of the entries whose card stopped answering during their scan (the scan stopped there;
  // what was found is kept as an interrupted scan). Filled, like the failed list, before the post.
  const std::vector<std::string>& GoneEntries() const { return *gone_; }
  void SetGoneList(std::vector<std::string>* gone) { gone_ = gone ? gone : &ownGone_; }

  // The progress callback's view of one report (tests call it directly).
  static int32_t OnScanProgress(void* user, int32_t percent, int32_t weight, int32_t secondsLeft, uint64_t done,
                                uint64_t total, uint64_t found, int32_t reserved);

  static ProgressClassState& ClassState();

 protected:
  void Work() override;

 private:
  std::vector<PartitionEntry*> entries_;
  std::vector<std::string> ownFailed_;
  std::vector<std::string>* failed_ = &ownFailed_;
  std::vector<std::string> ownGone_;
  std::vector<std::string>* gone_ = &ownGone_;
  int deep_ = 1;
};

}  // namespace tallow
