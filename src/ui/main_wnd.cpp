#include "ui/main_wnd.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QSocketNotifier>
#include <QStackedWidget>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include "app/elevation.h"
#include "disk/sector_device.h"
#include "jobs/destination_guard.h"
#include "jobs/recover_job.h"
#include "jobs/scan_source.h"
#include "jobs/volume_info.h"
#include "platform/device_monitor.h"
#include "platform/file_io.h"
#include "platform/privileges.h"
#include "toolkit/controls.h"
#include "ui/assist_menu.h"
#include "ui/create_image_wnd.h"
#include "ui/file_dialogs.h"
#include "ui/popup_wnd.h"
#include "ui/preview_pane.h"
#include "ui/recover_process_wnd.h"
#include "ui/scan_process_wnd.h"
#include "ui/search_process_wnd.h"

namespace tallow {

namespace {

QString Msg(TextSection& messages, const char* id) { return QString::fromStdString(LookupText(messages, id)); }
QString Size(uint64_t bytes) { return QString::fromStdString(FormatSize(static_cast<int64_t>(bytes))); }
QString Utf8(const std::string& text) { return QString::fromStdString(text); }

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

// The images people make of cards (dd, raw, a first split part, CD and virtual disk images) and any
// other file: the content decides what an image is, not its name.
constexpr const char* kImageFileFilter =
    "Image Files (*.img *.dd *.raw *.bin *.iso *.dmg *.001 *.vhd *.IMG *.DD *.RAW *.BIN *.ISO *.DMG *.VHD);;"
    "All Files (*)";

// Group rows carry their disk number as tag; the image files' group carries this one.
constexpr quintptr kImageGroupTag = ~quintptr(0);
constexpr uint64_t kFat32Limit = 4294967296ull;       // more than this does not fit FAT32
constexpr uint64_t kFatLimit = 2147483649ull;         // this much or more does not fit FAT12/16
constexpr int kLoopWatchMs = 2000;


// Whether a loop device was asked to detach while it was still open (the kernel then clears it once
// the last holder closes it). The loop's backing file names it, so a newly attached image on the
// same loop is not mistaken for it.
bool LoopDetachRequested(const PartitionRecord& record) {
  std::string disk = record.rootPath;
  if (disk.rfind("/dev/loop", 0) != 0) return false;
  std::string name = disk.substr(5);
  if (size_t p = name.find('p'); p != std::string::npos && p > 4) name = name.substr(0, p);
  std::ifstream autoclear("/sys/block/" + name + "/loop/autoclear");
  int value = 0;
  return autoclear >> value && value == 1;
}

}  // namespace

CMainWnd::CMainWnd() : results_(*this) {}

CMainWnd::~CMainWnd() {
  // The engines go before the window's controls.
  entries_.clear();
}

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
  BtnRecoverMode = FindControl<QAbstractButton>("BtnRecoverMode");
  BtnCreateImageMode = FindControl<QAbstractButton>("BtnCreateImageMode");
  BtnLoadImage = FindControl<QAbstractButton>("BtnLoadImage");
  BtnCreateImage = FindControl<QAbstractButton>("BtnCreateImage");
  BtnAdvanceScan = FindControl<QAbstractButton>("BtnAdvanceScan");
  BtnLikeIt = FindControl<QAbstractButton>("BtnLikeIt");
  TxtMainInfo = FindControl<QLabel>("TxtMainInfo");
  for (int i = 1; i <= 10; ++i) Labels[i] = GetControl<QLabel>(QString("Label%1").arg(i));
  messages_ = &GetSection(GetLanguageTable(), "Messages");
  FileList->SetMultiSelect(true);
  // A click on the half-checked header box turns it off; Qt would turn it on without a change signal.
  QObject::connect(ChkAllListSel, &QAbstractButton::clicked, GetWidget(), [this] {
    if (ChkAllListSel->property("_wasHalf").toBool()) results_.OnHeaderCheck(false);
  });
}

// ---------------------------------------------------------------- notifications

