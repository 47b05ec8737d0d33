#include "ui/main_wnd.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTextEdit>

#include "toolkit/controls.h"
#include "ui/assist_menu.h"
#include "ui/popup_wnd.h"

namespace tallow {

namespace {

QString Msg(TextSection& messages, const char* id) { return QString::fromStdString(LookupText(messages, id)); }

struct PageLook {
  const char* txt1Color;
  const char* banner;
  const char* logo;
};

// The banner and the colour of the headline of the disk, file-type and results pages.
constexpr PageLook kPageLooks[] = {
    {"#FF0089BE", "file='banner_bg.png' corner='0,0,0,70'", "file='scan_files.png' dest='15,5,65,55'"},
    {"#FFE47100", "file='banner_bg2.png' corner='0,0,0,70'", "file='advance_scan.png' dest='15,5,65,55'"},
    {"#FF316D1E", "file='banner_bg1.png' corner='0,0,0,70'", "file='recover_file.png' dest='15,5,65,55'"},
};

}  // namespace

CMainWnd::CMainWnd() = default;
CMainWnd::~CMainWnd() = default;

void CMainWnd::Init() {
  Create(nullptr, "MainWnd", kMainWindowWidth, kMainWindowHeight);
  GetWidget()->setWindowTitle(kMainWindowTitle);
  BtnStart = GetControl<QAbstractButton>("BtnStart");
  BtnAssist = GetControl<QAbstractButton>("BtnAssist");
  BtnScan = GetControl<QAbstractButton>("BtnScan");
  BtnRecover = GetControl<QAbstractButton>("BtnRecover");
  BtnPrev = GetControl<QAbstractButton>("BtnPrev");
  BtnNext = GetControl<QAbstractButton>("BtnNext");
  ToolBar1 = GetControl("ToolBar1");
  ToolBar2 = GetControl("ToolBar2");
  ToolBar3 = GetControl("ToolBar3");
  ToolBtn = GetControl("ToolBtn");
  SubBar1 = GetControl("SubBar1");
  SubBar2 = GetControl("SubBar2");
  TabScan = GetControl<QAbstractButton>("TabScan");
  TabRecover = GetControl<QAbstractButton>("TabRecover");
  TabFileType = FindControl<QAbstractButton>("TabFileType");
  PreviewEdit = GetControl<QTextEdit>("PreviewEdit");
  TabPage = GetControl<QStackedWidget>("TabPage");
  SelectedFileInfo = GetControl<QLabel>("SelectedFileInfo");
  ToolBar2Logo = GetControl("ToolBar2Logo");
  PartitionListBar = GetControl("PartitionListBar");
  DiskTree = FindControl("DiskTree");
  TypeTree = GetControl<CFileTreeUI>("TypeTree");
  FileList = GetControl<CListUI>("FileList");
  DiskList = GetControl<CDiskListUI>("DiskList");
  NodePhoto = GetControl<CTreeNodeUI>("NodePhoto");
  NodeAudio = GetControl<CTreeNodeUI>("NodeAudio");
  NodeVideo = GetControl<CTreeNodeUI>("NodeVideo");
  Txt1 = GetControl<QLabel>("Txt1");
  Txt2 = GetControl<QLabel>("Txt2");
  LblProductName = GetControl<QLabel>("LblProductName");
  ChkAllListSel = GetControl<QAbstractButton>("ChkAllListSel");
  CheckAll = FindControl("CheckAll");
  messages_ = &GetSection(GetLanguageTable(), "Messages");
}

void CMainWnd::Notify(TNotifyUI& msg) {
  const QString& type = msg.sType;
  if (type == kNotifyWindowInit) return OnWindowInit();
  if (type == kNotifyClick) return OnClick(msg);
  if (type == kNotifySelectChanged) {
    if (msg.pSender == TabScan) ShowPage(kPageDisk);
    else if (TabFileType && msg.pSender == TabFileType) ShowPage(kPageFileType);
    else if (msg.pSender == TabRecover) ShowPage(kPageResults);
    return;
  }
}

void CMainWnd::OnClick(TNotifyUI& msg) {
  QWidget* sender = msg.pSender;
  if (sender == BtnStart) {
    mode_ = 0;
    deepScan_ = 1;
    ShowPage(kPageDisk);
  } else if (sender == BtnAssist) {
    ShowAssistMenu(this, BtnAssist);
  } else if (sender == BtnPrev) {
    switch (GetCurrentPage()) {
      case kPageDisk: ShowPage(kPageStart); break;
      case kPageFileType: TabScan->setChecked(true); break;
      case kPageResults: TabScan->setChecked(true); break;
      default: break;
    }
  } else if (sender == BtnNext) {
    switch (GetCurrentPage()) {
      case kPageStart: TabScan->setChecked(true); ShowPage(kPageDisk); break;
      case kPageDisk:
        if (TabFileType && BtnScan->isEnabled()) TabFileType->setChecked(true);
        else ShowMessageBox(kMessageBoxInformation, GetWidget(), "Please select disk media for next step!");
        break;
      case kPageFileType: TabRecover->setChecked(true); break;
      default: break;
    }
  } else if (msg.SenderName() == "closebtn") {
    // Closing the main window ends the program.
    Close(1);
    QCoreApplication::exit(0);
  } else {
    CWindowUI::Notify(msg);
  }
}

void CMainWnd::OnWindowInit() {
  ApplyMainSection();
  SetControlText(LblProductName, Msg(*messages_, "MSG1209"));
  ShowPage(kPageStart);
}

void CMainWnd::ApplyMainSection() {
  messages_ = &GetSection(GetLanguageTable(), "Messages");
  ApplySectionTexts(*this, GetSection(GetLanguageTable(), "MainWnd"));
}

void CMainWnd::ApplyLanguage() {
  ApplyMainSection();
  SetControlText(LblProductName, Msg(*messages_, "MSG1209"));
  SetPageTexts();
}

void CMainWnd::ShowPage(int page) {
  if (page == kPageStart) {
    ToolBar2->hide();
    ToolBar3->hide();
    ToolBtn->hide();
    SubBar1->show();
    SubBar2->hide();
    Txt1->hide();
    Txt2->hide();
  } else if (page == kPageDisk) {
    ToolBar2->show();
    ToolBar3->show();
    ToolBtn->show();
    SubBar1->hide();
    SubBar2->show();
    Txt1->show();
    Txt2->show();
    SelectedFileInfo->hide();
    if (mode_ == 0) {
      BtnScan->show();
      BtnRecover->hide();
      TabRecover->show();
      SetForeImage(TabScan, "file='btn_scan.png' dest='49,5,81,37'");
    } else {
      BtnScan->hide();
      BtnRecover->hide();
      TabRecover->hide();
      SetForeImage(TabScan, "file='btn_create_image.png' dest='49,5,77,37'");
    }
  } else if (page == kPageFileType) {
    BtnScan->show();
    BtnRecover->hide();
    SelectedFileInfo->hide();
  } else if (page == kPageResults) {
    BtnScan->hide();
    BtnRecover->show();
    SelectedFileInfo->show();
  }
  if (page >= kPageDisk && page <= kPageResults) {
    const PageLook& look = kPageLooks[page - kPageDisk];
    SetTextColor(Txt1, look.txt1Color);
    SetBkImage(ToolBar2, look.banner);
    SetBkImage(ToolBar2Logo, look.logo);
  }
  TabPage->setCurrentIndex(page);
  SetPageTexts();
}

int CMainWnd::GetCurrentPage() const { return TabPage ? TabPage->currentIndex() : -1; }

void CMainWnd::SetPageTexts() {
  TextSection& m = *messages_;
  switch (GetCurrentPage()) {
    case kPageDisk:
      if (mode_ == 0) {
        SetControlText(TabScan, Msg(m, "MSG0503"));
        SetControlText(Txt1, Msg(m, "MSG0501"));
        SetControlText(Txt2, Msg(m, "MSG0502"));
      } else {
        SetControlText(TabScan, Msg(m, "MSG0211"));
        SetControlText(Txt1, Msg(m, "MSG0212"));
        SetControlText(Txt2, Msg(m, "MSG0213"));
      }
      break;
    case kPageFileType:
      SetControlText(Txt1, Msg(m, "MSG0601"));
      SetControlText(Txt2, Msg(m, "MSG0602"));
      break;
    case kPageResults:
      SetControlText(Txt1, Msg(m, "MSG0801"));
      break;
    default: break;
  }
}

void CMainWnd::UpdateMaxRestore() {
  QWidget* w = GetWidget();
  QWidget* maxbtn = FindControl("maxbtn");
  QWidget* restorebtn = FindControl("restorebtn");
  if (!w || !maxbtn || !restorebtn) return;
  maxbtn->setVisible(!w->isMaximized());
  restorebtn->setVisible(w->isMaximized());
}

bool CMainWnd::HandleMessage(int message, qintptr, qintptr, qintptr* result) {
  if (message == kMsgLanguageChanged) {
    ApplyLanguage();
    *result = 1;
    return true;
  }
  return false;
}

void CMainWnd::OnFinalMessage() {}

}  // namespace tallow
