/*
 * Runs the assist pop-up menu and its language sub-menu as modal CMenuWnd windows built from the
 * "menu_assist" and "menu_language" skins. A click records the item's name, closes the menu, then
 * replays it as itemclick. Language items set the current language and post kMsgLanguageChanged to
 * the main window. Help, FAQ, about and support go through SendMessage to HandleMessage, which
 * opens a URL via OpenUrl, and exit quits the application. The sub-menu is a second CMenuWnd
 * living on the stack of OpenLanguageMenu.
 */
#include "ui/assist_menu.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/language_table.h"

namespace tallow {

namespace {

// Empty until SetUrlOpener is called; OpenUrl then falls back to the desktop's URL handler.
std::function<void(const QString&)>& Opener() {
  static std::function<void(const QString&)> opener;
  return opener;
}

}  // namespace

void SetUrlOpener(std::function<void(const QString&)> opener) { Opener() = std::move(opener); }

void OpenUrl(const QString& url) {
  if (Opener()) Opener()(url);
  else QDesktopServices::openUrl(QUrl(url));
}

CMenuWnd::CMenuWnd(CWindowUI* mainWindow, QWidget* anchor, bool isSubMenu)
    : main_(mainWindow), anchor_(anchor), isSub_(isSubMenu) {}

// Created at a placeholder 10×10 and then fixed at the size its content asks for, at a global
// position. Texts are applied right away rather than on windowinit.
void CMenuWnd::Init(const QString& skin, const QPoint& point) {
  QWidget* owner = anchor_ ? anchor_->window() : nullptr;
  Create(owner, skin, 10, 10);
  QWidget* w = GetWidget();
  w->adjustSize();
  w->setFixedSize(w->sizeHint());
  w->move(point);
  InitTexts();
}

// Sub-menus get their items copied from the parent and skip this. textsDone_ keeps the windowinit
// call from running it twice. The size is fixed again because the texts and language items change
// the size hint.
void CMenuWnd::InitTexts() {
  if (isSub_ || textsDone_) return;
  textsDone_ = true;
  ApplySectionTexts(*this, GetSection(GetLanguageTable(), "MenuWnd"));
  FillLanguages();
  GetWidget()->setFixedSize(GetWidget()->sizeHint());
}

int CMenuWnd::Run() { return ShowModal(); }

void CMenuWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == kNotifyWindowInit) return InitTexts();
  if (msg.sType == kNotifyClick) return OnItemClick(msg.pSender);
  // itemclick is sent by OnItemClick after the menu has closed; language items are recognised by
  // their hidden parent container.
  if (msg.sType != kNotifyItemClick) return;
  // Items of the top-level menu.
  QString name = msg.SenderName();
  QWidget* parent = msg.pSender ? msg.pSender->parentWidget() : nullptr;
  if (parent && parent->objectName() == "item_language_menu") {
    SetCurrentLanguage(GetLanguageTable(), name.toStdString());
    if (main_) main_->PostMessage(kMsgLanguageChanged);
    return;
  }
  if (name == "item_help") SendMessage(kMsgOpenUserGuide);
  else if (name == "item_faq") SendMessage(kMsgOpenGuide);
  else if (name == "item_about") SendMessage(kMsgOpenAbout);
  else if (name == "item_support") SendMessage(kMsgOpenSupport);
  else if (name == "item_exit") QCoreApplication::exit(0);
}

// Maps each open message to its URL constant and reports 1; any other message is left unhandled.
bool CMenuWnd::HandleMessage(int message, qintptr, qintptr, qintptr* result) {
  const char* url = message == kMsgOpenUserGuide ? kUserGuideUrl
                    : message == kMsgOpenGuide   ? kGuideUrl
                    : message == kMsgOpenAbout   ? kAboutUrl
                    : message == kMsgOpenSupport ? kSupportUrl
                                                 : nullptr;
  if (!url) return false;
  OpenUrl(url);
  *result = 1;
  return true;
}

void CMenuWnd::FillLanguages() {
  // The language items live in a hidden container; the sub-menu shows them.
  QWidget* box = FindControl("item_language_menu");
  if (!box) return;
  std::string current = GetCurrentLanguage(GetLanguageTable());
  // Old items are deleted first so that a second fill does not duplicate them; the current
  // language is marked with a dot image.
  for (QPushButton* old : box->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) delete old;
  for (const auto& [id, display] : GetLanguageTable().GetLanguages()) {
    auto* item = new QPushButton(QString::fromStdString(display), box);
    item->setObjectName(QString::fromStdString(id));
    item->setProperty("class", "menuitem");
    item->setFlat(true);
    if (id == current) SetBkImage(item, "file='point.png' source='0,0,16,16' dest='0,4,16,20'");
    box->layout()->addWidget(item);
  }
}

void CMenuWnd::OpenLanguageMenu() {
  QWidget* item = FindControl("item_language");
  QWidget* box = FindControl("item_language_menu");
  if (!item || !box) return;
  // The sub-menu lives on this stack frame; Run blocks until it closes, and sub_ points at it only
  // meanwhile. It opens at the language item's top-right corner.
  CMenuWnd sub(main_, item, true);
  sub.parentMenu_ = this;
  sub.Init("menu_language", item->mapToGlobal(QPoint(item->width(), 0)));
  QWidget* list = sub.GetControl("menu_language");
  for (QPushButton* source : box->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
    auto* copy = new QPushButton(source->text(), list);
    copy->setObjectName(source->objectName());
    copy->setProperty("class", "menuitem");
    copy->setFlat(true);
    if (!GetBkImage(source).isEmpty()) SetBkImage(copy, GetBkImage(source));
    list->layout()->addWidget(copy);
    // The copies are added after Create, so WireControls never saw them and they are connected
    // here.
    QObject::connect(copy, &QPushButton::clicked, sub.GetWidget(), [&sub, copy] { sub.OnItemClick(copy); });
  }
  sub.GetWidget()->setFixedSize(sub.GetWidget()->sizeHint());
  sub_ = &sub;
  sub.Run();
  sub_ = nullptr;
  // The top menu closes first, then the hidden original is replayed as itemclick, so Notify's
  // parent check treats it as a language choice.
  if (!sub.ChosenItem().isEmpty()) {
    // The chosen language item reports as a child of item_language.
    QWidget* chosen = box->findChild<QWidget*>(sub.ChosenItem(), Qt::FindDirectChildrenOnly);
    chosen_ = sub.ChosenItem();
    Close(1);
    if (chosen) SendNotify(chosen, kNotifyItemClick);
  }
}

// In a sub-menu a click only records the name and closes. item_language opens the sub-menu without
// closing this one. Other items close the menu before their action runs.
void CMenuWnd::OnItemClick(QWidget* item) {
  if (!item) return;
  if (isSub_) {
    chosen_ = item->objectName();
    Close(1);
    return;
  }
  if (item->objectName() == "item_language") return OpenLanguageMenu();
  chosen_ = item->objectName();
  Close(1);
  SendNotify(item, kNotifyItemClick);
}

// Opens below the button's bottom-left corner and blocks until the menu closes.
void ShowAssistMenu(CWindowUI* mainWindow, QWidget* button) {
  CMenuWnd menu(mainWindow, button);
  menu.Init("menu_assist", button->mapToGlobal(QPoint(0, button->height())));
  menu.Run();
}

}  // namespace tallow
