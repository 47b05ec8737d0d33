// The recover window: recovers every selected record through its own engine into the destination's
// category folders, lists each file with its outcome (failures first, in red), and offers to open
// the destination folder. The worker never closes the window: once it is done, Finish replaces
// Cancel and the user closes it.
#pragma once

#include <QColor>
#include <QSize>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "jobs/partition_entry.h"
#include "jobs/recover_job.h"
#include "ui/progress_wnd.h"

namespace tallow {

class CListUI;

inline constexpr int kRecoverWndWidth = 500;
inline constexpr int kRecoverWndHeight = 250;
// Showing the detail list grows the window's client area by this much.
inline constexpr int kDetailGrowWidth = 150;
inline constexpr int kDetailGrowHeight = 300;
inline constexpr const char* kRecoverSuccessText = "Success";

// The words of a finished file's status in the detail list: "Success", the cause in words where the
// engine knew it (RecoverStatusText of the recover job, as the CLI reports it), else the error's
// English text.
QString DetailStatusText(int32_t status, ContentEnd cause = ContentEnd::kUnknown);

// The end of a recovery in the language's words: "8 files recovered", "5 of 8 recovered, 3 failed",
// "Nothing was recovered: the folder is read-only", "Stopped: 2 of 8 files were recovered before the
// cancel."; and its colour (green, dark orange, red).
QString RecoveryHeadlineText(const RecoveryTally& tally);
QColor RecoveryHeadlineColor(const RecoveryTally& tally);

class CRecoverProcessWnd : public CProgressWnd {
 public:
  CRecoverProcessWnd();

  void SetEngineLookup(EngineLookup lookup) { findEngine_ = std::move(lookup); }
  // Whether a record's card is gone (its files then fail as removed, without reading).
  void SetSourceCheck(RecordSourceGone check) { sourceGone_ = std::move(check); }
  // The checked records, in the order of the owner's selection.
  void SetRecords(std::vector<ResultRecord> records) { records_ = std::move(records); }
  // The folder chosen by the user; files go to <destination>/<category>/<name>.
  void SetDestination(const std::string& destination) { destination_ = destination; }

  // Close codes: 1 Finish (or closebtn once finished), 2 a confirmed cancel.
  int Run(QWidget* owner) { return CProgressWnd::Run(owner, kRecoverWndWidth, kRecoverWndHeight); }

  // Counters (read them once the window has closed, or on the user-interface thread).
  int FilesDone() const { return done_; }
  int FilesFailed() const { return failed_; }
  // Written whole, with zeros where the card could not be read (counted apart from the failed ones).
  int FilesDamaged() const { return damaged_; }
  int FilesInAll() const { return static_cast<int>(records_.size()); }
  // What the recovery gave so far (all of it once the window has closed).
  RecoveryTally Tally() const;
  // The end in words, as the headline says it (for a cancelled recovery, its owner shows it).
  QString OutcomeText() const;
  bool DetailsShown() const { return detailsShown_; }
  CListUI* DetailList() const { return detailList_; }

  static ProgressClassState& ClassState();

  // Test hook: replaces opening the destination folder in the desktop's file manager.
  static void SetOpenFolderHook(std::function<void(const QString& folder)> hook);

 protected:
  void OnShown() override;
  void Work() override;
  void OnClick(TNotifyUI& msg) override;
  int CloseCodeAfterCancel() const override { return kProgressCancelled; }
  bool CancelAsks() override;

 private:
  void AddDetailLine(const std::string& path, int32_t status, ContentEnd cause = ContentEnd::kUnknown);
  void ToggleDetails();
  void QueueCounters(int percent, const std::string& path);
  void ShowOutcome();

  EngineLookup findEngine_;
  RecordSourceGone sourceGone_;
  std::vector<ResultRecord> records_;
  std::string destination_;
  int done_ = 0;
  int failed_ = 0;
  int damaged_ = 0;
  RecoveryTally tally_;  // under the class lock
  bool detailsShown_ = false;
  CListUI* detailList_ = nullptr;
  QSize initialClient_;
};

}  // namespace tallow