void CMainWnd::Notify(TNotifyUI& msg) {
  const QString& type = msg.sType;
  if (type == kNotifyWindowInit) return OnWindowInit();
  if (type == kNotifyClick) return OnClick(msg);
  if (type == kNotifySelectChanged) {
    if (msg.pSender == TabScan) ShowPage(kPageDisk);
    else if (TabFileType && msg.pSender == TabFileType) ShowPage(kPageFileType);
    else if (msg.pSender == TabRecover) ShowPage(kPageResults);
    else if (msg.pSender == ChkAllListSel) results_.OnHeaderCheck(msg.wParam != 0);
    return;
  }
  if (type == kNotifyItemSelect) return OnItemSelect(msg);
  if (type == kNotifyCheckBoxSelectChanged) {
    auto* node = msg.lParam.value<CTreeNodeUI*>();
    if (node && node->GetTree() == TypeTree) results_.OnNodeChecked(node, msg.wParam != 0);
    return;
  }
  if (type == kNotifyListCheckClick) {
    if (msg.pSender == FileList) results_.OnRowChecked(static_cast<int>(msg.wParam), msg.lParam.toInt() != 0);
    return;
  }
  if (type == kNotifyListCheckRows) {
    if (msg.pSender != FileList) return;
    QList<int> rows = msg.lParam.value<QList<int>>();
    results_.OnRowsChecked(std::vector<int>(rows.begin(), rows.end()), msg.wParam != 0);
    return;
  }
  if (type == kNotifyListMenu) {
    if (msg.pSender == FileList) results_.ShowRowMenu(msg.lParam.toPoint());
    return;
  }
  if (type == kNotifyHeaderClick) {
    results_.OnHeaderClick(dynamic_cast<CListHeaderItemUI*>(msg.pSender));
    return;
  }
  if (type == kNotifyListItemDbClick) {
    if (msg.pSender != DiskList) return;
    int row = static_cast<int>(msg.wParam);
    if (DiskList->IsGroup(row)) DiskList->SetExpanded(row, !DiskList->IsExpanded(row));
    else if (mode_ == 0 && EntryOfRow(row)) StartScan();
    return;
  }
  if (type == kNotifyTimer) {
    if (msg.pSender == PartitionListBar) OnDeviceTimer(static_cast<int>(msg.wParam));
    return;
  }
  if (type == kNotifyOnHot) {
    if (!TxtMainInfo) return;
    if (msg.pSender == BtnRecoverMode) SetControlText(TxtMainInfo, Msg(*messages_, "MSG0101"));
    else if (msg.pSender == BtnCreateImageMode) SetControlText(TxtMainInfo, Msg(*messages_, "MSG0102"));
    return;
  }
  CWindowUI::Notify(msg);
}

void CMainWnd::OnItemSelect(TNotifyUI& msg) {
  if (msg.pSender == DiskList) {
    ShowDiskInfo(static_cast<int>(msg.wParam));
  } else if (msg.pSender == TypeTree) {
    results_.FillFileList(msg.lParam.value<CTreeNodeUI*>());
  } else if (msg.pSender == FileList) {
    const ResultRecord* record = results_.RecordOfRow(static_cast<int>(msg.wParam));
    if (!record) return;
    ResultRecord copy = *record;
    PreviewRequest request;
    request.owner = this;
    request.pane = PreviewEdit;
    request.findEngine = EngineLookupFn();
    request.lastPicturePath = &previewPath_;
    request.sourceGone = SourceCheckFn();
    RunJob([&] { return PreviewSelectedFile(request, copy); });
  }
}

