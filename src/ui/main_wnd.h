// The main window "Merrowdale": title row, step tabs, banner, the four wizard pages and the bottom
// bar. It keeps the list of partition entries (one per listed volume, gap, whole disk or image file,
// each owning the engine its scan left), fills the disk list from the enumeration and refreshes it
// 5 seconds after a device arrives or leaves, hands the chosen entries to the scan and search
// windows, and shows the results page (CResultsView).
#pragma once

#include <QString>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/language_table.h"
#include "disk/disk_enumerator.h"
#include "jobs/partition_entry.h"
#include "jobs/recover_job.h"
#include "toolkit/toolkit.h"
#include "ui/results_view.h"

class QLabel;
class QAbstractButton;
class QSocketNotifier;
class QTimer;
class QStackedWidget;
class QTextEdit;

namespace tallow {

class CDiskListUI;
class CFileTreeUI;
class DeviceMonitor;
class CListUI;
class CTreeNodeUI;

inline constexpr const char* kMainWindowTitle = "Merrowdale";
inline constexpr int kMainWindowWidth = 1000;
inline constexpr int kMainWindowHeight = 650;

enum MainPage : int { kPageStart = 0, kPageDisk = 1, kPageFileType = 2, kPageResults = 3 };

// Window messages of the main window.
inline constexpr int kWmDeviceChange = 537;  // WM_DEVICECHANGE; wParam: kDbtDeviceArrival / kDbtDeviceRemoveComplete
inline constexpr int kDbtDeviceArrival = 0x8000;
inline constexpr int kDbtDeviceRemoveComplete = 0x8004;
inline constexpr int kWmScanEnded = kWmUser + 1;
inline constexpr int kWmSearchEnded = kWmUser + 2;
// Timers of PartitionListBar: refresh after an arrival (0) and after a removal (1).
inline constexpr int kArrivalTimer = 0;
inline constexpr int kRemovalTimer = 1;
inline constexpr int kDeviceRefreshMs = 5000;

enum class FillMode { kInitial, kArrival, kRemoval };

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

  // ---- entries and the disk list ----
  const PartitionEntryList& Entries() const { return entries_; }
  // The engine of the first entry whose identity is the record's volume tag, or null.
  IFileRecoveryParse* FindEngineForRecord(const ResultRecord& record) const;
  EngineLookup EngineLookupFn() const;
  // Whether the card or image of a record is gone (SourceGone of its entry's node or image file).
  RecordSourceGone SourceCheckFn() const;
  void FillDiskList(FillMode mode);
  // The entry a disk-list row stands for (null for group rows).
  PartitionEntry* EntryOfRow(int row) const;
  // The entries a row stands for: a partition row's own, a group row's partition rows' in row order.
  std::vector<PartitionEntry*> EntriesOfRow(int row) const;
  int FindGroupRow(int32_t diskNumber) const;
  // Selects the first row of a removable disk's partition, else row 1 (BtnStart).
  void SelectFirstSuitableRow();
  // Adds an image file to the disk list (its "ImageFile" group is made the first time); the
  // partitions of an image that holds a partition table follow its row, each scannable on its own.
  // An empty or cut-off file is refused with a message that says so (null, nothing added).
  PartitionEntry* AddImageFile(const std::string& path);
  // The row that stands for an entry, or -1.
  int RowOfEntry(const PartitionEntry* entry) const;
  bool IsJobRunning() const { return jobRunning_; }
  bool IsScanRunning() const { return scanRunning_; }
  // Whether the device monitor is listening.
  bool IsMonitoringDevices() const { return monitorNotifier_ != nullptr; }

  // ---- results ----
  CResultsView& Results() { return results_; }
  RecordVector& SearchResults() { return results_.SearchResults(); }
  const CheckedFilesMap& GetCheckedFiles() const { return results_.CheckedFiles(); }
  const std::string& GetRecoveryDestination() const { return destination_; }

  // The actions behind the buttons (tests call them as the buttons do).
  void StartScan();
  void StartSearch();
  void StartRecovery();
  void LoadImageFile();
  void CreateDiskImage();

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
  // Image files and disk images.
  QAbstractButton* BtnRecoverMode = nullptr;
  QAbstractButton* BtnCreateImageMode = nullptr;
  QAbstractButton* BtnLoadImage = nullptr;
  QAbstractButton* BtnCreateImage = nullptr;
  QAbstractButton* BtnAdvanceScan = nullptr;  // not in the program's skin
  QAbstractButton* BtnLikeIt = nullptr;       // not in the program's skin
  QLabel* TxtMainInfo = nullptr;
  QLabel* Labels[11] = {};  // Label1 .. Label10 (index 0 unused)

 private:
  void OnWindowInit();
  void OnClick(TNotifyUI& msg);
  void OnItemSelect(TNotifyUI& msg);
  void ApplyMainSection();
  void SetPageTexts();
  void UpdateMaxRestore();
  void StartDeviceMonitor();
  // The disk a restarted copy was given (GetStartupChoices): selected on the disk page.
  void OpenStartupDisk();
  // Entries whose device this process may not read: the restart with administrator rights is
  // offered (or the advice shown). False when the scan must not start here.
  bool MayReadEntries(const std::vector<PartitionEntry*>& entries);
  void OnDeviceTimer(int id);
  void AddPartition(const PartitionRecord& record, bool select);
  // The row of a partition entry under group: name, file system and size.
  int AddPartitionRow(int group, PartitionEntry* entry);
  // A disk's group row caption ("Removable Disk 2") in the current language.
  QString DiskCaption(int32_t diskNumber);
  QString ImageGroupCaption();
  int AddImageGroupRow();
  void RemoveGroup(int groupRow);
  void ShowDiskInfo(int row);
  void EnterMode(int mode);
  // A tag no live entry holds (volume tags find a record's engine).
  uint16_t UniquePartitionTag(uint16_t wanted) const;
  // Runs a modal job window; device refreshes that would delete entries wait until it returns.
  template <class Fn>
  int RunJob(Fn&& run);
  void ReleaseDetachedLoops();

  TextSection* messages_ = nullptr;
  int mode_ = 0;
  int deepScan_ = 1;

  PartitionEntryList entries_;
  DiskEnumerator enumerator_;
  std::vector<PartitionRecord> snapshot_;
  bool partitionChosen_ = false;
  bool fileTypePageFlag_ = false;
  bool scanRunning_ = false;
  bool jobRunning_ = false;
  bool removalPending_ = false;
  PartitionEntry* lastScanned_ = nullptr;
  // The names of the entries of the last scan that no engine could be made for: shown once the
  // others' findings are listed.
  std::vector<std::string> scanFailed_;
  // The same for the entries whose card stopped answering during the scan.
  std::vector<std::string> scanGone_;
  std::string destination_;
  uint16_t imageTagCounter_ = 1000;
  QString previewPath_;
  CResultsView results_;
  std::unique_ptr<DeviceMonitor> monitor_;
  QSocketNotifier* monitorNotifier_ = nullptr;
  QTimer* loopWatch_ = nullptr;
  std::set<const PartitionEntry*> loopsClearingFromStart_;
};

}  // namespace tallow
