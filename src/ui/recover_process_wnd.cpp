/*
 * Runs a recovery of the selected records on the progress window's worker thread. Each finished
 * file updates the tally and the three counters, and queues a line for the detail list. Each
 * progress report queues the bar, the path and the counter texts, which the user-interface thread
 * applies in order. The class lock guards tally_ and the counters, so Tally and OutcomeText can
 * read them from either thread. A normal end queues a coloured headline, then swaps Cancel for
 * Finish. After a confirmed cancel, Work only sets the finished flag, and the Cancel handling
 * closes with kProgressCancelled.
 */
#include "ui/recover_process_wnd.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QLabel>
#include <QProgressBar>
#include <QUrl>

#include "jobs/recover_job.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "toolkit/controls.h"

namespace tallow {

namespace {

// Empty until SetOpenFolderHook sets it; while it is empty, OpenBtn falls back to the desktop's
// file manager.
std::function<void(const QString&)>& OpenFolderHook() {
  static std::function<void(const QString&)> hook;
  return hook;
}

const QColor kFailureColor(0xFF, 0x00, 0x00);
const QColor kDamagedColor(0xC0, 0x60, 0x00);
const QColor kRecoveredColor(0x1E, 0x8C, 0x3C);

// The language text of a message id, or fallback when the language file lacks it.
QString LanguageText(const char* id, const std::string& fallback) {
  // A missing id gives an empty lookup, so the English fallback is shown instead.
  std::string text = LookupText(GetSection(GetLanguageTable(), "Messages"), id);
  return QString::fromStdString(text.empty() ? fallback : text);
}

// The detail list's words for a cause, and the headline's shorter ones.
const char* DetailWordsId(FailureCause cause) {
  // Only these five causes have detail words of their own; nullptr makes DetailStatusText keep the
  // English text.
  switch (cause) {
    case FailureCause::kClustersReused: return "MSG1121";
    case FailureCause::kUnreadableSectors: return "MSG1122";
    case FailureCause::kCardRemoved: return "MSG1123";
    case FailureCause::kFolderFull: return "MSG1124";
    case FailureCause::kFolderReadOnly: return "MSG1125";
    default: return nullptr;
  }
}

// kUnreadableSectors and kReadError share MSG1118; any other cause gets MSG1120.
const char* HeadlineWordsId(FailureCause cause) {
  switch (cause) {
    case FailureCause::kFolderReadOnly: return "MSG1114";
    case FailureCause::kFolderFull: return "MSG1115";
    case FailureCause::kCardRemoved: return "MSG1116";
    case FailureCause::kClustersReused: return "MSG1117";
    case FailureCause::kUnreadableSectors:
    case FailureCause::kReadError: return "MSG1118";
    case FailureCause::kFolderRefused: return "MSG1119";
    default: return "MSG1120";
  }
}

}  // namespace

QString DetailStatusText(int32_t status, ContentEnd cause) {
  const std::string english = RecoverStatusText(status, cause);
  const char* id = DetailWordsId(CauseOf(status, cause));
  return id ? LanguageText(id, english) : QString::fromStdString(english);
}

// Every case passes the English RecoveryHeadline as fallback. For example, kSome with damaged 0, 5
// of 8 written and 3 failed fills MSG1110 with "5", "8", "3". A single recovered file uses
// MSG1109, which takes no argument.
QString RecoveryHeadlineText(const RecoveryTally& t) {
  auto n = [](uint64_t value) { return QString::number(value); };
  switch (EndOf(t)) {
    case RecoveryEnd::kAllRecovered:
      return t.recovered == 1 ? LanguageText("MSG1109", RecoveryHeadline(t))
                              : FillArgument(LanguageText("MSG1108", RecoveryHeadline(t)), n(t.recovered));
    case RecoveryEnd::kSome:
      if (t.damaged == 0)
        return FillArguments(LanguageText("MSG1110", RecoveryHeadline(t)), {n(t.Written()), n(t.selected), n(t.failed)});
      return FillArguments(LanguageText("MSG1111", RecoveryHeadline(t)),
                           {n(t.Written()), n(t.selected), n(t.damaged), n(t.failed)});
    case RecoveryEnd::kNothing:
      return FillArgument(LanguageText("MSG1112", RecoveryHeadline(t)),
                          LanguageText(HeadlineWordsId(t.MainCause()), CauseWords(t.MainCause())));
    case RecoveryEnd::kStopped:
      return FillArguments(LanguageText("MSG1113", RecoveryHeadline(t)), {n(t.Written()), n(t.selected)});
  }
  // Reached only when EndOf gives a value outside the four cases handled.
  return {};
}

QColor RecoveryHeadlineColor(const RecoveryTally& tally) {
  switch (EndOf(tally)) {
    case RecoveryEnd::kAllRecovered: return kRecoveredColor;
    case RecoveryEnd::kNothing: return kFailureColor;
    default: return kDamagedColor;
  }
}

// A function-local static, so every recover window shares one lock and one pair of cancel and
// finished flags.
ProgressClassState& CRecoverProcessWnd::ClassState() {
  static ProgressClassState state;
  return state;
}

void CRecoverProcessWnd::SetOpenFolderHook(std::function<void(const QString& folder)> hook) {
  OpenFolderHook() = std::move(hook);
}

CRecoverProcessWnd::CRecoverProcessWnd()
    : CProgressWnd(ClassState(), "RecoverProcessWnd", "RecoverProcessWnd", "MSG1103") {}

// Runs on the user-interface thread before the worker starts. CancelAsks reads the hidden
// FinishBtn as "job still running". ToggleDetails resizes from initialClient_.
void CRecoverProcessWnd::OnShown() {
  detailList_ = GetControl<CListUI>("DetailList");
  GetControl("FinishBtn")->hide();
  detailList_->hide();
  initialClient_ = QSize(kRecoverWndWidth, kRecoverWndHeight);
}

void CRecoverProcessWnd::Work() {
  // Without an engine lookup nothing is recovered; only the finished flag is set, so Finish never
  // appears.
  if (!findEngine_) {
    SetFinished();
    return;
  }
  {
    std::lock_guard lock(state_.lock);
    // Reset under the lock because the user-interface thread may call Tally() at any time.
    tally_ = RecoveryTally{};
    tally_.selected = records_.size();
  }
  // The recover job writes the files; the window lists each finished one and shows the counters.
  auto onFile = [this](const RecoveredFile& file) {
    std::lock_guard lock(state_.lock);
    tally_.Add(file);
    AddDetailLine(file.path, file.status, file.cause);
    QueueCounters(100, file.path);
  };
  // CallbackScope waits while a cancel question holds the lock. After a confirmed cancel it
  // returns kCancelled, which stops RecoverRecords.
  auto onProgress = [this](int32_t percent, const std::string& path) -> int32_t {
    CallbackScope scope(*this);
    if (scope.Cancelled()) return kCancelled;
    QueueCounters(percent, path);
    return 0;
  };
  const bool cancelled =
      RecoverRecords(findEngine_, records_, destination_, onFile, onProgress, sourceGone_) == kCancelled;
  {
    std::lock_guard lock(state_.lock);
    tally_.cancelled = cancelled;
  }
  // Files already written stay on disk. No outcome is queued, and the window closes once the
  // Cancel handling sees the finished flag.
  if (cancelled) {
    // Stopped after the engine's current file; what was written stays. The window closes; its
    // owner says how many files came back (OutcomeText).
    SetFinished();
    return;
  }
  // Queued before FinishBtn turns visible, so the headline is in place by the time the user can
  // close.
  ShowOutcome();
  QueueVisible("FinishBtn", true);
  QueueVisible("CancelBtn", false);
  SetFinished();
}

RecoveryTally CRecoverProcessWnd::Tally() const {
  std::lock_guard lock(state_.lock);
  return tally_;
}

QString CRecoverProcessWnd::OutcomeText() const { return RecoveryHeadlineText(Tally()); }

void CRecoverProcessWnd::ShowOutcome() {
  const RecoveryTally tally = Tally();
  const QString headline = RecoveryHeadlineText(tally);
  const QColor color = RecoveryHeadlineColor(tally);
  // The headline takes the place of the file name, in the colour of the outcome; the bar takes the
  // colour too, so that a recovery that wrote nothing never looks like a finished one.
  QueueText("current", headline);
  // The written count is captured by value because the action runs later, on the user-interface
  // thread.
  QueueAction([this, color, written = tally.Written()] {
    const QString name = color.name();
    if (auto* current = GetControl<QLabel>("current"))
      current->setStyleSheet(QString("color: %1; font-weight: bold;").arg(name));
    if (auto* bar = GetControl<QProgressBar>("progress"))
      bar->setStyleSheet(QString("QProgressBar::chunk { background-color: %1; }").arg(name));
    // Open Folder only offers what is there.
    if (written == 0) GetControl("OpenBtn")->hide();
  });
}

// Called from onFile under the class lock. A nonzero status with unreadable sectors counts as
// damaged; any other nonzero status counts as failed. For example, the statuses 0, error, error
// plus unreadable sectors give done 3, failed 1, damaged 1.
void CRecoverProcessWnd::AddDetailLine(const std::string& path, int32_t status, ContentEnd cause) {
  ++done_;
  const bool damaged = status != 0 && cause == ContentEnd::kUnreadableSectors;
  if (damaged) ++damaged_;
  else if (status != 0) ++failed_;
  QString file = EscapeMarkup(QString::fromStdString(path));
  QString text = DetailStatusText(status, cause);
  // Failed and damaged files are inserted at row 0, so they stay above the successes, the newest
  // first. Successes are appended at the end.
  QueueAction([this, file, text, status, damaged] {
    if (status != 0) {
      detailList_->InsertRow(0, {file, text});
      detailList_->SetRowTextColor(0, damaged ? kDamagedColor : kFailureColor);
    } else {
      detailList_->AddRow({file, text});
    }
  });
}

void CRecoverProcessWnd::QueueCounters(int percent, const std::string& path) {
  QueueProgress(percent);
  QueueText("current", QString::fromStdString(path));
  QueueText("percent", PercentText(Msg("MSG1101"), percent));
  // With done 5, failed 1, damaged 0 and 8 records, MSG1102 gets "5", "8", "4", "1". Once a
  // damaged file exists, MSG1104 adds the damaged count as a fifth argument.
  const int clean = done_ - failed_ - damaged_;
  // Damaged files are named apart once there are any: they are on disk, but not as the card held them.
  if (damaged_ == 0)
    QueueText("recovered", FillArguments(Msg("MSG1102"), {QString::number(done_), QString::number(FilesInAll()),
                                                           QString::number(clean), QString::number(failed_)}));
  else
    QueueText("recovered",
              FillArguments(Msg("MSG1104"), {QString::number(done_), QString::number(FilesInAll()),
                                             QString::number(clean), QString::number(damaged_),
                                             QString::number(failed_)}));
}

void CRecoverProcessWnd::OnClick(TNotifyUI& msg) {
  QString name = msg.SenderName();
  if (name == "CancelBtn") {
    OnCancel();
  } else if (name == "FinishBtn") {
    Close(kProgressDone);
  } else if (name == "OpenBtn") {
    QString folder = QString::fromStdString(destination_);
    if (OpenFolderHook()) OpenFolderHook()(folder);
    else QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
  } else if (name == "DetailBtn") {
    ToggleDetails();
  }
}

// A visible FinishBtn means Work has ended. Closing with kProgressDone and answering false skips
// the cancel question.
bool CRecoverProcessWnd::CancelAsks() {
  QWidget* finish = GetControl("FinishBtn");
  if (finish->isHidden()) return true;
  Close(kProgressDone);  // the job is over: closing is no cancel
  return false;
}

// Both sizes derive from initialClient_, so repeated toggles never add up. For example, 500x250
// becomes 650x550 and then 500x250 again.
void CRecoverProcessWnd::ToggleDetails() {
  detailsShown_ = !detailsShown_;
  detailList_->setVisible(detailsShown_);
  if (detailsShown_)
    ResizeClient(initialClient_.width() + kDetailGrowWidth, initialClient_.height() + kDetailGrowHeight);
  else
    ResizeClient(initialClient_.width(), initialClient_.height());
  // The window is re-centred because the resize moves its centre.
  CenterWindow();
}

}  // namespace tallow
