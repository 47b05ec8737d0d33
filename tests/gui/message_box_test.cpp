/*
 * Tests the message box and the pop-up window by answering each box from a hook instead of by
 * hand. ShowAndAct installs a hook with SetMessageBoxHook that copies the box's kind, skin, title,
 * text and button state into a Seen record and then runs the case's action, which closes the box.
 * It then calls ShowMessageBox and clears the hook again, so the hook must be set before the box
 * is shown and removed afterwards, or later boxes would be answered by it too. The tests cover the
 * look of each kind, the close codes from buttons and keys, a box asked for from a worker thread,
 * renamed buttons under another language, and the LikeItWnd pop-up.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QEventLoop>
#include <QThread>

#include <atomic>

#include <thread>

#include "gui/gui_support.h"
#include "ui/popup_wnd.h"

namespace tallow {
namespace {

// Shows a box of the kind; `act` runs once the box is up and answers it.
struct Seen {
  // The defaults stay in place when the hook never runs, so a box that was not shown leaves -1,
  // empty texts and false flags.
  int kind = -1;
  QString skin, title, text;
  bool ok = false, cancel = false;
  QString okText, cancelText;
};

// The hook captures seen and act by reference. That holds only because ShowMessageBox returns
// before ShowAndAct does and the hook is cleared right after. The state is read before act runs,
// because act closes the box.
int ShowAndAct(int kind, const std::function<void(CMessageBox&)>& act, Seen* seen) {
  SetMessageBoxHook([&](CMessageBox& box) {
    seen->kind = box.GetKind();
    seen->skin = box.GetSkin();
    seen->title = box.GetTitle();
    seen->text = box.GetText();
    auto* ok = box.FindControl<QAbstractButton>("okbtn");
    auto* cancel = box.FindControl<QAbstractButton>("cancelbtn");
    // A button counts only when it is found and not hidden. A missing control gives false and an
    // empty text instead of a null dereference.
    seen->ok = ok && !ok->isHidden();
    seen->cancel = cancel && !cancel->isHidden();
    seen->okText = ok ? ok->text() : QString();
    seen->cancelText = cancel ? cancel->text() : QString();
    act(box);
  });
  // The returned close code is what the tests compare, for example 1 for OK and 2 for Cancel in
  // CloseCodesAndKeys.
  int code = ShowMessageBox(kind, nullptr, "Something happened.", 400, 160);
  // Cleared so that a box shown later in another test is not answered by this case's action.
  SetMessageBoxHook(nullptr);
  return code;
}

// Each kind is answered with OK, so every case expects kCloseOk. Kinds 7 and -1 lie outside the
// named ones and must fall back to the Error skin and title.
TEST(MessageBoxTest, KindsHaveTheirSkinTitleAndButtons) {
  struct Case {
    int kind;
    const char* skin;
    const char* title;
    bool cancel;
    const char* cancelText;
  } cases[] = {
      {0, "MessageBox_Error", "Error", false, ""},
      {1, "MessageBox_Confirm", "Confirm", true, "Cancel"},
      {2, "MessageBox_Information", "Information", false, ""},
      {3, "MessageBox_Warning", "Warning", false, ""},
      {4, "MessageBox_Question", "Question", true, "No"},
      {7, "MessageBox_Error", "Error", false, ""},  // unknown kinds are errors
      {-1, "MessageBox_Error", "Error", false, ""},
  };
  for (const Case& c : cases) {
    Seen seen;
    // SendNotify with kNotifyClick drives the box's notification path, not QAbstractButton::click,
    // so the close through notifications is what is checked here.
    int code = ShowAndAct(c.kind, [](CMessageBox& box) { box.SendNotify(box.FindControl("okbtn"), kNotifyClick); },
                          &seen);
    EXPECT_EQ(code, kCloseOk) << c.kind;
    EXPECT_EQ(seen.skin, c.skin) << c.kind;
    EXPECT_EQ(seen.title, c.title) << c.kind;
    EXPECT_EQ(seen.text, "Something happened.") << c.kind;
    EXPECT_TRUE(seen.ok) << c.kind;
    EXPECT_EQ(seen.okText, "OK") << c.kind;
    EXPECT_EQ(seen.cancel, c.cancel) << c.kind;
    // Cancel's text is checked only where the table expects a Cancel button, since the others
    // carry an empty text.
    if (c.cancel) {
      EXPECT_EQ(seen.cancelText, c.cancelText) << c.kind;
    }
  }
}

// A key as the user types it: to the widget that has the focus in the box (the box itself without one).
void TypeKey(CMessageBox& box, int key) {
  // focusWidget is null when nothing in the box has the focus, and then the key goes to the box's
  // own widget.
  QWidget* focus = box.GetWidget()->focusWidget();
  test::PressKey(focus ? focus : box.GetWidget(), key);
}

void FocusAndType(CMessageBox& box, const char* button, int key) {
  box.GetControl(button)->setFocus();
  TypeKey(box, key);
}

// The expected codes are 1 for a yes answer and 2 for every way of declining: Cancel, the close
// button, Escape and a close by the window manager.
TEST(MessageBoxTest, CloseCodesAndKeys) {
  struct Case {
    const char* name;
    int kind;
    std::function<void(CMessageBox&)> act;
    int code;
  } cases[] = {
      {"ok button", 1, [](CMessageBox& b) { b.GetControl<QAbstractButton>("okbtn")->click(); }, 1},
      {"cancel button", 1, [](CMessageBox& b) { b.GetControl<QAbstractButton>("cancelbtn")->click(); }, 2},
      {"close button", 4, [](CMessageBox& b) { b.GetControl<QAbstractButton>("closebtn")->click(); }, 2},
      // Escape never says yes: it answers as the close button does, wherever the focus is.
      {"Escape in a Question box answers No", 4, [](CMessageBox& b) { TypeKey(b, Qt::Key_Escape); }, 2},
      {"Escape in a Confirm box with OK focused cancels", 1,
       [](CMessageBox& b) { FocusAndType(b, "okbtn", Qt::Key_Escape); }, 2},
      {"Escape with Cancel focused cancels", 1, [](CMessageBox& b) { FocusAndType(b, "cancelbtn", Qt::Key_Escape); },
       2},
      {"Escape closes an Error box", 0, [](CMessageBox& b) { TypeKey(b, Qt::Key_Escape); }, 2},
      // Return presses the focused button; the box opens with OK focused.
      {"Return at once presses OK", 4,
       [](CMessageBox& b) {
         // Asserts the starting focus first, so the case proves that OK is focused on open instead
         // of relying on it.
         EXPECT_EQ(b.GetWidget()->focusWidget(), b.GetControl("okbtn"));
         TypeKey(b, Qt::Key_Return);
       },
       1},
      {"Return with No focused answers No", 4, [](CMessageBox& b) { FocusAndType(b, "cancelbtn", Qt::Key_Return); },
       2},
      {"Enter with Cancel focused cancels", 1, [](CMessageBox& b) { FocusAndType(b, "cancelbtn", Qt::Key_Enter); },
       2},
      {"Return with OK focused confirms", 1, [](CMessageBox& b) { FocusAndType(b, "okbtn", Qt::Key_Return); }, 1},
      {"Return on the box without a focused button presses OK", 1,
       [](CMessageBox& b) {
         // Focusing the box itself leaves no button focused. The key goes straight to the box
         // widget because TypeKey would pick the same target anyway.
         b.GetWidget()->setFocus();
         test::PressKey(b.GetWidget(), Qt::Key_Return);
       },
       1},
      {"window manager close", 0, [](CMessageBox& b) { b.GetWidget()->close(); }, 2},
  };
  // Each case shows a fresh box; the case name is attached to any failure.
  for (const auto& c : cases) {
    Seen seen;
    EXPECT_EQ(ShowAndAct(c.kind, c.act, &seen), c.code) << c.name;
  }
}

// The hook records the thread the box runs on, and it must equal the thread the test started on,
// although ShowMessageBox is called from the worker.
TEST(MessageBoxTest, ShownFromAWorkerThreadRunsOnTheUiThread) {
  QThread* uiThread = QThread::currentThread();
  QThread* boxThread = nullptr;
  SetMessageBoxHook([&](CMessageBox& box) {
    boxThread = QThread::currentThread();
    box.GetControl<QAbstractButton>("cancelbtn")->click();
  });
  // Atomic because the worker writes it while the UI thread polls it. -1 means "not answered yet",
  // as the only codes expected here are 1 and 2.
  std::atomic<int> code = -1;
  std::thread worker([&] { code = ShowMessageBox(kMessageBoxQuestion, nullptr, "From a worker"); });
  // The UI thread keeps its event loop running while the worker waits for the answer.
  QEventLoop loop;
  while (code == -1) loop.processEvents(QEventLoop::AllEvents, 10);
  // The loop has seen the code, so the worker is past ShowMessageBox and the join returns
  // promptly.
  worker.join();
  // The hook is cleared only after the join, so the worker's box cannot be shown without it.
  SetMessageBoxHook(nullptr);
  // 2 comes from the Cancel click in the hook.
  EXPECT_EQ(code, 2);
  EXPECT_EQ(boxThread, uiThread);
}

TEST(MessageBoxTest, LanguageSectionRenamesButtons) {
  // A private copy of the language files, so switching to German does not touch the files other
  // tests use.
  std::string dir = test::UsePrivateLanguageFolder();
  ASSERT_TRUE(SetCurrentLanguage(GetLanguageTable(), "German"));
  Seen seen;
  // Kind 1 is Confirm, whose title and Cancel button the German section renames.
  ShowAndAct(1, [](CMessageBox& b) { b.GetControl<QAbstractButton>("okbtn")->click(); }, &seen);
  EXPECT_EQ(seen.title, QString::fromUtf8("Bestätigung"));
  EXPECT_EQ(seen.cancelText, "Abbrechen");
  // A Question answers yes or no, as the questions' texts ask ("Wählen Sie „Nein“ ...").
  ShowAndAct(kMessageBoxQuestion, [](CMessageBox& b) { b.GetControl<QAbstractButton>("okbtn")->click(); }, &seen);
  // The same Seen is reused; ShowAndAct overwrites every field it checks.
  EXPECT_EQ(seen.okText, "Ja");
  EXPECT_EQ(seen.cancelText, "Nein");
  // A second call restores an English copy, so later tests see English texts.
  test::UsePrivateLanguageFolder();  // back to a fresh English copy
}

// The pop-up is built from the LikeItWnd skin. Each case checks its title and three message
// labels, then the code each way of closing gives.
TEST(PopUpTest, LikeItWindow) {
  struct Case {
    const char* name;
    std::function<void(CPopUpWnd&)> act;
    int code;
  } cases[] = {
      {"Escape closes with 2", [](CPopUpWnd& w) { test::PressKey(w.GetWidget(), Qt::Key_Escape); }, 2},
      {"OK closes with 1", [](CPopUpWnd& w) { w.GetControl<QAbstractButton>("okbtn")->click(); }, 1},
      {"close button closes with 2", [](CPopUpWnd& w) { w.GetControl<QAbstractButton>("closebtn")->click(); }, 2},
  };
  for (const auto& c : cases) {
    CPopUpWnd like("LikeItWnd");
    like.Create(nullptr, 520, 230);
    EXPECT_EQ(GetControlText(like.GetControl("title")), "Like It");
    EXPECT_EQ(like.GetWidget()->findChildren<QLabel*>("message").size(), 3);
    // Queued with test::Later because ShowModal blocks until the window closes. The reference
    // capture of like is valid since like outlives ShowModal.
    test::Later([&] { c.act(like); });
    EXPECT_EQ(like.ShowModal(), c.code) << c.name;
  }
}

}  // namespace
}  // namespace tallow
