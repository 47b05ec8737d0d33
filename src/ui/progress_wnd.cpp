#include "ui/progress_wnd.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace tallow {

namespace {

constexpr int kFinishPollMs = 50;
constexpr qint64 kFlushIntervalMs = 40;

}  // namespace

QString FillArguments(const QString& format, const QStringList& arguments) {
  QString out;
  int next = 0;
  for (int i = 0; i < format.size(); ++i) {
    QChar c = format[i];
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    QChar kind = format[i + 1];
    if (kind == '%') {
      out += '%';
      ++i;
    } else if (QString("sScCdu").contains(kind) && next < arguments.size()) {
      out += arguments[next++];
      ++i;
    } else {
      out += c;
    }
  }
  // A text that has fewer places than arguments still shows them.
  for (; next < arguments.size(); ++next) out += " " + arguments[next];
  return out;
}

QString FillArgument(const QString& format, const QString& argument) { return FillArguments(format, {argument}); }

QString PercentText(const QString& message, int percent) { return QString("%1 %2%").arg(message).arg(percent); }

QString FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

CProgressWnd::CProgressWnd(ProgressClassState& state, const QString& skin, const char* section,
                           const char* cancelTextId)
    : CPopUpWnd(skin), state_(state), section_(section), cancelTextId_(cancelTextId) {}

CProgressWnd::~CProgressWnd() {
  if (worker_.joinable()) worker_.join();
}

int CProgressWnd::Run(QWidget* owner, int width, int height) {
  state_.cancel = false;
  state_.finished = false;
  Create(owner, width, height);
  int code = ShowModal();
  if (worker_.joinable()) {
    // Closed some other way than through the job (the application quit, a caller's Close): nobody
    // watches the job any more, so it is cancelled, and it must end before its window goes away.
    if (!state_.finished) {
      state_.cancel = true;
      WakeAsker();
    }
    worker_.join();
  }
  return code;
}

QString CProgressWnd::Msg(const char* id) const {
  // The copy is made before the worker starts and not changed afterwards: the worker reads it freely.
  if (auto it = messageTexts_.find(id); it != messageTexts_.end()) return it->second;
  return QString::fromStdString(LookupText(GetSection(GetLanguageTable(), "Messages"), id));
}

void CProgressWnd::OnWindowInit() {
  TextSection& messages = GetSection(GetLanguageTable(), "Messages");
  {
    std::lock_guard lock(LanguageTable::Mutex());
    for (const auto& [key, text] : messages) messageTexts_.emplace(key, QString::fromStdString(text));
  }
  ApplySection(section_.toUtf8().constData());
  OnShown();
  if (IsClosed()) return;
  worker_ = std::thread([this] { Work(); });
}

void CProgressWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == kNotifyClick) {
    QString name = msg.SenderName();
    if (name == "closebtn" || name == "cancelbtn") return OnCancel();
  }
  CPopUpWnd::Notify(msg);
}

void CProgressWnd::OnClick(TNotifyUI&) {}

void CProgressWnd::OnCancel() {
  if (asking_ || stopping_ || IsClosed()) return;
  if (!CancelAsks()) return;
  asking_ = true;
  std::unique_lock lock(state_.lock);
  // While the question is open the lock stays held: the worker's next callback waits for the answer.
  int answer = ShowMessageBox(kMessageBoxQuestion, GetWidget(), Msg(cancelTextId_), 400, 160);
  ++questionsAsked_;
  asking_ = false;
  if (answer != kCloseOk) return;
  state_.cancel = true;
  lock.unlock();
  WakeAsker();
  if (!worker_.joinable()) {
    // Cancelled before the job started: there is nothing to wait for, and it will not start.
    state_.finished = true;
    Close(kProgressCancelled);
    return;
  }
  // The worker stops at its next callback, which may be a while off (an engine between two reports).
  // Meanwhile the window keeps painting and answering: a local loop runs the events and looks at the
  // finished flag every 50 ms. A second Cancel or close in that time is ignored (stopping_).
  stopping_ = true;
  if (!state_.finished) {
    QEventLoop wait;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
      if (state_.finished) wait.quit();
    });
    poll.start(kFinishPollMs);
    wait.exec();
  }
  if (int code = CloseCodeAfterCancel()) {
    Close(code);
  } else if (!workerClosed_) {
    Close(kProgressCancelled);  // the job had already ended without closing its window
  }
}

