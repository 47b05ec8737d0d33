// The assist menu under BtnAssist: help pages, the language sub-menu and Exit.
#pragma once

#include <QString>

#include <functional>

#include "toolkit/toolkit.h"

namespace tallow {

// Window messages of the menu's page links and of the main window's language switch.
inline constexpr int kMsgOpenUserGuide = kWmUser + 100;
inline constexpr int kMsgOpenGuide = kWmUser + 101;
inline constexpr int kMsgOpenAbout = kWmUser + 104;
inline constexpr int kMsgOpenSupport = kWmUser + 105;
inline constexpr int kMsgLanguageChanged = kWmUser + 6;

// The addresses of the online pages.
inline constexpr const char* kUserGuideUrl = "https://www.tallowmere.com/user-guide.html";
inline constexpr const char* kGuideUrl = "https://www.tallowmere.com/faq.html";
inline constexpr const char* kAboutUrl = "https://www.tallowmere.com/about.html";
inline constexpr const char* kSupportUrl = "https://www.tallowmere.com/support.html";

// Opens a page in the system's browser; tests replace it. Failures are not reported.
void SetUrlOpener(std::function<void(const QString& url)> opener);
void OpenUrl(const QString& url);

class CMenuWnd : public CWindowUI {
 public:
  // mainWindow receives the language-changed message; anchor is the control the menu belongs to.
  CMenuWnd(CWindowUI* mainWindow, QWidget* anchor, bool isSubMenu = false);
  // Builds the menu from its layout and shows it with its top-left corner at point (screen).
  void Init(const QString& skin, const QPoint& point);
  // Runs the menu until an item was chosen or it was dismissed.
  int Run();

  void Notify(TNotifyUI& msg) override;
  bool HandleMessage(int message, qintptr wParam, qintptr lParam, qintptr* result) override;
  int OnEscapeKey() override { return 0; }
  // The item chosen last ("item_help", a language identifier, ...); empty when dismissed.
  const QString& ChosenItem() const { return chosen_; }
  CMenuWnd* GetSubMenu() const { return sub_; }

 private:
  // The menu's texts and its language items; done once, before the menu shows.
  void InitTexts();
  void FillLanguages();
  void OpenLanguageMenu();
  void OnItemClick(QWidget* item);

  CWindowUI* main_;
  QWidget* anchor_;
  bool isSub_;
  CMenuWnd* parentMenu_ = nullptr;
  CMenuWnd* sub_ = nullptr;
  QString chosen_;
  bool textsDone_ = false;
};

// Opens the assist menu at the bottom-left corner of the button and runs it.
void ShowAssistMenu(CWindowUI* mainWindow, QWidget* button);

}  // namespace tallow
