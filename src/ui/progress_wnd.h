// The common design of the five progress windows (scan, search, preview, recover, disk image): a
// skinned pop-up run modally by its owner, a worker thread started once the window shows, one lock
// per window class shared by the worker's progress callbacks and the Cancel handling, a cancel flag,
// a finished flag and the close codes 1 (done), 2 (cancelled), 3 (failed).
//
// Threads: the worker never touches a widget and never waits for the user-interface thread. Its
// callbacks take the class's lock, check the cancel flag, and queue what the window should show;
// the queued changes are applied on the user-interface thread. Cancel (cancelbtn, closebtn, a close
// from the window manager) asks its question while holding the lock, so the worker's next callback
// waits until the user has answered: the job pauses. After a confirmed cancel the user-interface
// thread runs a local event loop (the window keeps painting) until the finished flag is set.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/language_table.h"
#include "ui/popup_wnd.h"

namespace tallow {

// Close codes of the progress windows.
inline constexpr int kProgressDone = 1;
inline constexpr int kProgressCancelled = 2;
inline constexpr int kProgressFailed = 3;

// Messages the jobs post to the main window.
inline constexpr int kWmScanDone = kWmUser + 1;    // the scan job ended (also after a cancel)
inline constexpr int kWmSearchDone = kWmUser + 2;  // the search job ended

// A language text that is a format with one argument ("Scanning drive %s ..."): its first %s (or
// %c, %d, %S of older files) is replaced by the argument; a text without one gets it appended. The
// language files are user-editable, so they never reach a printf.
QString FillArgument(const QString& format, const QString& argument);
// The same with several arguments, in order ("Files: %d of %d (recovered %d, failed %d)").
QString FillArguments(const QString& format, const QStringList& arguments);
// "%s %d%%": the message's text and a percentage.
QString PercentText(const QString& message, int percent);
// The file name of a path (the text after the last separator).
QString FileNameOf(const std::string& path);

// The process-wide state of one window class.
struct ProgressClassState {
  std::mutex lock;
  std::atomic<bool> cancel{false};
  std::atomic<bool> finished{false};
};

class CProgressWnd : public CPopUpWnd {
 public:
  // skin: the layout's name; section: the language section applied to the controls; cancelTextId:
  // the message of the cancel question.
  CProgressWnd(ProgressClassState& state, const QString& skin, const char* section, const char* cancelTextId);
  // Waits for the worker thread (it has ended or is ending once the window is closed).
  ~CProgressWnd() override;

  // Builds the window owned by owner (the main window) and runs it modally; returns the close code.
  int Run(QWidget* owner, int width, int height);

  void Notify(TNotifyUI& msg) override;
  int OnEscapeKey() override { return -1; }

  bool IsCancelled() const { return state_.cancel; }
  bool IsFinished() const { return state_.finished; }
  // The text of a message of the "Messages" section.
  QString Msg(const char* id) const;

  // Test hooks: cancel questions answered so far (any answer); progress reports the job has made.
  int CancelQuestionsAsked() const { return questionsAsked_; }
  int ReportsSeen() const { return reports_; }

 protected:
  // The job, run on the worker thread once the window is shown.
  virtual void Work() = 0;
  // After the language section is applied and before the worker starts (user-interface thread).
  virtual void OnShown() {}
  // The code the Cancel handling closes with once the worker has finished after a confirmed cancel;
  // 0 leaves the closing to the worker.
  virtual int CloseCodeAfterCancel() const { return 0; }
  // Whether Cancel asks at all (the recover window closes at once once it is finished).
  virtual bool CancelAsks() { return true; }
  // A click that is not Cancel.
  void OnClick(TNotifyUI& msg) override;
  // Cancel: the question, the cancel flag, the wait for the worker.
  void OnCancel();

  // ---- for the worker thread ----
  // Takes the class lock; answers kCancelled (lock released) when the cancel flag is set.
  class CallbackScope {
   public:
    explicit CallbackScope(CProgressWnd& window);
    ~CallbackScope();
    bool Cancelled() const { return cancelled_; }

   private:
    CProgressWnd& window_;
    bool cancelled_ = false;
  };
  // Queue changes of the window (applied in order on the user-interface thread; texts and the
  // progress value are coalesced to their latest value).
  void QueueText(const QString& control, const QString& text);
  void QueueVisible(const QString& control, bool visible);
  void QueueProgress(int value);
  void QueueAction(std::function<void()> action);
  // For callbacks that report very often (every 64 KiB of a walk or a copy): true when what the
  // window shows has to change now: the key (the figures that matter, such as the percentage)
  // differs from the last queued one, or the last update is 40 ms old. Call under the class lock.
  bool DueForUpdate(int64_t key);
  // Sets the finished flag and closes the window with code on the user-interface thread.
  void FinishAndClose(int code);
  // Sets the finished flag without closing (the recover window stays open).
  void SetFinished() { state_.finished = true; }
  // Posts a message to the owner window (the main window), when it is a toolkit window.
  void PostToOwner(int message);
  // Asks a Question box on the user-interface thread (this window hidden meanwhile, owner the main
  // window) and waits for the answer without blocking that thread; -1 when a cancel came first.
  int AskQuestion(const QString& text, int width = 400, int height = 160);

  ProgressClassState& state_;

 private:
  void OnWindowInit() override;
  void PostFlushLocked();
  void ScheduleFlush();
  void Flush();
  void SetProgressValue(int value);
  void WakeAsker();

  QString section_;
  const char* cancelTextId_;
  std::thread worker_;
  bool asking_ = false;
  bool stopping_ = false;  // a cancel was confirmed: waiting for the worker to end
  std::atomic<bool> workerClosed_{false};
  int questionsAsked_ = 0;
  std::atomic<int> reports_{0};

  std::map<std::string, QString, std::less<>> messageTexts_;  // the "Messages" section, copied at start
  QElapsedTimer lastFlush_;
  QElapsedTimer lastUpdate_;  // worker side, under the class lock
  int64_t lastUpdateKey_ = -1;
  std::mutex queueLock_;
  bool flushPosted_ = false;
  std::map<QString, QString> texts_;
  std::map<QString, bool> visible_;
  int progress_ = -1;
  std::vector<std::function<void()>> actions_;

  std::mutex answerLock_;
  std::condition_variable answerReady_;
  int answer_ = 0;
  bool answered_ = false;
};

}  // namespace tallow
