#include "ui/recover_process_wnd.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QUrl>

#include "jobs/recover_job.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "toolkit/controls.h"

namespace tallow {

namespace {

std::function<void(const QString&)>& OpenFolderHook() {
  static std::function<void(const QString&)> hook;
  return hook;
}

const QColor kFailureColor(0xFF, 0x00, 0x00);
const QColor kDamagedColor(0xC0, 0x60, 0x00);

}  // namespace

QString DetailStatusText(int32_t status, ContentEnd cause) {
  return QString::fromStdString(RecoverStatusText(status, cause));
}

ProgressClassState& CRecoverProcessWnd::ClassState() {
  static ProgressClassState state;
  return state;
}

void CRecoverProcessWnd::SetOpenFolderHook(std::function<void(const QString& folder)> hook) {
  OpenFolderHook() = std::move(hook);
}

CRecoverProcessWnd::CRecoverProcessWnd()
    : CProgressWnd(ClassState(), "RecoverProcessWnd", "RecoverProcessWnd", "MSG1103") {}

void CRecoverProcessWnd::OnShown() {
  detailList_ = GetControl<CListUI>("DetailList");
  GetControl("FinishBtn")->hide();
  detailList_->hide();
  initialClient_ = QSize(kRecoverWndWidth, kRecoverWndHeight);
}

void CRecoverProcessWnd::Work() {
  if (!findEngine_) {
    SetFinished();
    return;
  }
  std::string root = destination_;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  int32_t rootSeparators = CountSeparators(root + "/");
  for (const ResultRecord& record : records_) {
    fileReported_ = false;
    std::string path = DestinationFor(root, record);
    // No scanned volume holds this record any more (its disk was removed): "The device is not ready."
    int32_t rc = kErrorNotReady;
    recovering_ = findEngine_(record);
    if (IFileRecoveryParse* engine = recovering_) {
      engine->SetCallbacks(nullptr, OnRecoverProgress, this, 100);
      rc = engine->Recover(&record, path, rootSeparators);
    }
    if (rc == kCancelled) {
      // Stopped after the engine's current file; what was written stays.
      SetFinished();
      return;
    }
    if (!fileReported_) {
      // A failure the engine did not report through the callback is still this file's failure.
      std::lock_guard lock(state_.lock);
      AddDetailLine(path, rc != 0 ? rc : kErrorGenFailure);
      QueueCounters(100, path);
    }
  }
  QueueVisible("FinishBtn", true);
  QueueVisible("CancelBtn", false);
  SetFinished();
}

void CRecoverProcessWnd::AddDetailLine(const std::string& path, int32_t status, ContentEnd cause) {
  ++done_;
  const bool damaged = status != 0 && cause == ContentEnd::kUnreadableSectors;
  if (damaged) ++damaged_;
  else if (status != 0) ++failed_;
  QString file = EscapeMarkup(QString::fromStdString(path));
  QString text = DetailStatusText(status, cause);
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

int32_t CRecoverProcessWnd::OnRecoverProgress(void* user, int32_t percent, int32_t weight, int32_t status,
                                              const std::string& path) {
  auto* window = static_cast<CRecoverProcessWnd*>(user);
  CallbackScope scope(*window);
  if (scope.Cancelled()) return kCancelled;
  int m = percent * weight / 100;
  if (m >= 100 && !window->fileReported_) {
    window->fileReported_ = true;
    // The engine says why a file ended early only while its failure is being reported.
    ContentEnd cause = status != 0 && window->recovering_ ? window->recovering_->LastFailureCause() : ContentEnd::kUnknown;
    window->AddDetailLine(path, status, cause);
  }
  window->QueueCounters(m, path);
  return 0;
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

bool CRecoverProcessWnd::CancelAsks() {
  QWidget* finish = GetControl("FinishBtn");
  if (finish->isHidden()) return true;
  Close(kProgressDone);  // the job is over: closing is no cancel
  return false;
}

void CRecoverProcessWnd::ToggleDetails() {
  detailsShown_ = !detailsShown_;
  detailList_->setVisible(detailsShown_);
  if (detailsShown_)
    ResizeClient(initialClient_.width() + kDetailGrowWidth, initialClient_.height() + kDetailGrowHeight);
  else
    ResizeClient(initialClient_.width(), initialClient_.height());
  CenterWindow();
}

}  // namespace tallow
