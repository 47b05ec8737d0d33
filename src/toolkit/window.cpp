/*
 * Builds skinned top-level windows from the compiled-in .ui layouts and routes their user actions,
 * messages and timers into CWindowUI. LoadLayout runs the custom SkinLoader, then FinishLayout
 * loads includes, finishes custom controls and applies image properties. Create wraps the loaded
 * root in a frameless CSkinWindow, which draws the shadow, handles dragging, resizing and keys,
 * and forwards closes and posted messages to its CWindowUI through a back pointer. Buttons are
 * wired once at Create time to SendNotify, which calls the virtual Notify synchronously. ShowModal
 * runs a local event loop that Close exits, and the destructor clears the back pointer before
 * deleting the widget.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QKeyEvent>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtUiTools/QUiLoader>

#include "toolkit/controls.h"
#include "toolkit/toolkit.h"

namespace tallow {

namespace {

// Window messages travel as one event type that carries the message number.
const QEvent::Type kMessageEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// The only event type posted by PostMessage; CSkinWindow::event unpacks it into HandleMessage on
// the UI thread.
class MessageEvent : public QEvent {
 public:
  MessageEvent(int message, qintptr wParam, qintptr lParam)
      : QEvent(kMessageEventType), message(message), wParam(wParam), lParam(lParam) {}
  int message;
  qintptr wParam;
  qintptr lParam;
};

// Creates the toolkit's own controls for the class names a layout uses and leaves every other
// class to QUiLoader. The object name is set by hand, because FindControl and the Notify handlers
// match on it.
class SkinLoader : public QUiLoader {
 public:
  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    QWidget* w = nullptr;
    if (className == "DiskList") w = new CDiskListUI(parent);
    else if (className == "List") w = new CListUI(parent);
    else if (className == "ListHeaderItem") w = new CListHeaderItemUI(parent);
    else if (className == "FileTree") w = new CFileTreeUI(parent);
    else if (className == "TreeNode") w = new CTreeNodeUI(parent);
    else if (className == "ButtonEx") w = new CButtonExUI(parent);
    else return QUiLoader::createWidget(className, parent, name);
    w->setObjectName(name);
    return w;
  }
};

// An unreadable file gives an empty string, which Create treats as no style sheet.
QString ReadSkinText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// Only parses the layout; includes and image properties are left to FinishLayout. Both failure
// cases throw SkinError rather than returning nullptr.
QWidget* LoadOne(const QString& name, QWidget* parent) {
  QFile file(":/skin/xml/" + name + ".ui");
  if (!file.open(QIODevice::ReadOnly)) throw SkinError("skin layout missing: " + name.toStdString());
  SkinLoader loader;
  QWidget* root = loader.load(&file, parent);
  if (!root) throw SkinError("skin layout unreadable: " + name.toStdString() + ": " + loader.errorString().toStdString());
  return root;
}

// Custom controls adopt their children, pages load their includes, image properties are applied.
void FinishLayout(QWidget* root) {
  // The list is taken before any include is loaded, so included pages are not in it; each page is
  // finished by its own recursive call instead. The root is prepended so its own properties take
  // part.
  QList<QWidget*> all = root->findChildren<QWidget*>();
  all.prepend(root);
  for (QWidget* w : all) {
    QVariant include = w->property("include");
    // The "included" mark keeps a widget from loading its page a second time if FinishLayout walks
    // the same tree again.
    if (include.isValid() && !include.toString().isEmpty() && !w->property("included").toBool()) {
      w->setProperty("included", true);
      QWidget* page = LoadOne(include.toString(), w);
      FinishLayout(page);
      // A page without a layout gets a vertical one; zero margins let the included page fill its
      // host.
      auto* layout = w->layout() ? w->layout() : new QVBoxLayout(w);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(page);
    }
  }
  // Texts, folder images and user data are set on every tree node and header item here, before the
  // third pass has trees and lists adopt them.
  for (QWidget* w : all) {
    if (auto* node = dynamic_cast<CTreeNodeUI*>(w)) {
      node->SetText(w->property("text").toString());
      if (w->property("folderimage").isValid()) node->SetFolderImage(w->property("folderimage").toString());
      if (w->property("userdata").isValid()) node->SetUserData(w->property("userdata").toString());
    }
    if (auto* item = dynamic_cast<CListHeaderItemUI*>(w)) item->SetText(w->property("text").toString());
  }
  for (QWidget* w : all) {
    if (auto* tree = dynamic_cast<CFileTreeUI*>(w)) tree->AdoptNodes();
    if (auto* list = dynamic_cast<CListUI*>(w)) list->AdoptHeaderItems();
    QVariant bk = w->property("bkimage");
    if (bk.isValid()) SetBkImage(w, bk.toString());
    QVariant icon = w->property("iconimage");
    // Icons are only applied to buttons. When the image cannot be loaded the null icon is still
    // set, but the default icon size is kept.
    if (auto* button = dynamic_cast<QAbstractButton*>(w); button && icon.isValid()) {
      QPixmap pix = ImageAttrPixmap(ParseImageAttr(icon.toString()));
      button->setIcon(QIcon(pix));
      if (!pix.isNull()) button->setIconSize(pix.size());
    }
    QVariant fore = w->property("foreimage");
    if (fore.isValid()) SetForeImage(w, fore.toString());
  }
}

}  // namespace

// The public entry point: the same as LoadOne, plus finishing the tree.
QWidget* LoadLayout(const QString& name, QWidget* parent) {
  QWidget* root = LoadOne(name, parent);
  FinishLayout(root);
  return root;
}

// The top-level widget of a CWindowUI: frameless, with the drop shadow in its sizing frame.
class CSkinWindow : public QWidget {
 public:
  // Parent-owned windows get dialog flags, stand-alone ones window flags; both are frameless. The
  // translucent background lets the desktop show through the shadow margin outside the rounded
  // client area.
  CSkinWindow(CWindowUI* owner, QWidget* parent)
      : QWidget(parent, parent ? Qt::Dialog | Qt::FramelessWindowHint : Qt::Window | Qt::FramelessWindowHint),
        window_(owner) {
    setAttribute(Qt::WA_TranslucentBackground);
  }
  CWindowUI* window_;
  // Height of the drag band below the shadow margin; presses and double-clicks above Margin() +
  // caption_ count as caption hits.
  int caption_ = 0;
  // Requested width of the resize frame; mousePressEvent uses the larger of this and the shadow
  // margin.
  int sizeBox_ = 0;
  int round_ = 0;
  int shadow_ = 0;
  QColor shadowColor_{0x2D, 0x2D, 0x2D};
  int shadowDarkness_ = 150;
  // Set while the window hides or deletes itself, so that closeEvent accepts and hideEvent does
  // not treat the hide as a popup dismissal.
  bool closing_ = false;

  // A maximised or full-screen window has no shadow, so its client area reaches the edges.
  int Margin() const { return isMaximized() || isFullScreen() ? 0 : shadow_; }
  // Pads the window's layout by the shadow width so root_ sits inside the painted shadow; it is
  // called again on each state change.
  void UpdateMargins() {
    int m = Margin();
    if (layout()) layout()->setContentsMargins(m, m, m, m);
  }

 protected:
  // A message event is consumed here and its result is thrown away, so only SendMessage can return
  // a handler's answer. State changes first recompute the margins, then notify the window, then
  // still reach QWidget::event.
  bool event(QEvent* e) override {
    if (e->type() == kMessageEventType) {
      auto* m = static_cast<MessageEvent*>(e);
      qintptr result = 0;
      window_->HandleMessage(m->message, m->wParam, m->lParam, &result);
      return true;
    }
    if (e->type() == QEvent::WindowStateChange) {
      UpdateMargins();
      if (window_) window_->OnWindowStateChanged();
    }
    return QWidget::event(e);
  }

  // The zero-delay timer runs after show has finished. The QPointer skips the call if the window
  // was deleted in between, and OnShownFirstTime's flag keeps later shows from sending windowinit
  // again.
  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    QPointer<CSkinWindow> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->window_->OnShownFirstTime();
    });
  }

  // Close and the destructor set closing_, so their own closes pass through. Any other close is
  // refused here and replayed as a click on closebtn, so the window's Notify decides.
  void closeEvent(QCloseEvent* e) override {
    if (closing_) {
      e->accept();
      return;
    }
    // A close from outside (the window manager) is handled like the window's own close button.
    e->ignore();
    window_->OnCloseRequest();
  }

  // Each ring i, counted outward from the client edge, gets alpha darkness·(m−i+1)/(m+1)/(m+1) in
  // integer steps. With m = 4 and darkness 150, the outermost ring gets 150·1/5/5 = 6 and the
  // innermost 150·4/5/5 = 24. The ±0.5 offsets put the 1-pixel pen on pixel centres, and radius
  // round_+i keeps the rings concentric.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    int m = Margin();
    QRect inner = rect().adjusted(m, m, -m, -m);
    // Soft shadow: rings of falling darkness around the client area.
    for (int i = m; i > 0; --i) {
      QColor c = shadowColor_;
      c.setAlpha(shadowDarkness_ * (m - i + 1) / (m + 1) / (m + 1));
      p.setPen(QPen(c, 1));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(inner).adjusted(-i + 0.5, -i + 0.5, i - 0.5, i - 0.5), round_ + i, round_ + i);
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(inner), round_, round_);
    p.fillPath(path, palette().window());
  }

  // Left presses near an edge start a system resize, with corners combining two edges; presses in
  // the caption band start a system move. A maximised window (margin 0) has no resize frame, and
  // fixed-size windows (min == max) are never resized.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !windowHandle()) return QWidget::mousePressEvent(e);
    QPoint pos = e->position().toPoint();
    int frame = Margin() > 0 ? std::max(sizeBox_, Margin()) : 0;
    Qt::Edges edges;
    if (frame > 0) {
      if (pos.x() < frame) edges |= Qt::LeftEdge;
      if (pos.x() >= width() - frame) edges |= Qt::RightEdge;
      if (pos.y() < frame) edges |= Qt::TopEdge;
      if (pos.y() >= height() - frame) edges |= Qt::BottomEdge;
    }
    if (edges && minimumSize() != maximumSize()) {
      windowHandle()->startSystemResize(edges);
    } else if (pos.y() < Margin() + caption_) {
      windowHandle()->startSystemMove();
    }
  }

  // These keys reach the window only when the focused control did not accept them.
  void keyPressEvent(QKeyEvent* e) override {
    // Keys that no control took: Escape asks the window for a close code, Return goes to the window.
    if (e->key() == Qt::Key_Escape) {
      int code = window_->OnEscapeKey();
      if (code >= 0) window_->Close(code);
      return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      window_->OnReturnKey();
      return;
    }
    QWidget::keyPressEvent(e);
  }

  // Qt hides a popup itself when the user clicks outside it; closing_ tells that apart from
  // Close's own hide.
  void hideEvent(QHideEvent* e) override {
    QWidget::hideEvent(e);
    // A pop-up menu that closes because the user clicked elsewhere ends its loop with 0.
    if (!closing_ && (windowFlags() & Qt::Popup) == Qt::Popup && window_) window_->Close(0);
  }

  // Only a resizable top-level window without a parent toggles maximised on a caption
  // double-click.
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->position().y() < Margin() + caption_ && minimumSize() != maximumSize() && parentWidget() == nullptr) {
      if (isMaximized()) showNormal();
      else showMaximized();
    }
  }
};

QString TNotifyUI::SenderName() const { return pSender ? pSender->objectName() : QString(); }

CWindowUI::CWindowUI() = default;

// A modal loop still running is ended with the current close code. The back pointer is cleared and
// closing_ is set first, so events that reach CSkinWindow during deletion do not call back into
// this half-destroyed object.
CWindowUI::~CWindowUI() {
  if (loop_) loop_->exit(closeCode_);
  if (window_) {
    window_->window_ = nullptr;
    window_->closing_ = true;
    delete window_;
  }
}

QWidget* CWindowUI::GetWidget() const { return window_; }

// The owner is reduced to its top-level window, which becomes the parent (dialog flags) and the
// centring reference. width and height are client sizes: with shadow 10, a 400×300 request gives a
// 420×320 widget.
void CWindowUI::Create(QWidget* owner, const QString& skin, int width, int height) {
  owner_ = owner ? owner->window() : nullptr;
  skin_ = skin;
  window_ = new CSkinWindow(this, owner_);
  window_->setObjectName(skin + "Window");
  root_ = LoadLayout(skin, window_);
  auto* layout = new QVBoxLayout(window_);
  layout->setSpacing(0);
  layout->addWidget(root_);

  // Window attributes of the layout's root: caption band, sizing frame, round corners, shadow.
  window_->caption_ = root_->property("caption").toInt();
  // The sizing-frame width read from the layout root's "sizebox" property; the other window
  // attributes below come from root properties the same way.
  window_->sizeBox_ = root_->property("sizebox").toInt();
  window_->round_ = root_->property("roundcorner").toInt();
  window_->shadow_ = root_->property("shadow").toInt();
  // Replacing the flags turns the window into a popup, which Qt closes on an outside click;
  // hideEvent maps that to Close(0).
  if (root_->property("popup").toBool()) window_->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
  if (root_->property("title").isValid()) window_->setWindowTitle(root_->property("title").toString());
  // Runs after shadow_ is read and after the layout exists, so the first Margin() already holds
  // for sizing.
  window_->UpdateMargins();
  int m = window_->Margin();
  QSize minimum = root_->minimumSize();
  // The layout root's minimum size becomes the window's, grown by the shadow on both sides; the
  // root's own minimum is then cleared at 489 so it does not conflict with the window's.
  if (minimum.isValid() && !minimum.isEmpty()) window_->setMinimumSize(minimum + QSize(2 * m, 2 * m));
  if (root_->property("resizable").toBool())
    window_->resize(width + 2 * m, height + 2 * m);
  else
    window_->setFixedSize(width + 2 * m, height + 2 * m);
  root_->setMinimumSize(0, 0);

  QString style = ReadSkinText(":/skin/style.qss");
  if (!style.isEmpty()) window_->setStyleSheet(style);

  WireControls(root_);

  CenterWindow();
}

// Only buttons that exist now are wired, so buttons added after Create must be connected by their
// owner. window_ is the context object, so the connections end with the widget.
void CWindowUI::WireControls(QWidget* root) {
  QList<QAbstractButton*> buttons = root->findChildren<QAbstractButton*>();
  for (QAbstractButton* b : buttons) {
    // Buttons that belong to the toolkit's own controls report through those controls.
    if (b->property("internal").toBool()) continue;
    if (b->isCheckable()) {
      // selectchanged carries wParam 1 or 0.
      QObject::connect(b, &QAbstractButton::toggled, window_, [this, b](bool on) {
        // In an option group only the newly selected option reports a change.
        bool grouped = b->autoExclusive() || b->group() != nullptr;
        // When option A is switched to B, A's toggled(false) is dropped and only B reports with
        // wParam 1; an ungrouped check box reports both directions.
        if (on || !grouped) SendNotify(b, kNotifySelectChanged, on ? 1 : 0);
      });
    } else {
      QObject::connect(b, &QAbstractButton::clicked, window_, [this, b] { SendNotify(b, kNotifyClick); });
    }
  }
}

// Returns nullptr before Create and for an empty name. The root is matched first, then any
// descendant of the top-level widget.
QWidget* CWindowUI::FindControl(const QString& name) const {
  if (!window_ || name.isEmpty()) return nullptr;
  if (root_ && root_->objectName() == name) return root_;
  return window_->findChild<QWidget*>(name);
}

void CWindowUI::ThrowMissing(const QString& name) const {
  throw SkinError("skin layout " + skin_.toStdString() + " has no control named " + name.toStdString());
}

// Only clicks on the four standard caption buttons are handled; derived windows that override this
// must call it to keep them.
void CWindowUI::Notify(TNotifyUI& msg) {
  if (msg.sType != kNotifyClick || !window_) return;
  QString name = msg.SenderName();
  if (name == "closebtn") {
    Close(1);
  } else if (name == "minbtn") {
    window_->showMinimized();
  } else if (name == "maxbtn") {
    window_->showMaximized();
  } else if (name == "restorebtn") {
    window_->showNormal();
  }
}

bool CWindowUI::HandleMessage(int, qintptr, qintptr, qintptr*) { return false; }

// The handler runs synchronously on the caller's thread before this returns.
void CWindowUI::SendNotify(QWidget* sender, const QString& type, qintptr wParam, const QVariant& lParam) {
  TNotifyUI msg;
  msg.sType = type;
  msg.pSender = sender;
  msg.wParam = wParam;
  msg.lParam = lParam;
  Notify(msg);
}

// Returns at once; the handler runs later on the UI thread, its result is dropped, and nothing is
// posted before Create.
void CWindowUI::PostMessage(int message, qintptr wParam, qintptr lParam) {
  if (window_) QCoreApplication::postEvent(window_, new MessageEvent(message, wParam, lParam));
}

// Calls HandleMessage synchronously even without a widget; from another thread it blocks until the
// UI thread has run it. An unhandled message returns 0.
qintptr CWindowUI::SendMessage(int message, qintptr wParam, qintptr lParam) {
  qintptr result = 0;
  InvokeOnUiThread([&] { HandleMessage(message, wParam, lParam, &result); });
  return result;
}

void CWindowUI::Show() {
  if (!window_) return;
  window_->show();
  window_->raise();
  window_->activateWindow();
}

// closed_ is cleared so a window can be shown modally again after an earlier Close. An owner
// blocks only itself; without one the whole application is blocked.
int CWindowUI::ShowModal() {
  if (!window_) return -1;
  closed_ = false;
  window_->setWindowModality(owner_ ? Qt::WindowModal : Qt::ApplicationModal);
  Show();
  QEventLoop loop;
  loop_ = &loop;
  QPointer<QWidget> owner(owner_);
  // A Close that happened while showing leaves closed_ set, and the loop is skipped.
  int code = closed_ ? closeCode_ : loop.exec();
  loop_ = nullptr;
  if (!closed_) closeCode_ = code;  // the loop ended by an application quit
  // The owner may have been deleted during the loop, which the QPointer detects.
  if (owner) owner->activateWindow();
  OnFinalMessage();
  return closeCode_;
}

// Repeat calls are ignored, so the first code wins. The widget is only hidden here and is deleted
// with the CWindowUI.
void CWindowUI::Close(int code) {
  if (closed_) return;
  closed_ = true;
  closeCode_ = code;
  if (window_) {
    window_->closing_ = true;
    window_->hide();
    window_->closing_ = false;
  }
  if (loop_) loop_->exit(code);
}

bool CWindowUI::PressFocusedOrDefault(const QString& defaultButton) {
  if (!window_) return false;
  auto usable = [](QAbstractButton* b) { return b && b->isVisible() && b->isEnabled(); };
  auto* focused = qobject_cast<QAbstractButton*>(window_->focusWidget());
  // FromWidget makes sure the focused button belongs to this window and not to one nested inside
  // it.
  if (usable(focused) && FromWidget(focused) == this) {
    focused->click();
    return true;
  }
  auto* fallback = dynamic_cast<QAbstractButton*>(FindControl(defaultButton));
  if (!usable(fallback)) return false;
  fallback->click();
  return true;
}

// windowinit is sent once per CWindowUI, with the layout root as sender.
void CWindowUI::OnShownFirstTime() {
  if (initSent_) return;
  initSent_ = true;
  SendNotify(root_, kNotifyWindowInit);
}

// Going through closebtn's click lets a derived Notify veto or replace the close; a layout without
// closebtn closes with code 2.
void CWindowUI::OnCloseRequest() {
  if (QWidget* close = FindControl("closebtn")) SendNotify(close, kNotifyClick);
  else Close(2);
}

// Centres over the owner's frame when it is visible, else on the owner's screen or the primary
// screen; without a usable area the window stays where it is.
void CWindowUI::CenterWindow() {
  if (!window_) return;
  QRect area;
  if (owner_ && owner_->isVisible()) {
    area = owner_->frameGeometry();
  } else {
    QScreen* screen = owner_ ? owner_->screen() : QGuiApplication::primaryScreen();
    if (screen) area = screen->availableGeometry();
  }
  if (area.isEmpty()) return;
  QRect frame = window_->frameGeometry();
  frame.moveCenter(area.center());
  window_->move(frame.topLeft());
}

// Keeps a fixed-size window fixed and adds the shadow margins, like Create.
void CWindowUI::ResizeClient(int width, int height) {
  if (!window_) return;
  int m = window_->Margin();
  if (window_->minimumSize() == window_->maximumSize()) window_->setFixedSize(width + 2 * m, height + 2 * m);
  else window_->resize(width + 2 * m, height + 2 * m);
}

// Keyed by control and id. An armed timer is left running: SetTimer(c, 1, 500) and then
// SetTimer(c, 1, 100) 200 ms later still fire at 500 ms. A stopped timer is reused with the new
// interval.
void CWindowUI::SetTimer(QWidget* control, int id, int ms) {
  auto key = std::make_pair(control, id);
  auto it = timers_.find(key);
  if (it != timers_.end() && it->second->isActive()) return;
  QTimer* timer = it != timers_.end() ? it->second : nullptr;
  if (!timer) {
    // Parented to the control, so the timer dies with it; the destroyed connection then erases its
    // map entry.
    timer = new QTimer(control);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QPointer<QWidget> guard(control);
    QObject::connect(timer, &QTimer::timeout, control, [this, control, id, guard] {
      if (guard) SendNotify(control, kNotifyTimer, id);
    });
    QObject::connect(timer, &QObject::destroyed, window_, [this, key] { timers_.erase(key); });
    timers_[key] = timer;
  }
  timer->start(ms);
}

// Only stops the timer; the entry is kept so a later SetTimer reuses it.
void CWindowUI::KillTimer(QWidget* control, int id) {
  auto it = timers_.find({control, id});
  if (it != timers_.end()) it->second->stop();
}

void CWindowUI::KillTimers(QWidget* control) {
  for (auto& [key, timer] : timers_)
    if (key.first == control) timer->stop();
}

bool CWindowUI::IsTimerArmed(QWidget* control, int id) const {
  auto it = timers_.find({control, id});
  return it != timers_.end() && it->second->isActive();
}

CWindowUI* CWindowUI::FromWidget(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget())
    if (auto* skin = dynamic_cast<const CSkinWindow*>(w)) return skin->window_;
  return nullptr;
}

// The first matching class in this order decides. Text edits receive plain text, so markup in it
// is not rendered.
bool SetControlText(QWidget* control, const QString& text) {
  if (auto* label = dynamic_cast<QLabel*>(control)) label->setText(text);
  else if (auto* button = dynamic_cast<QAbstractButton*>(control)) button->setText(text);
  else if (auto* node = dynamic_cast<CTreeNodeUI*>(control)) node->SetText(text);
  else if (auto* item = dynamic_cast<CListHeaderItemUI*>(control)) item->SetText(text);
  else if (auto* line = dynamic_cast<QLineEdit*>(control)) line->setText(text);
  else if (auto* edit = dynamic_cast<QTextEdit*>(control)) edit->setPlainText(text);
  else if (auto* group = dynamic_cast<QGroupBox*>(control)) group->setTitle(text);
  else return false;
  return true;
}

QString GetControlText(const QWidget* control) {
  if (auto* label = dynamic_cast<const QLabel*>(control)) return label->text();
  if (auto* button = dynamic_cast<const QAbstractButton*>(control)) return button->text();
  if (auto* node = dynamic_cast<const CTreeNodeUI*>(control)) return node->GetText();
  if (auto* item = dynamic_cast<const CListHeaderItemUI*>(control)) return item->GetText();
  if (auto* line = dynamic_cast<const QLineEdit*>(control)) return line->text();
  if (auto* edit = dynamic_cast<const QTextEdit*>(control)) return edit->toPlainText();
  if (auto* group = dynamic_cast<const QGroupBox*>(control)) return group->title();
  return {};
}

// Entries are copied under the language table's mutex and applied after it is released, so widget
// updates never run while the lock is held. Keys that name no control are skipped.
void ApplySectionTexts(CWindowUI& window, TextSection& section) {
  std::vector<std::pair<std::string, std::string>> entries;
  {
    std::lock_guard lock(LanguageTable::Mutex());
    entries.assign(section.begin(), section.end());
  }
  for (const auto& [key, text] : entries)
    if (QWidget* control = window.FindControl(QString::fromStdString(key)))
      SetControlText(control, QString::fromStdString(text));
}

// Without an application object, or on its thread, fn runs directly. Otherwise it is queued to the
// application's thread and the caller waits until it has run.
void InvokeOnUiThread(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

}  // namespace tallow