void CMainWnd::OnClick(TNotifyUI& msg) {
  QWidget* sender = msg.pSender;
  if (sender == BtnStart) {
    EnterMode(0);
  } else if (sender == BtnRecoverMode) {
    EnterMode(0);
  } else if (sender == BtnCreateImageMode) {
    EnterMode(1);
  } else if (sender == BtnScan) {
    StartScan();
  } else if (sender == BtnRecover) {
    StartRecovery();
  } else if (sender == BtnLoadImage) {
    LoadImageFile();
  } else if (sender == BtnCreateImage) {
    CreateDiskImage();
  } else if (BtnAdvanceScan && sender == BtnAdvanceScan) {
    if (TabFileType) TabFileType->setChecked(true);
  } else if (BtnLikeIt && sender == BtnLikeIt) {
    ShowLikeItWindow(GetWidget());
  } else if (sender == BtnAssist) {
    ShowAssistMenu(this, BtnAssist);
  } else if (sender == BtnPrev) {
    switch (GetCurrentPage()) {
      case kPageDisk: ShowPage(kPageStart); break;
      case kPageFileType: TabScan->setChecked(true); break;
      case kPageResults:
        if (fileTypePageFlag_ && TabFileType) TabFileType->setChecked(true);
        else if (TabScan->isChecked()) ShowPage(kPageDisk);
        else TabScan->setChecked(true);
        break;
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

void CMainWnd::EnterMode(int mode) {
  mode_ = mode;
  deepScan_ = 1;
  SelectFirstSuitableRow();
  TabScan->setChecked(true);
  ShowPage(kPageDisk);
}

void CMainWnd::OnWindowInit() {
  StartDeviceMonitor();
  ApplyMainSection();
  SetControlText(LblProductName, Msg(*messages_, "MSG1209"));
  FillDiskList(FillMode::kInitial);
  results_.BuildOptionMap();
  results_.UpdateSelectionSummary();
  ShowPage(kPageStart);
  OpenStartupDisk();
}

void CMainWnd::OpenStartupDisk() {
  // A copy started again with administrator rights opens where the user was: the disk page with the
  // chosen device (or image file) selected.
  const std::string& disk = GetStartupChoices().disk;
  if (disk.empty()) return;
  int row = -1;
  std::error_code error;
  if (std::filesystem::is_regular_file(disk, error)) {
    row = RowOfEntry(AddImageFile(disk));
  } else {
    for (int r = 0; r < DiskList->GetCount() && row < 0; ++r)
      if (PartitionEntry* e = EntryOfRow(r); e && e->partition && e->partition->rootPath == disk) row = r;
    if (auto source = row < 0 ? ResolveBlockSource(disk) : std::nullopt) row = FindGroupRow(source->diskNumber);
  }
  if (row < 0) return;
  mode_ = 0;
  TabScan->setChecked(true);
  ShowPage(kPageDisk);
  DiskList->SelectItem(row);
  partitionChosen_ = true;
}

bool CMainWnd::MayReadEntries(const std::vector<PartitionEntry*>& entries) {
  for (PartitionEntry* entry : entries) {
    if (!entry->partition || !ReadPermissionDenied(entry->partition->rootPath)) continue;
    const std::string& device = entry->partition->rootPath;
    if (!ElevationAvailable()) {
      ShowMessageBox(kMessageBoxError, GetWidget(), Utf8(AccessDeniedAdvice(device)));
      return false;
    }
    QString question = QString("Tallowmere needs administrator rights to read %1. Start again with administrator rights?")
                           .arg(Utf8(device));
    if (ShowMessageBox(kMessageBoxQuestion, GetWidget(), question) != kCloseOk) return false;
    // The elevated copy does the work; this one waits hidden (a second copy meanwhile sees no window).
    GetWidget()->hide();
    int status = RunElevated({device});
    if (status == kElevationDismissed || status == kElevationNotAllowed) {
      Show();
      if (status == kElevationNotAllowed)
        ShowMessageBox(kMessageBoxError, GetWidget(),
                       "Tallowmere could not get administrator rights. " + Utf8(AccessDeniedAdvice(device)));
      return false;
    }
    Close(1);
    QCoreApplication::exit(0);
    return false;
  }
  return true;
}

void CMainWnd::ApplyMainSection() {
  messages_ = &GetSection(GetLanguageTable(), "Messages");
  ApplySectionTexts(*this, GetSection(GetLanguageTable(), "MainWnd"));
}

void CMainWnd::ApplyLanguage() {
  ApplyMainSection();
  SetControlText(LblProductName, Msg(*messages_, "MSG1209"));
  SetPageTexts();
  results_.TitleTypeGroups();  // the type tree's group rows with their counts
  // The disk rows' captions are texts of the language too.
  if (DiskList)
    for (int r = 0; r < DiskList->GetCount(); ++r)
      if (DiskList->IsGroup(r))
        DiskList->SetCellText(r, 0, DiskList->GetRowTag(r) == kImageGroupTag
                                        ? ImageGroupCaption()
                                        : DiskCaption(static_cast<int32_t>(DiskList->GetRowTag(r))));
  int row = DiskList ? DiskList->GetCurSel() : -1;
  if (row >= 0) SendNotify(DiskList, kNotifyItemSelect, row);
}

// ---------------------------------------------------------------- pages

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
      if (BtnCreateImage) BtnCreateImage->hide();
      SetForeImage(TabScan, "file='btn_scan.png' dest='49,5,81,37'");
    } else {
      BtnScan->hide();
      BtnRecover->hide();
      TabRecover->hide();
      if (BtnCreateImage) BtnCreateImage->show();
      SetForeImage(TabScan, "file='btn_create_image.png' dest='49,5,77,37'");
    }
  } else if (page == kPageFileType) {
    BtnScan->show();
    BtnRecover->hide();
    if (BtnCreateImage) BtnCreateImage->hide();
    SelectedFileInfo->hide();
  } else if (page == kPageResults) {
    BtnScan->hide();
    BtnRecover->show();
    if (BtnCreateImage) BtnCreateImage->hide();
    SelectedFileInfo->show();
  }
  if (page >= kPageDisk && page <= kPageResults) {
    const PageLook& look = kPageLooks[page - kPageDisk];
    SetTextColor(Txt1, look.txt1Color);
    SetBkImage(ToolBar2, look.banner);
    SetBkImage(ToolBar2Logo, look.logo);
  }
  // The image files' rows are for recovery only.
  for (int row = 0; row < DiskList->GetCount(); ++row) {
    int group = DiskList->IsGroup(row) ? row : DiskList->GetParentRow(row);
    if (group >= 0 && DiskList->GetRowTag(group) == kImageGroupTag)
      DiskList->SetRowHidden(row, mode_ == 1 || (row != group && !DiskList->IsExpanded(group)));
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
      results_.SetResultTexts();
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

// ---------------------------------------------------------------- entries and the disk list

IFileRecoveryParse* CMainWnd::FindEngineForRecord(const ResultRecord& record) const {
  return tallow::FindEngineForRecord(entries_, record);
}

RecordSourceGone CMainWnd::SourceCheckFn() const {
  return [this](const ResultRecord& record) {
    for (const auto& entry : entries_)
      if (entry && entry->Identity() == record.volumeTag)
        return SourceGone(entry->partition ? entry->partition->rootPath : entry->imagePath);
    return false;
  };
}

EngineLookup CMainWnd::EngineLookupFn() const {
  return [this](const ResultRecord& record) { return FindEngineForRecord(record); };
}

PartitionEntry* CMainWnd::EntryOfRow(int row) const {
  if (row < 0 || row >= DiskList->GetCount() || DiskList->IsGroup(row)) return nullptr;
  auto* entry = reinterpret_cast<PartitionEntry*>(DiskList->GetRowTag(row));
  for (const auto& e : entries_)
    if (e.get() == entry) return entry;
  return nullptr;
}

std::vector<PartitionEntry*> CMainWnd::EntriesOfRow(int row) const {
  std::vector<PartitionEntry*> out;
  if (DiskList->IsGroup(row)) {
    for (int child : DiskList->GetChildRows(row))
      if (PartitionEntry* entry = EntryOfRow(child)) out.push_back(entry);
  } else if (PartitionEntry* entry = EntryOfRow(row)) {
    out.push_back(entry);
  }
  return out;
}

int CMainWnd::FindGroupRow(int32_t diskNumber) const {
  for (int row = 0; row < DiskList->GetCount(); ++row)
    if (DiskList->IsGroup(row) && DiskList->GetRowTag(row) == static_cast<quintptr>(diskNumber)) return row;
  return -1;
}

uint16_t CMainWnd::UniquePartitionTag(uint16_t wanted) const {
  std::set<uint16_t> live;
  for (const auto& e : entries_) live.insert(e->Identity());
  if (wanted != 0 && !live.count(wanted)) return wanted;
  // Past every live tag below the image range, so an older entry's records never name the new one.
  uint16_t tag = 1;
  for (uint16_t t : live)
    if (t < kFirstImageVolumeTag && t >= tag) tag = static_cast<uint16_t>(t + 1);
  while (live.count(tag)) ++tag;
  return tag;
}

void CMainWnd::FillDiskList(FillMode mode) {
  enumerator_.Enumerate();
  if (mode == FillMode::kInitial) {
    DiskList->RemoveAll();
    entries_.clear();
    loopsClearingFromStart_.clear();
    lastScanned_ = nullptr;
    partitionChosen_ = false;
    enumerator_.GetAllEntries(snapshot_);
    PartitionRecord record;
    while (enumerator_.NextEntry(&record)) AddPartition(record, false);
    return;
  }
  if (mode == FillMode::kArrival) {
    enumerator_.GetAllEntries(snapshot_);
    std::set<int32_t> known;
    for (int row = 0; row < DiskList->GetCount(); ++row)
      if (DiskList->IsGroup(row) && DiskList->GetRowTag(row) != kImageGroupTag)
        known.insert(static_cast<int32_t>(DiskList->GetRowTag(row)));
    PartitionRecord record;
    while (enumerator_.NextEntry(&record))
      if (!known.count(record.diskNumber)) AddPartition(record, !scanRunning_);
    return;
  }
  // Removal: the groups of disks that have a listed record gone. The listed entries are the earlier
  // state, not the last snapshot: an arrival refresh in between must not hide a disk that left.
  std::vector<PartitionRecord> previous, gone;
  for (const auto& entry : entries_)
    if (entry->partition && !entry->inImage) previous.push_back(*entry->partition);
  enumerator_.FindRemovedEntries(previous, gone);
  std::set<int32_t> disks;
  for (const PartitionRecord& r : gone) disks.insert(r.diskNumber);
  // A card swapped for another in the same slot within one refresh keeps the disk number and the
  // first sector; a volume of another length, file system or label there is another card.
  std::vector<PartitionRecord> current;
  enumerator_.GetAllEntries(current);
  for (const PartitionRecord& was : previous)
    for (const PartitionRecord& now : current)
      if (now.diskNumber == was.diskNumber && now.firstSector == was.firstSector &&
          (now.length != was.length || now.fileSystemName != was.fileSystemName || now.volumeLabel != was.volumeLabel))
        disks.insert(was.diskNumber);
  for (int32_t disk : disks) {
    int group = FindGroupRow(disk);
    if (group >= 0) RemoveGroup(group);
  }
  enumerator_.GetAllEntries(snapshot_);
}

void CMainWnd::RemoveGroup(int groupRow) {
  std::vector<PartitionEntry*> gone = EntriesOfRow(groupRow);
  DiskList->RemoveGroup(groupRow);
  for (PartitionEntry* entry : gone) {
    if (entry == lastScanned_) lastScanned_ = nullptr;
    loopsClearingFromStart_.erase(entry);
    std::erase_if(entries_, [entry](const std::unique_ptr<PartitionEntry>& e) { return e.get() == entry; });
  }
  int row = DiskList->GetCurSel();
  if (row < 0) partitionChosen_ = false;
}

QString CMainWnd::ImageGroupCaption() {
  return QString("{f 7}{x 5}{i image_files.png 1 0}{x 2}%1{/f}").arg(Msg(*messages_, "MSG0223"));
}

QString CMainWnd::DiskCaption(int32_t diskNumber) {
  bool removable = IsRemovableDisk(diskNumber);
  return QString("{f 5}{x 5}{i %1 1 0}{x 2}%2 %3{/5}")
      .arg(removable ? "removable_drive.png" : "physical_drive.png")
      .arg(Msg(*messages_, removable ? "MSG0202" : "MSG0201"))
      .arg(diskNumber + 1);
}

void CMainWnd::AddPartition(const PartitionRecord& record, bool select) {
  if (!IsRemovableDisk(record.diskNumber)) return;
  auto entry = std::make_unique<PartitionEntry>();
  entry->partition = record;
  entry->partition->volumeTag = UniquePartitionTag(record.volumeTag);
  PartitionEntry* raw = entry.get();
  if (LoopDetachRequested(record)) loopsClearingFromStart_.insert(raw);
  entries_.push_back(std::move(entry));

  int group = FindGroupRow(record.diskNumber);
  if (group < 0) group = DiskList->AddGroup({DiskCaption(record.diskNumber), "", ""}, static_cast<quintptr>(record.diskNumber));
  int row = AddPartitionRow(group, raw);
  if (select) DiskList->SelectItem(row);
}

int CMainWnd::AddPartitionRow(int group, PartitionEntry* entry) {
  const PartitionRecord& record = *entry->partition;
  // The label comes from the card: its braces are text, not markup.
  QString name = EscapeMarkup(Utf8(VolumeDisplayName(record)));
  QString cell = static_cast<int64_t>(record.freeBytes) < 0 ? QString("{f 5}{x 2}*:\\{/f}")
                                                             : QString("{f 5}{x 2}%1{/f}").arg(name);
  int row = DiskList->AddChild(group, {cell, "{f 5}" + Utf8(record.fileSystemName) + "{/f}",
                                       "{f 5}" + Size(record.totalBytes) + "{/f}"},
                               reinterpret_cast<quintptr>(entry));
  DiskList->SetCellIcon(row, 0, IsRemovableDisk(record.diskNumber) ? "file='drive_usb.png' dest='28,0,50,24'"
                                                                   : "file='drive.png' dest='28,0,50,24'");
  return row;
}

int CMainWnd::RowOfEntry(const PartitionEntry* entry) const {
  for (int row = 0; row < DiskList->GetCount(); ++row)
    if (!DiskList->IsGroup(row) && EntryOfRow(row) == entry) return row;
  return -1;
}

int CMainWnd::AddImageGroupRow() {
  for (int row = 0; row < DiskList->GetCount(); ++row)
    if (DiskList->IsGroup(row) && DiskList->GetRowTag(row) == kImageGroupTag) return row;
  return DiskList->AddGroup({ImageGroupCaption(), "", ""}, kImageGroupTag);
}

PartitionEntry* CMainWnd::AddImageFile(const std::string& path) {
  // An empty or cut-off file holds nothing to scan: say so now, not after a scan that finds nothing.
  uint64_t size = 0;
  if (ImageFileFault fault = CheckImageFile(path, &size); fault != ImageFileFault::kNone) {
    ShowMessageBox(kMessageBoxWarning, GetWidget(),
                   fault == ImageFileFault::kEmpty
                       ? FillArguments(Msg(*messages_, "MSG0506"), {FileNameOf(path)})
                       : FillArguments(Msg(*messages_, "MSG0507"), {FileNameOf(path), Size(size)}));
    return nullptr;
  }
  int group = AddImageGroupRow();
  GetImageSize(path, &size);
  auto entry = std::make_unique<PartitionEntry>();
  entry->imagePath = std::filesystem::absolute(path).string();
  entry->imageVolumeTag = NextImageVolumeTag(entries_, &imageTagCounter_);
  PartitionEntry* raw = entry.get();
  entries_.push_back(std::move(entry));
  int row = DiskList->AddChild(group, {"{f 5}" + FileNameOf(path) + "{/f}", "", "{f 5}" + Size(size) + "{/f}"},
                               reinterpret_cast<quintptr>(raw));
  DiskList->SetCellIcon(row, 0, "file='image_file.png' dest='26,0,50,24'");
  // An image of a whole card: its partitions (and the gaps between them) below its row, each with a
  // tag from the image range that no live entry holds. They are opened by the image's drive number
  // and first sector, as a disk's partitions are.
  const std::string imageName = std::filesystem::path(raw->imagePath).filename().string();
  for (PartitionRecord& record : ListImagePartitions(raw->imagePath, kFirstImageVolumeTag)) {
    auto part = std::make_unique<PartitionEntry>();
    if (record.partitionNumber != 0) record.deviceName = imageName + " #" + std::to_string(record.partitionNumber);
    record.volumeTag = NextImageVolumeTag(entries_, &imageTagCounter_);
    part->partition = std::move(record);
    part->inImage = true;
    PartitionEntry* partRaw = part.get();
    entries_.push_back(std::move(part));
    AddPartitionRow(group, partRaw);
  }
  return raw;
}

void CMainWnd::SelectFirstSuitableRow() {
  int found = -1;
  for (int row = 0; row < DiskList->GetCount() && found < 0; ++row) {
    PartitionEntry* entry = EntryOfRow(row);
    if (entry && entry->partition && IsRemovableDisk(entry->partition->diskNumber)) found = row;
  }
  if (found < 0 && DiskList->GetCount() > 1) found = 1;
  if (found >= 0) DiskList->SelectItem(found);
}

void CMainWnd::ShowDiskInfo(int row) {
  PartitionEntry* entry = EntryOfRow(row);
  if (!entry) return;  // a group row changes nothing
  partitionChosen_ = true;
  TextSection& m = *messages_;
  auto set = [&](int i, const QString& text) {
    SetControlText(Labels[i], text);
    Labels[i]->setToolTip(text);
  };
  if (entry->partition) {
    const PartitionRecord& r = *entry->partition;
    set(1, Msg(m, "MSG0203") + " " + Utf8(entry->DisplayName()));
    set(2, r.volumeLabel.empty() ? Msg(m, "MSG0204") : Msg(m, "MSG0204") + " " + Utf8(r.volumeLabel));
    set(3, Msg(m, "MSG0205") + " " + Utf8(r.fileSystemName));
    set(4, Msg(m, "MSG0206") + " " + Size(r.totalBytes));
    set(5, Msg(m, "MSG0207") + " " + Size(r.usedBytes));
    set(6, Msg(m, "MSG0208") + " " + Size(r.freeBytes));
  } else {
    uint64_t size = 0;
    GetImageSize(entry->imagePath, &size);
    set(1, Msg(m, "MSG0209") + " " + Utf8(entry->imagePath));
    set(2, Msg(m, "MSG0210") + " " + Size(size));
    for (int i = 3; i <= 6; ++i) set(i, QString());
  }
}

// ---------------------------------------------------------------- device changes

void CMainWnd::StartDeviceMonitor() {
  monitor_ = std::make_unique<DeviceMonitor>();
  if (!monitor_->Open()) {
    monitor_.reset();  // the list is then filled only when the window is created
  } else {
    monitorNotifier_ = new QSocketNotifier(monitor_->Fd(), QSocketNotifier::Read, GetWidget());
    QObject::connect(monitorNotifier_, &QSocketNotifier::activated, GetWidget(), [this] {
      for (DeviceEvent event; (event = monitor_->Read()) != DeviceEvent::kNone;) {
        PostMessage(kWmDeviceChange, event == DeviceEvent::kArrival ? kDbtDeviceArrival : kDbtDeviceRemoveComplete);
      }
    });
  }
  loopWatch_ = new QTimer(GetWidget());
  QObject::connect(loopWatch_, &QTimer::timeout, GetWidget(), [this] { ReleaseDetachedLoops(); });
  loopWatch_->start(kLoopWatchMs);
}

void CMainWnd::ReleaseDetachedLoops() {
  // An engine keeps its loop device open, and the kernel finishes a detach only once the last holder
  // has closed it: without this the card image would never leave, as a pulled card does.
  if (jobRunning_) return;
  for (const auto& entry : entries_) {
    if (!entry->engine || !entry->partition || !LoopDetachRequested(*entry->partition)) continue;
    // A loop set up to clear itself from the start (mount -o loop) has not been asked to go.
    if (loopsClearingFromStart_.count(entry.get())) continue;
    entry->engine.reset();
  }
}

void CMainWnd::OnDeviceTimer(int id) {
  if (id != kArrivalTimer && id != kRemovalTimer) return;
  // Either timer ends both, so either refresh looks for both changes: a card pulled out while
  // another arrived must not keep its row, nor the new card wait for the next event.
  if (jobRunning_) removalPending_ = true;  // entries (and engines) a running job holds outlive it
  else FillDiskList(FillMode::kRemoval);
  FillDiskList(FillMode::kArrival);
  KillTimers(PartitionListBar);
}

template <class Fn>
int CMainWnd::RunJob(Fn&& run) {
  bool outer = !jobRunning_;
  jobRunning_ = true;
  int code = run();
  if (outer) {
    jobRunning_ = false;
    if (removalPending_) {
      removalPending_ = false;
      FillDiskList(FillMode::kRemoval);
    }
  }
  return code;
}

// ---------------------------------------------------------------- scan and search

void CMainWnd::StartScan() {
  int row = DiskList->GetCurSel();
  if (!partitionChosen_ || row < 0) {
    ShowMessageBox(kMessageBoxInformation, GetWidget(), Msg(*messages_, "MSG0505"));
    return;
  }
  fileTypePageFlag_ = GetCurrentPage() == kPageFileType;
  if (lastScanned_ && lastScanned_->engine) lastScanned_->engine.reset();
  std::vector<PartitionEntry*> entries = EntriesOfRow(row);
  if (entries.empty()) {
    ShowMessageBox(kMessageBoxInformation, GetWidget(), Msg(*messages_, "MSG0505"));
    return;
  }
  if (!MayReadEntries(entries)) return;
  lastScanned_ = entries.back();
  CScanProcessWnd scan;
  scan.SetEntries(entries);
  scanFailed_.clear();
  scan.SetFailedList(&scanFailed_);
  scanGone_.clear();
  scan.SetGoneList(&scanGone_);
  scan.SetDeepScan(deepScan_);
  scanRunning_ = true;
  int code = RunJob([&] { return scan.Run(GetWidget()); });
  scanRunning_ = false;
  if (code == kProgressFailed) {
    scanFailed_.clear();
    ShowMessageBox(kMessageBoxWarning, GetWidget(), Msg(*messages_, "MSG0504"));
  }
}

void CMainWnd::StartSearch() {
  bool anyEngine = false;
  for (const auto& entry : entries_) anyEngine = anyEngine || entry->engine != nullptr;
  if (!anyEngine) return;
  results_.ClearChecked();
  results_.SearchResults().clear();
  if (DiskList->GetCurSel() < 0 && DiskList->GetCount() > 0) DiskList->SelectItem(0);
  std::vector<PartitionEntry*> entries;
  for (PartitionEntry* entry : EntriesOfRow(DiskList->GetCurSel()))
    if (entry->engine) entries.push_back(entry);
  // The scanned entries whose row lost the selection meanwhile (a device refresh) are still searched.
  if (entries.empty() && lastScanned_ && lastScanned_->engine) entries.push_back(lastScanned_);
  CSearchProcessWnd search;
  search.SetEntries(entries);
  search.SetSearchText(results_.SearchPattern());
  search.SetResults(&results_.SearchResults());
  RunJob([&] { return search.Run(GetWidget()); });
}

// ---------------------------------------------------------------- recovery

void CMainWnd::StartRecovery() {
  if (results_.CheckedFiles().empty()) return;
  // A folder on a scanned card is refused, whatever path leads there: saving there could overwrite
  // the very files being recovered. The user is asked for another folder.
  for (;;) {
    QString folder = BrowseForFolder(GetWidget(), "Select location for recovery",
                                     destination_.empty() ? QString() : Utf8(destination_));
    if (folder.isEmpty()) return;
    if (folder.size() > 1 && (folder.endsWith('/') || folder.endsWith('\\'))) folder.chop(1);
    destination_ = folder.toStdString();
    const PartitionEntry* scannedCard = nullptr;
    for (const auto& entry : entries_) {
      if (!entry->engine) continue;
      // For a partition of an image file the root path is the image.
      const std::string& source = entry->partition ? entry->partition->rootPath : entry->imagePath;
      if (DestinationOnSource(source, destination_)) {
        scannedCard = entry.get();
        break;
      }
    }
    if (!scannedCard) break;
    ShowMessageBox(kMessageBoxWarning, GetWidget(),
                   FillArguments(Msg(*messages_, "MSG0805"), {Utf8(scannedCard->DisplayName())}));
  }
  std::vector<ResultRecord> records;
  records.reserve(results_.CheckedFiles().size());
  for (const auto& [key, record] : results_.CheckedFiles()) records.push_back(record);
  // Before anything is written: a folder that takes no file is refused, and one that is short of
  // room says so (the files that fit still come back if the user goes on).
  const DestinationCheck check = CheckDestination(destination_, records);
  const QString place = Utf8(destination_);
  if (check.state == DestinationState::kReadOnly) {
    ShowMessageBox(kMessageBoxError, GetWidget(), FillArgument(Msg(*messages_, "MSG1105"), place));
    return;
  }
  if (check.state == DestinationState::kRefused) {
    ShowMessageBox(kMessageBoxError, GetWidget(),
                   FillArguments(Msg(*messages_, "MSG1106"), {place, Utf8(ErrorMessage(check.status))}));
    return;
  }
  if (check.state == DestinationState::kShortOfRoom) {
    const QString text = FillArguments(Msg(*messages_, "MSG1107"),
                                       {Utf8(FormatSize(static_cast<int64_t>(check.needed))),
                                        Utf8(FormatSize(static_cast<int64_t>(check.available))), place});
    if (ShowMessageBox(kMessageBoxConfirm, GetWidget(), text) != kCloseOk) return;
  }
  CRecoverProcessWnd recover;
  recover.SetEngineLookup(EngineLookupFn());
  // The entries stay while a job runs (a removal waits for its end), so the worker may read them.
  recover.SetSourceCheck(SourceCheckFn());
  recover.SetRecords(std::move(records));
  recover.SetDestination(destination_);
  // A cancelled recovery's window closes at once; what came back before the cancel is said here.
  if (RunJob([&] { return recover.Run(GetWidget()); }) == kProgressCancelled)
    ShowMessageBox(kMessageBoxInformation, GetWidget(), recover.OutcomeText());
}

// ---------------------------------------------------------------- image files and disk images

void CMainWnd::LoadImageFile() {
  QString path = GetOpenFileName(GetWidget(), "Open Image File", kImageFileFilter);
  if (path.isEmpty()) return;
  if (PartitionEntry* entry = AddImageFile(path.toStdString())) DiskList->SelectItem(RowOfEntry(entry));
}

void CMainWnd::CreateDiskImage() {
  int row = DiskList->GetCurSel();
  if (!partitionChosen_ || row < 0) {
    ShowMessageBox(kMessageBoxInformation, GetWidget(), Msg(*messages_, "MSG0216"));
    return;
  }
  PartitionEntry* entry = EntryOfRow(row);
  bool group = DiskList->IsGroup(row);
  if (!group && (!entry || !entry->partition)) {
    ShowMessageBox(kMessageBoxInformation, GetWidget(), Msg(*messages_, "MSG0216"));
    return;
  }
  int32_t disk = group ? static_cast<int32_t>(DiskList->GetRowTag(row)) : entry->partition->diskNumber;
  if (group && DiskList->GetRowTag(row) == kImageGroupTag) {
    ShowMessageBox(kMessageBoxInformation, GetWidget(), Msg(*messages_, "MSG0216"));
    return;
  }
  QString proposal;
  uint64_t sourceSize = 0;
  std::string sourceNode;
  if (group) {
    proposal = QString("Physical Disk %1").arg(disk + 1);
    GetDiskLength(disk, &sourceSize);
    std::vector<PartitionEntry*> children = EntriesOfRow(row);
    if (!children.empty() && children.front()->partition) {
      // The whole disk's node: a partition node without its number.
      auto source = ResolveBlockSource(children.front()->partition->rootPath);
      if (source) sourceNode = "/dev/" + source->diskName;
    }
  } else {
    const PartitionRecord& r = *entry->partition;
    proposal = QString("%1 (%2, %3)").arg(Utf8(VolumeDisplayName(r)), Utf8(r.fileSystemName), Size(r.totalBytes));
    // The image holds the whole partition; a mounted volume's total (statvfs) can be smaller.
    sourceSize = std::max<uint64_t>(r.totalBytes, r.length * r.sectorSize);
    sourceNode = r.rootPath;
  }
  QString path;
  for (;;) {
    path = GetSaveFileName(GetWidget(), "Save Image File", "Image Files (*.img)", proposal + ".img", "img");
    if (path.isEmpty()) return;
    std::string folder = std::filesystem::path(path.toStdString()).parent_path().string();
    ScanSource source;
    source.path = sourceNode;
    source.isImage = false;
    QString fs = Utf8(GetFileSystemName(folder)).toUpper();
    uint64_t freeBytes = 0;
    const char* refusal = nullptr;
    if (!sourceNode.empty() && DestinationOnSource(source, folder)) refusal = "MSG0218";
    else if (fs.contains("FAT32") && sourceSize > kFat32Limit) refusal = "MSG0220";
    else if (fs.contains("FAT") && !fs.contains("FAT32") && sourceSize >= kFatLimit) refusal = "MSG0219";
    else if (GetVolumeFreeBytes(folder, &freeBytes) == 0 && freeBytes < sourceSize) refusal = "MSG0221";
    if (!refusal) break;
    ShowMessageBox(kMessageBoxInformation, GetWidget(), Msg(*messages_, refusal));
  }
  CCreateImageProcessWnd image;
  image.SetImagePath(path.toStdString());
  if (group) image.SetDriveNumber(disk);
  else image.SetPartitions({*entry->partition});
  int code = RunJob([&] { return image.Run(GetWidget()); });
  if (code != kProgressDone) {
    if (code == kProgressFailed) {
      QThread::msleep(100);
      ShowMessageBox(kMessageBoxInformation, GetWidget(), Msg(*messages_, "MSG0217"));
    }
    // What the stopped or failed copy wrote is not an image of the card and is never offered for a
    // scan. A part of it (a cancel, a destination that failed on the way) is the user's to keep under
    // a name that says it is partial; anything else goes.
    uint64_t part = image.PartialBytes();
    bool keep = part > 0 && part < image.SourceBytes() &&
                ShowMessageBox(kMessageBoxQuestion, GetWidget(),
                               FillArguments(Msg(*messages_, "MSG0307"),
                                             {Size(part), Size(image.SourceBytes()),
                                              FileNameOf(image.PartialImagePath())})) == kCloseOk;
    bool done = keep ? !image.KeepPartialImage().empty() : image.DiscardPartialImage();
    if (!done)
      ShowMessageBox(kMessageBoxWarning, GetWidget(), FillArgument(Msg(*messages_, "MSG0308"), path));
    return;
  }
  if (image.BadSectors() > 0) {
    // A failing card: the image is complete, but the sectors that stayed unreadable are zeros in it.
    const auto& first = image.BadRanges().front();
    QString where = QString::number(first.first);
    if (first.second > 1) where += "-" + QString::number(first.first + first.second - 1);
    ShowMessageBox(kMessageBoxWarning, GetWidget(),
                   FillArguments(Msg(*messages_, "MSG0222"),
                                 {QString::number(image.BadSectors()), QString::number(image.BadRanges().size()), where}));
  }
  if (ShowMessageBox(kMessageBoxQuestion, GetWidget(), Msg(*messages_, "MSG0214")) == kCloseOk) {
    EnterMode(0);
    DiskList->SelectItem(RowOfEntry(AddImageFile(path.toStdString())));
    if (TabFileType) TabFileType->setChecked(true);
  }
}

// ---------------------------------------------------------------- messages

bool CMainWnd::HandleMessage(int message, qintptr wParam, qintptr, qintptr* result) {
  switch (message) {
    case kMsgLanguageChanged:
      ApplyLanguage();
      *result = 1;
      return true;
    case kWmDeviceChange:
      if (wParam == kDbtDeviceArrival) SetTimer(PartitionListBar, kArrivalTimer, kDeviceRefreshMs);
      else if (wParam == kDbtDeviceRemoveComplete) SetTimer(PartitionListBar, kRemovalTimer, kDeviceRefreshMs);
      *result = 1;
      return true;
    case kWmScanEnded:
      StartSearch();
      // Part of a group could not be scanned: what the rest found is shown, and the note names the
      // partitions left out.
      if (!scanFailed_.empty()) {
        QStringList names;
        for (const std::string& name : std::exchange(scanFailed_, {})) names << Utf8(name);
        ShowMessageBox(kMessageBoxWarning, GetWidget(), FillArguments(Msg(*messages_, "MSG0710"), {names.join(", ")}));
      }
      // A card that stopped answering: its findings are shown, but its scan is not complete.
      if (!scanGone_.empty()) {
        QStringList names;
        for (const std::string& name : std::exchange(scanGone_, {})) names << Utf8(name);
        ShowMessageBox(kMessageBoxWarning, GetWidget(), FillArguments(Msg(*messages_, "MSG0711"), {names.join(", ")}));
      }
      *result = 1;
      return true;
    case kWmSearchEnded:
      results_.ShowResults();
      *result = 1;
      return true;
    default: return false;
  }
}

void CMainWnd::OnFinalMessage() {}

}  // namespace tallow
