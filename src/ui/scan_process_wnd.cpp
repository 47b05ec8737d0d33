#include "ui/scan_process_wnd.h"

#include <QDateTime>

#include "jobs/scan_job.h"
#include "platform/app_folders.h"
#include "platform/error_codes.h"
#include "signature/engine_factory.h"

namespace tallow {

namespace {

QString StageText(CProgressWnd& window, const PartitionEntry& entry) {
  if (!entry.IsImage()) {
    // A mounted volume is what a drive letter named; the others are listed by their numbers.
    const char* id = entry.partition->mountPoint.empty() ? "MSG0702" : "MSG0701";
    return FillArgument(window.Msg(id), QString::fromStdString(entry.DisplayName()));
  }
  return window.Msg("MSG0703") + " " + FileNameOf(entry.imagePath);
}

}  // namespace

QString ScanDateText(int64_t secondsSince1970) {
  if (secondsSince1970 <= 0) return "-";
  return QDateTime::fromSecsSinceEpoch(secondsSince1970).toString("yyyy-MM-dd HH:mm");
}

ProgressClassState& CScanProcessWnd::ClassState() {
  static ProgressClassState state;
  return state;
}

CScanProcessWnd::CScanProcessWnd() : CProgressWnd(ClassState(), "ScanProcessWnd", "ScanWnd", "MSG0709") {
  if (IsFirstUse()) {
    SendInstallNotification();
    MarkFirstUse();
  }
}

void CScanProcessWnd::Work() {
  if (entries_.empty()) {
    // Nothing to scan: the window stays open until the user closes it.
    SetFinished();
    return;
  }
  for (PartitionEntry* entry : entries_) {
    QueueText("stage", StageText(*this, *entry));
    entry->engine.reset();
    std::unique_ptr<IFileRecoveryParse> engine =
        entry->IsImage() ? CreateImageEngine(entry->imagePath, entry->imageVolumeTag, deep_ != 0)
                         : CreateDiskEngine(entry->partition->diskNumber, entry->partition->firstSector,
                                            entry->partition->length, entry->partition->volumeTag, deep_ != 0);
    if (!engine) {
      // No engine reads this one (a partition without a file system this program knows, or one that
      // cannot be opened): the others are scanned all the same, and the main window names it.
      failed_->push_back(entry->DisplayName());
      continue;
    }
    IFileRecoveryParse& scanned = *engine;
    entry->engine = std::move(engine);
    if (deep_ && FoundInterruptedScan(scanned)) {
      // A scan that ran to its end is not "unfinished": say when it ran, and offer its results (the
      // scan then only reopens them) or a new scan. Yes keeps the earlier results in both questions.
      int64_t endedAt = 0;
      QString question = FoundFinishedScan(scanned, &endedAt)
                             ? FillArgument(Msg("MSG1210"), ScanDateText(endedAt))
                             : Msg("MSG1206");
      int answer = AskQuestion(question);
      if (answer < 0) break;  // cancelled before the answer: the earlier scan stays as it was
      ApplyResumeChoice(scanned, answer != kCloseOk);
    }
    PrepareScanFolder(deep_ != 0);
    scanned.SetCallbacks(OnScanProgress, nullptr, this, 100);
    const int32_t result = scanned.Scan(nullptr);
    if (result == kCancelled) break;
    // The card stopped answering (taken out): what it gave is kept as an interrupted scan and shown,
    // and the main window says the scan is not complete. The entries after it are not scanned.
    if (result == kErrorNotReady) {
      gone_->push_back(entry->DisplayName());
      break;
    }
  }
  // Nothing was scanned: nothing to show, the main window warns.
  if (failed_->size() == entries_.size()) {
    FinishAndClose(kProgressFailed);
    return;
  }
  PostToOwner(kWmScanDone);
  FinishAndClose(kProgressDone);
}

int32_t CScanProcessWnd::OnScanProgress(void* user, int32_t percent, int32_t weight, int32_t secondsLeft,
                                        uint64_t done, uint64_t total, uint64_t found, int32_t) {
  auto* window = static_cast<CScanProcessWnd*>(user);
  CallbackScope scope(*window);
  if (scope.Cancelled()) return kCancelled;
  int m = percent * weight / 100;
  bool figures = total != 0;
  // The estimate's kind and the visibility of the figures are part of the key: they must show at once.
  if (!window->DueForUpdate(int64_t{m} << 8 | (figures ? 4 : 0) | (secondsLeft < 0 ? 2 : 0) | (weight < 90 ? 1 : 0)))
    return 0;
  QString time;
  if (secondsLeft < 0 || weight < 90) time = window->Msg("MSG0705");
  else time = window->Msg("MSG0708") + " " + QString::fromStdString(FormatDuration(secondsLeft));
  if (secondsLeft < 0 && weight == 100) time.clear();
  window->QueueProgress(m);
  window->QueueText("time", time);
  window->QueueText("percent", PercentText(window->Msg("MSG0704"), m));
  if (figures) {
    window->QueueText("sectors", QString("%1 %2 / %3").arg(window->Msg("MSG0706")).arg(done).arg(total));
    window->QueueText("totalfile", QString("%1 %2").arg(window->Msg("MSG0707")).arg(found));
  }
  window->QueueVisible("sectors", figures);
  window->QueueVisible("totalfile", figures);
  return 0;
}

}  // namespace tallow
