// The common progress window: after a confirmed cancel it waits for its worker without freezing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "gui/card_fixture.h"
#include "gui/gui_support.h"
#include "ui/progress_wnd.h"

namespace tallow {
namespace {

// A job whose reports come far apart, as an engine's do while it reads a slow card: once the cancel
// is confirmed, the worker only sees it at its next report, 800 ms later.
class SlowJobWnd : public CProgressWnd {
 public:
  SlowJobWnd() : CProgressWnd(State(), "ScanProcessWnd", "ScanWnd", "MSG0709") {}
  static ProgressClassState& State() {
    static ProgressClassState state;
    return state;
  }
  std::atomic<int> reports{0};

 protected:
  void Work() override {
    for (;;) {
      {
        CallbackScope scope(*this);
        if (scope.Cancelled()) break;
        ++reports;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    FinishAndClose(kProgressCancelled);
  }
};

// Counts the paint events of one widget.
class PaintCounter : public QObject {
 public:
  std::atomic<int> paints{0};
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST(ProgressWindowTest, WindowKeepsPaintingAndAnsweringWhileTheCancelledJobEnds) {
  test::UsePrivateLanguageFolder();
  test::MessageSink main;
  SlowJobWnd window;
  PaintCounter counter;
  bool timerRanDuringWait = false;
  int paintsDuringWait = -1, questionsDuringWait = -1;
  SetMessageBoxHook([&](CMessageBox& box) {
    QPointer<QWidget> widget(box.GetWidget());
    test::Later([&, widget, &box = box] {
      if (!widget) return;
      // Once the answer is given the window waits for the worker; 150 ms into that wait it is asked
      // to repaint, and Cancel is clicked again.
      QTimer::singleShot(150, window.GetWidget(), [&] {
        timerRanDuringWait = !window.IsFinished();
        window.GetWidget()->installEventFilter(&counter);
        window.GetWidget()->update();
        window.GetControl<QAbstractButton>("cancelbtn")->click();
        QTimer::singleShot(150, window.GetWidget(), [&] {
          if (window.IsFinished()) return;
          paintsDuringWait = counter.paints;
          questionsDuringWait = window.CancelQuestionsAsked();
        });
      });
      box.GetControl<QAbstractButton>("okbtn")->click();
    }, 50);
  });
  // Cancel once the job has reported.
  std::function<void()> cancelSoon = [&] {
    if (window.IsClosed()) return;
    if (window.reports > 0) return window.GetControl<QAbstractButton>("cancelbtn")->click();
    test::Later(cancelSoon, 5);
  };
  test::Later(cancelSoon, 5);
  EXPECT_EQ(window.Run(main.GetWidget(), 450, 250), kProgressCancelled);
  SetMessageBoxHook(nullptr);
  EXPECT_TRUE(timerRanDuringWait) << "the event loop ran while the worker was ending";
  EXPECT_GT(paintsDuringWait, 0) << "the window repainted while the worker was ending";
  EXPECT_EQ(questionsDuringWait, 1) << "a second Cancel during the wait asks nothing";
  EXPECT_EQ(window.CancelQuestionsAsked(), 1);
}

}  // namespace
}  // namespace tallow
