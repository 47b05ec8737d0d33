// The window toolkit on Qt Widgets: skinned windows built from the .ui layouts of the compiled-in
// skin, controls found by name, one Notify handler per window fed with the notification type
// strings, modal loops with close codes, one-shot control timers, posted window messages, the
// list-cell markup and the image attribute strings.
#pragma once

#include <QMargins>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "app/language_table.h"

class QWidget;
class QPainter;
class QEventLoop;
class QTimer;

namespace tallow {

// Notification type strings.
inline constexpr const char* kNotifyClick = "click";
inline constexpr const char* kNotifySelectChanged = "selectchanged";
inline constexpr const char* kNotifyItemSelect = "itemselect";
inline constexpr const char* kNotifyItemClick = "itemclick";
inline constexpr const char* kNotifyItemExpand = "itemexpand";
inline constexpr const char* kNotifyWindowInit = "windowinit";
inline constexpr const char* kNotifyCheckBoxSelectChanged = "checkboxselectchanged";
inline constexpr const char* kNotifyListCheckClick = "list_check_click";
inline constexpr const char* kNotifyListItemDbClick = "list_item_dbclick";
// Space on a list's highlighted rows: wParam = the new check state, lParam = the rows (QList<int>).
inline constexpr const char* kNotifyListCheckRows = "list_check_rows";
// A list's context menu asked for: wParam = the row under the pointer (-1 none), lParam = QPoint (global).
inline constexpr const char* kNotifyListMenu = "list_menu";
inline constexpr const char* kNotifyHeaderClick = "headerclick";
inline constexpr const char* kNotifyTimer = "timer";
inline constexpr const char* kNotifyOnHot = "onhot";
inline constexpr const char* kNotifyOffHot = "offhot";

// Window messages keep the numbers the windows agree on (WM_USER + n).
inline constexpr int kWmUser = 0x0400;

// A skin layout or a control that the code relies on is missing: a broken build, never a user error.
class SkinError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TNotifyUI {
  QString sType;
  QWidget* pSender = nullptr;
  qintptr wParam = 0;
  QVariant lParam;
  QString SenderName() const;
};

class CSkinWindow;

// A skinned window. Derived windows override Notify and HandleMessage.
class CWindowUI {
 public:
  CWindowUI();
  virtual ~CWindowUI();
  CWindowUI(const CWindowUI&) = delete;
  CWindowUI& operator=(const CWindowUI&) = delete;

  // Builds the window from the layout ":/skin/xml/<skin>.ui" with the given size, centred on its
  // owner (or on the screen without one). Throws SkinError when the layout cannot be loaded.
  void Create(QWidget* owner, const QString& skin, int width, int height);
  bool IsCreated() const { return window_ != nullptr; }
  QWidget* GetWidget() const;
  QWidget* GetOwner() const { return owner_; }
  const QString& GetSkin() const { return skin_; }

  // The control with that objectName, or nullptr.
  QWidget* FindControl(const QString& name) const;
  template <class T>
  T* FindControl(const QString& name) const {
    return dynamic_cast<T*>(FindControl(name));
  }
  // The control with that name and class; throws SkinError naming the layout and the control.
  template <class T = QWidget>
  T* GetControl(const QString& name) const {
    T* control = dynamic_cast<T*>(FindControl(name));
    if (!control) ThrowMissing(name);
    return control;
  }

  // Every user action arrives here. The default handles closebtn, minbtn, maxbtn and restorebtn.
  virtual void Notify(TNotifyUI& msg);
  // Posted and sent window messages (WM_USER + n); answer true when handled.
  virtual bool HandleMessage(int message, qintptr wParam, qintptr lParam, qintptr* result);
  // Escape: a close code closes the window, -1 ignores the key.
  virtual int OnEscapeKey() { return -1; }
  // Return or Enter that no control took; the default ignores it.
  virtual void OnReturnKey() {}
  // Clicks the window's focused button when it has one (visible and enabled), else the button of that
  // name; false when neither is there.
  bool PressFocusedOrDefault(const QString& defaultButton);
  // The window was closed; called once, after the modal loop (if any) has ended.
  virtual void OnFinalMessage() {}
  // The window was maximised, restored or minimised (by its buttons or by the window manager).
  virtual void OnWindowStateChanged() {}