CProgressWnd::CallbackScope::CallbackScope(CProgressWnd& window) : window_(window) {
  window_.state_.lock.lock();
  if (window_.state_.cancel) {
    cancelled_ = true;
    window_.state_.lock.unlock();
    return;
  }
  ++window_.reports_;
}

CProgressWnd::CallbackScope::~CallbackScope() {
  if (!cancelled_) window_.state_.lock.unlock();
}

void CProgressWnd::QueueText(const QString& control, const QString& text) {
  std::lock_guard lock(queueLock_);
  texts_[control] = text;
  PostFlushLocked();
}

void CProgressWnd::QueueVisible(const QString& control, bool visible) {
  std::lock_guard lock(queueLock_);
  visible_[control] = visible;
  PostFlushLocked();
}

void CProgressWnd::QueueProgress(int value) {
  std::lock_guard lock(queueLock_);
  progress_ = value;
  PostFlushLocked();
}

void CProgressWnd::QueueAction(std::function<void()> action) {
  std::lock_guard lock(queueLock_);
  actions_.push_back(std::move(action));
  PostFlushLocked();
}

void CProgressWnd::PostFlushLocked() {
  if (flushPosted_ || !GetWidget()) return;
  flushPosted_ = true;
  QMetaObject::invokeMethod(GetWidget(), [this] { ScheduleFlush(); }, Qt::QueuedConnection);
}

void CProgressWnd::ScheduleFlush() {
  // A walk reports every 64 KiB; redrawing the labels that often would cost more than the walk.
  qint64 since = lastFlush_.isValid() ? lastFlush_.elapsed() : kFlushIntervalMs;
  if (since >= kFlushIntervalMs) Flush();
  else QTimer::singleShot(static_cast<int>(kFlushIntervalMs - since), GetWidget(), [this] { Flush(); });
}

void CProgressWnd::Flush() {
  if (asking_) {
    // Nothing changes under an open cancel question; the worker is paused behind it anyway.
    QTimer::singleShot(kFinishPollMs, GetWidget(), [this] { Flush(); });
    return;
  }
  lastFlush_.start();
  std::map<QString, QString> texts;
  std::map<QString, bool> visible;
  std::vector<std::function<void()>> actions;
  int progress;
  {
    std::lock_guard lock(queueLock_);
    texts.swap(texts_);
    visible.swap(visible_);
    actions.swap(actions_);
    progress = progress_;
    progress_ = -1;
    flushPosted_ = false;
  }
  for (auto& [name, text] : texts)
    if (QWidget* control = FindControl(name)) SetControlText(control, text);
  for (auto& [name, shown] : visible)
    if (QWidget* control = FindControl(name)) control->setVisible(shown);
  if (progress >= 0) SetProgressValue(progress);
  for (auto& action : actions) action();
}

void CProgressWnd::SetProgressValue(int value) {
  if (auto* bar = FindControl<QProgressBar>("progress")) bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
}

bool CProgressWnd::DueForUpdate(int64_t key) {
  if (key == lastUpdateKey_ && lastUpdate_.isValid() && lastUpdate_.elapsed() < kFlushIntervalMs) return false;
  lastUpdateKey_ = key;
  lastUpdate_.start();
  return true;
}

void CProgressWnd::FinishAndClose(int code) {
  workerClosed_ = true;
  state_.finished = true;
  QueueAction([this, code] { Close(code); });
}

void CProgressWnd::PostToOwner(int message) {
  if (CWindowUI* owner = CWindowUI::FromWidget(GetOwner())) owner->PostMessage(message);
}

void CProgressWnd::WakeAsker() {
  // Taking the lock orders the cancel flag before the waiting worker's next look at it.
  { std::lock_guard lock(answerLock_); }
  answerReady_.notify_all();
}

int CProgressWnd::AskQuestion(const QString& text, int width, int height) {
  {
    std::lock_guard lock(answerLock_);
    answered_ = false;
  }
  QueueAction([this, text, width, height] {
    int answer = -1;
    if (!state_.cancel && !IsClosed()) {
      GetWidget()->hide();
      answer = ShowMessageBox(kMessageBoxQuestion, GetOwner(), text, width, height);
      if (!IsClosed()) Show();
    }
    {
      std::lock_guard lock(answerLock_);
      answer_ = answer;
      answered_ = true;
    }
    answerReady_.notify_all();
  });
  std::unique_lock lock(answerLock_);
  answerReady_.wait(lock, [this] { return answered_ || state_.cancel; });
  return answered_ ? answer_ : -1;
}

}  // namespace tallow
