// The main window "Merrowdale": title row, step tabs, banner, the four wizard pages and the bottom
// bar. The pages' work (disk list, scans, results, preview) is added by the wizard.
#pragma once

#include <QString>

#include "app/language_table.h"
#include "toolkit/toolkit.h"

class QLabel;
class QAbstractButton;
class QStackedWidget;
class QTextEdit;

namespace tallow {

class CDiskListUI;
class CFileTreeUI;
class CListUI;
class CTreeNodeUI;

inline constexpr const char* kMainWindowTitle = "Merrowdale";
inline constexpr int kMainWindowWidth = 1000;
inline constexpr int kMainWindowHeight = 650;

enum MainPage : int { kPageStart = 0, kPageDisk = 1, kPageFileType = 2, kPageResults = 3 };

class CMainWnd : public CWindowUI {
 public:
  CMainWnd();
  ~CMainWnd() override;
  // Builds the window from its skin, looks its controls up and gives it its shadow.
  void Init();

  void Notify(TNotifyUI& msg) override;
  bool HandleMessage(int message, qintptr wParam, qintptr lParam, qintptr* result) override;
  void OnFinalMessage() override;
  // maxbtn shows while the window is not maximised, restorebtn while it is.
  void OnWindowStateChanged() override { UpdateMaxRestore(); }

  // Page states of the wizard (controls shown and hidden, banner, texts), then the page itself.
  void ShowPage(int page);
  int GetCurrentPage() const;
  // Re-reads the texts of the current language into the window.
  void ApplyLanguage();
  int GetMode() const { return mode_; }
  TextSection& Messages() { return *messages_; }

  // Named controls, looked up once.
  QAbstractButton* BtnStart = nullptr;
  QAbstractButton* BtnAssist = nullptr;
  QAbstractButton* BtnScan = nullptr;
  QAbstractButton* BtnRecover = nullptr;
  QAbstractButton* BtnPrev = nullptr;
  QAbstractButton* BtnNext = nullptr;
  QWidget* ToolBar1 = nullptr;
  QWidget* ToolBar2 = nullptr;
  QWidget* ToolBar3 = nullptr;
  QWidget* ToolBtn = nullptr;
  QWidget* SubBar1 = nullptr;
  QWidget* SubBar2 = nullptr;
  QAbstractButton* TabScan = nullptr;
  QAbstractButton* TabRecover = nullptr;
  QAbstractButton* TabFileType = nullptr;  // not in the program's skin
  QTextEdit* PreviewEdit = nullptr;
  QStackedWidget* TabPage = nullptr;
  QLabel* SelectedFileInfo = nullptr;
  QWidget* ToolBar2Logo = nullptr;
  QWidget* PartitionListBar = nullptr;
  QWidget* DiskTree = nullptr;  // not in the program's skin
  CFileTreeUI* TypeTree = nullptr;
  CListUI* FileList = nullptr;
  CDiskListUI* DiskList = nullptr;
  CTreeNodeUI* NodePhoto = nullptr;
  CTreeNodeUI* NodeAudio = nullptr;
  CTreeNodeUI* NodeVideo = nullptr;
  QLabel* Txt1 = nullptr;
  QLabel* Txt2 = nullptr;
  QLabel* LblProductName = nullptr;
  QAbstractButton* ChkAllListSel = nullptr;
  QWidget* CheckAll = nullptr;  // not in the program's skin

 private:
  void OnWindowInit();
  void OnClick(TNotifyUI& msg);
  void ApplyMainSection();
  void SetPageTexts();
  void UpdateMaxRestore();

  TextSection* messages_ = nullptr;
  int mode_ = 0;
  int deepScan_ = 1;
};

}  // namespace tallow