  void SendNotify(QWidget* sender, const QString& type, qintptr wParam = 0, const QVariant& lParam = {});
  void PostMessage(int message, qintptr wParam = 0, qintptr lParam = 0);
  qintptr SendMessage(int message, qintptr wParam = 0, qintptr lParam = 0);

  void Show();
  // Shows the window, blocks input to the owner and runs a loop until Close; returns the code.
  int ShowModal();
  void Close(int code = 1);
  bool IsClosed() const { return closed_; }
  int GetCloseCode() const { return closeCode_; }
  void CenterWindow();
  void ResizeClient(int width, int height);

  // One-shot timer of a control: after ms milliseconds the window gets "timer" from the control
  // with wParam = id. Arming a timer that is armed already does not restart it.
  void SetTimer(QWidget* control, int id, int ms);
  void KillTimer(QWidget* control, int id);
  void KillTimers(QWidget* control);
  bool IsTimerArmed(QWidget* control, int id) const;

  // The window that holds a widget (walking up its parents), or nullptr.
  static CWindowUI* FromWidget(const QWidget* widget);

 protected:
  void ThrowMissing(const QString& name) const;

 private:
  friend class CSkinWindow;
  void WireControls(QWidget* root);
  void OnShownFirstTime();
  void OnCloseRequest();

  CSkinWindow* window_ = nullptr;
  QWidget* root_ = nullptr;
  QWidget* owner_ = nullptr;
  QString skin_;
  QEventLoop* loop_ = nullptr;
  bool closed_ = false;
  bool initSent_ = false;
  int closeCode_ = 0;
  std::map<std::pair<QWidget*, int>, QTimer*> timers_;
};

// Loads ":/skin/xml/<name>.ui" as a widget tree (custom controls created by their class names:
// DiskList, FileTree, TreeNode, ButtonEx, List, ListHeaderItem). Includes named by a page's
// "include" property are loaded into it. Throws SkinError.
QWidget* LoadLayout(const QString& name, QWidget* parent);

// Sets the text of a label, button, tree node, text box or list header item; false for other widgets.
bool SetControlText(QWidget* control, const QString& text);
QString GetControlText(const QWidget* control);
// Plain language form: every key that names a control of the window sets that control's text.
void ApplySectionTexts(CWindowUI& window, TextSection& section);

// ---- Cell markup: "{f 5}{x 2}%c:\ %s{/f}", "{i file.png 1 0}", "{c #316D1E}..{/c}", "{b}..{/b}" ----

// Rich text (HTML) for labels that show markup.
QString MarkupToHtml(const QString& markup);
// The text without its markup.
QString MarkupToPlain(const QString& markup);
// Text shown as it stands inside markup: every "{" doubled, so that no name from a disk is read as a tag.
QString EscapeMarkup(const QString& text);
// Paints markup into rect (vertically centred, cut with "..." at the end when it does not fit).
void PaintMarkup(QPainter& painter, const QRect& rect, const QString& markup, const QColor& color);

// ---- Image attribute strings: "file='x.png' source='0,0,16,16' dest='0,4,16,20' corner='0,0,0,70'" ----

struct ImageAttr {
  QString file;
  QRect source;  // empty: the whole image
  QRect dest;    // empty: the whole target
  QMargins corner;
  bool Empty() const { return file.isEmpty(); }
};
ImageAttr ParseImageAttr(const QString& text);
// A skin image by its name below the skin's image folder ("MessageBox/error.png"). A ".png" name
// that the skin holds as ".svg" is drawn from the SVG at the requested size (natural size if empty).
QPixmap SkinImage(const QString& file, const QSize& size = {});
bool SkinImageExists(const QString& file);
// Draws the attribute's image into target: the source part, placed at dest (relative to target's
// top-left) or stretched over target keeping the corner margins unscaled.
void DrawImageAttr(QPainter& painter, const QRect& target, const ImageAttr& attr);
QPixmap ImageAttrPixmap(const ImageAttr& attr);
// Background and foreground images of any widget (painted below / above its own drawing).
void SetBkImage(QWidget* control, const QString& attr);
QString GetBkImage(const QWidget* control);
void SetForeImage(QWidget* control, const QString& attr);
QString GetForeImage(const QWidget* control);

// Text colour of a label or button ("#FF0089BE" or "#0089BE").
void SetTextColor(QWidget* control, const QString& color);

// Runs fn on the user-interface thread and waits for it (directly when already there).
void InvokeOnUiThread(const std::function<void()>& fn);

}  // namespace tallow
