// Message boxes, the skinned pop-up window that the progress windows derive from, and the hook
// through which tests answer the boxes.
#pragma once

#include <QString>

#include <functional>

#include "app/language_table.h"
#include "toolkit/toolkit.h"

class QWidget;

namespace tallow {

enum MessageBoxKind : int {
  kMessageBoxError = 0,
  kMessageBoxConfirm = 1,
  kMessageBoxInformation = 2,
  kMessageBoxWarning = 3,
  kMessageBoxQuestion = 4,
};

// Close codes of message boxes and pop-ups.
inline constexpr int kCloseOk = 1;
inline constexpr int kCloseCancel = 2;

class CMessageBox : public CWindowUI {
 public:
  // Any kind above 4 (or below 0) is an Error box.
  explicit CMessageBox(int kind);
  static const char* SkinOf(int kind);
  static const char* TitleIdOf(int kind);
  int GetKind() const { return kind_; }
  QString GetTitle() const;
  QString GetText() const;

  void Notify(TNotifyUI& msg) override;
  // Escape answers as the close button does: No, Cancel, or just closes a box with one button. Return
  // presses the focused button; the box opens with okbtn focused.
  int OnEscapeKey() override { return kCloseCancel; }
  void OnReturnKey() override { PressFocusedOrDefault("okbtn"); }

 private:
  int kind_;
};

// Shows a modal message box and returns its close code: 1 for okbtn, 2 for cancelbtn, closebtn and
// Escape. Safe from any thread: the box always runs on the user-interface thread.
int ShowMessageBox(int kind, QWidget* owner, const QString& text, int width = 400, int height = 160);

// With TALLOWMERE_BOX_LOG naming a file, boxes are not shown: their kind and text are appended to
// that file and they answer OK. Scripts and tests drive the program this way. True when logged.
bool LogMessageBox(int kind, const QString& text);

// Called with every message box once it is shown (tests answer boxes through it). Empty: none.
using MessageBoxHook = std::function<void(CMessageBox& box)>;
void SetMessageBoxHook(MessageBoxHook hook);

// A skinned pop-up: okbtn closes with 1, cancelbtn and closebtn with 2, Escape with 2.
class CPopUpWnd : public CWindowUI {
 public:
  CPopUpWnd() = default;
  explicit CPopUpWnd(const QString& skin) : skin_(skin) {}
  void SetSkin(const QString& skin) { skin_ = skin; }
  const QString& GetSkinName() const { return skin_; }
  void Create(QWidget* owner, int width, int height) { CWindowUI::Create(owner, skin_, width, height); }
  void ApplySection(const char* section);

  void Notify(TNotifyUI& msg) override;
  int OnEscapeKey() override { return kCloseCancel; }

 protected:
  // Second stage of start-up, once the window is shown.
  virtual void OnWindowInit() {}
  virtual void OnClick(TNotifyUI& msg);

 private:
  QString skin_;
};

// The "Like It" pop-up of the main window (520 by 230, modal).
int ShowLikeItWindow(QWidget* owner);

}  // namespace tallow
