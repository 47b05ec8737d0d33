// The wizard from end to end on the offscreen platform: the real main window opens a card image made
// by mkfs.fat and mtools, scans it through the scan and search windows, shows the type tree with its
// counts, takes checks on types and files, and recovers the checked files through the recover window
// into their category folders, byte for byte.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>

#include <filesystem>
#include <map>
#include <set>

#include "gui/gui_support.h"
#include "support/test_support.h"
#include "toolkit/controls.h"
#include "ui/file_dialogs.h"
#include "ui/main_wnd.h"
#include "ui/popup_wnd.h"
#include "ui/progress_wnd.h"
#include "ui/results_view.h"
#include "ui/startup.h"
#include "app/elevation.h"
#include "platform/app_folders.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace tallow {
namespace {

namespace fs = std::filesystem;

using test::SpinUntil;
using test::VisibleTopLevel;

// Presses FinishBtn of the recover window once the job has shown it.
class RecoverWindowCloser {
 public:
  RecoverWindowCloser() {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* window = VisibleTopLevel("RecoverProcessWndWindow");
      if (!window) return;
      auto* finish = window->findChild<QAbstractButton*>("FinishBtn");
      if (finish && finish->isVisible()) {
        finished_ = true;
        finish->click();
      }
    });
    timer_.start();
  }
  bool Finished() const { return finished_; }

 private:
  QTimer timer_;
  bool finished_ = false;
};

CTreeNodeUI* ChildWithTag(CTreeNodeUI* base, const QString& ext) {
  for (CTreeNodeUI* child : base->GetChildren())
    if (child->GetTag().toString() == ext) return child;
  return nullptr;
}

class WizardFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!card_.Make(dir_.Path(), &why)) GTEST_SKIP() << why;
    image_ = card_.image;
    sources_ = card_.sources;
    test::UsePrivateLanguageFolder();
    // Start-up loads the picture component; the preview pane needs it.
    ASSERT_TRUE(RegisterPictureComponent(GetAppDirectory()));
    SetFileDialogHook([this](const FileDialogRequest& request) -> QString {
      dialogs_.push_back(request.title);
      if (request.kind == FileDialogKind::kOpenFile) return QString::fromStdString(image_);
      if (request.kind == FileDialogKind::kFolder) return QString::fromStdString(destination_) + "/";
      return {};
    });
    SetMessageBoxHook([this](CMessageBox& box) {
      boxes_.push_back(box.GetText());
      box.GetControl<QAbstractButton>("okbtn")->click();
    });
    main_.Init();
    main_.Show();
    QCoreApplication::processEvents();  // "windowinit"
  }
  void TearDown() override {
    SetFileDialogHook(nullptr);
    SetMessageBoxHook(nullptr);
  }

  // Opens the card image from the disk page and scans it; true once the results page shows.
  bool OpenAndScan() {
    main_.BtnStart->click();
    main_.BtnLoadImage->click();
    main_.BtnScan->click();
    return SpinUntil([&] { return main_.GetCurrentPage() == kPageResults && main_.TypeTree->GetSelectedNode(); },
                     120000);
  }

  test::TempDir dir_;
  test::ScopedDataHome home_;
  test::WizardCard card_;
  std::string image_, sources_, destination_;
  std::vector<QString> dialogs_, boxes_;
  CMainWnd main_;
};

TEST_F(WizardFlowTest, ScansACardImageAndRecoversTheCheckedTypesByteForByte) {
  ASSERT_TRUE(OpenAndScan()) << "the results page did not show";
  EXPECT_TRUE(boxes_.empty()) << boxes_.front().toStdString();
  ASSERT_EQ(main_.Entries().size() >= 1, true);
  const PartitionEntry* image = main_.Entries().back().get();
  EXPECT_EQ(image->imagePath, fs::absolute(image_).string());
  EXPECT_GE(image->imageVolumeTag, 1001);
  ASSERT_NE(image->engine, nullptr);
  // The image sits under a group row of its own, captioned in the current language.
  auto imageGroupCaptions = [&] {
    std::vector<QString> captions;
    for (int r = 0; r < main_.DiskList->GetCount(); ++r)
      if (main_.DiskList->IsGroup(r) && main_.DiskList->GetCellText(r, 0).contains("image_files.png"))
        captions.push_back(main_.DiskList->GetCellText(r, 0));
    return captions;
  };
  ASSERT_EQ(imageGroupCaptions().size(), 1u);
  EXPECT_TRUE(imageGroupCaptions()[0].contains("}Image File{")) << imageGroupCaptions()[0].toStdString();

  // Counts in the tree agree with the search results, group by group.
  const RecordVector& results = main_.SearchResults();
  std::map<QString, int> perExtension;
  for (const ResultRecord& r : results) ++perExtension[NormalizeExtension(r.Name())];
  ASSERT_GE(perExtension["jpg"], 2);  // the two deleted photos
  ASSERT_GE(perExtension["png"], 1);
  ASSERT_GE(perExtension["wav"], 1);
  ASSERT_GE(perExtension["rm"], 1);
  CTreeNodeUI* jpg = ChildWithTag(main_.NodePhoto, "jpg");
  CTreeNodeUI* png = ChildWithTag(main_.NodePhoto, "png");
  ASSERT_TRUE(jpg && png);
  EXPECT_EQ(jpg->GetText(), QString("JPG/JPEG (%1)").arg(perExtension["jpg"]));
  EXPECT_EQ(png->GetText(), QString("PNG Images (%1)").arg(perExtension["png"]));
  int photos = 0;
  for (CTreeNodeUI* child : main_.NodePhoto->GetChildren()) photos += perExtension[child->GetTag().toString()];
  EXPECT_EQ(main_.NodePhoto->GetText(), QString("Photo (%1)").arg(photos));
  EXPECT_TRUE(main_.NodePhoto->isVisible());
  // RealMedia is a video type here, never an audio one.
  ASSERT_NE(ChildWithTag(main_.NodeVideo, "rm"), nullptr);
  EXPECT_EQ(ChildWithTag(main_.NodeVideo, "rm")->GetText(), QString("RM Video Files (%1)").arg(perExtension["rm"]));
  EXPECT_EQ(ChildWithTag(main_.NodeAudio, "rm"), nullptr);
  EXPECT_NE(ChildWithTag(main_.NodeAudio, "wav"), nullptr);

  // The first type is shown and its first file previewed: a picture in the pane.
  EXPECT_EQ(main_.TypeTree->GetSelectedNode(), jpg);
  EXPECT_EQ(main_.FileList->GetCount(), perExtension["jpg"]);
  EXPECT_EQ(main_.FileList->GetCurSel(), 0);
  EXPECT_TRUE(SpinUntil([&] { return main_.PreviewEdit->toPlainText().contains(QChar::ObjectReplacementCharacter); },
                        20000));
  EXPECT_FALSE(main_.BtnRecover->isEnabled());

  // Checks: the photo node takes every photo; one row off leaves the header and the node half-checked.
  main_.TypeTree->SetNodeChecked(main_.NodePhoto, true);
  EXPECT_EQ(main_.GetCheckedFiles().size(), static_cast<size_t>(photos));
  EXPECT_EQ(main_.ChkAllListSel->isChecked(), true);
  EXPECT_TRUE(main_.BtnRecover->isEnabled());
  main_.SendNotify(main_.FileList, kNotifyListCheckClick, 0, 0);
  EXPECT_EQ(main_.GetCheckedFiles().size(), static_cast<size_t>(photos - 1));
  EXPECT_EQ(static_cast<QCheckBox*>(main_.ChkAllListSel)->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(jpg->GetCheckState(), Qt::PartiallyChecked);
  EXPECT_EQ(main_.NodePhoto->GetCheckState(), Qt::PartiallyChecked);
  main_.SendNotify(main_.FileList, kNotifyListCheckClick, 0, 1);
  EXPECT_EQ(static_cast<QCheckBox*>(main_.ChkAllListSel)->checkState(), Qt::Checked);
  EXPECT_EQ(main_.NodePhoto->GetCheckState(), Qt::Checked);
  // The audio node by its box as a user clicks it.
  main_.NodeAudio->GetCheckBox()->click();
  size_t audio = 0;
  for (CTreeNodeUI* child : main_.NodeAudio->GetChildren()) audio += perExtension[child->GetTag().toString()];
  ASSERT_EQ(main_.GetCheckedFiles().size(), photos + audio);
  uint64_t bytes = 0;
  for (const auto& [key, record] : main_.GetCheckedFiles()) bytes += record.size;
  EXPECT_EQ(main_.SelectedFileInfo->text(), QString("Selected: %1 in %2 files")
                                                .arg(QString::fromStdString(FormatSize(static_cast<int64_t>(bytes))))
                                                .arg(photos + audio));

  // Recovery into a folder of its own.
  destination_ = dir_ / "recovered";
  fs::create_directories(destination_);
  RecoverWindowCloser closer;
  main_.BtnRecover->click();
  EXPECT_TRUE(closer.Finished());
  EXPECT_EQ(main_.GetRecoveryDestination(), destination_);  // without the trailing separator
  EXPECT_TRUE(boxes_.empty()) << boxes_.front().toStdString();

  // Every deleted photo and sound is back, byte for byte, in its category folder; nothing else there.
  EXPECT_EQ(test::CheckRecoveredCardFiles(destination_, sources_), "");
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(destination_)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, photos + audio);

  // A language switch re-captions the image's group row too.
  ASSERT_TRUE(SetCurrentLanguage(GetLanguageTable(), "German"));
  main_.ApplyLanguage();
  ASSERT_EQ(imageGroupCaptions().size(), 1u);
  EXPECT_TRUE(imageGroupCaptions()[0].contains("}Abbilddatei{")) << imageGroupCaptions()[0].toStdString();
  EXPECT_EQ(main_.NodePhoto->GetText(), QString("Fotos (%1)").arg(photos));  // the counts stay
  ASSERT_TRUE(SetCurrentLanguage(GetLanguageTable(), "English"));
  main_.ApplyLanguage();
}

TEST_F(WizardFlowTest, ScanWithoutAChoiceAsksForOneAndImagesGetTagsOfTheirOwn) {
  main_.BtnStart->click();
  main_.DiskList->SelectItem(-1);
  main_.BtnScan->click();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], QString::fromStdString(LookupText(main_.Messages(), "MSG0505")));

  // Two images: distinct tags, each record finds its own image's engine.
  fs::copy_file(image_, dir_ / "copy.img");
  PartitionEntry* first = main_.AddImageFile(image_);
  PartitionEntry* second = main_.AddImageFile(dir_ / "copy.img");
  EXPECT_NE(first->Identity(), second->Identity());
  EXPECT_EQ(first->Identity(), 1001);
  // Selecting an image row shows the image's path and size.
  main_.DiskList->SelectItem(main_.DiskList->GetCount() - 1);
  EXPECT_EQ(main_.Labels[1]->text(), "Image File: " + QString::fromStdString(fs::absolute(dir_ / "copy.img").string()));
  EXPECT_EQ(main_.Labels[2]->text(), "Image Size: 40.00 MB");
  EXPECT_TRUE(main_.Labels[3]->text().isEmpty());

  // The group row of the image files scans both images; the search covers both.
  int group = main_.DiskList->GetParentRow(main_.DiskList->GetCount() - 1);
  main_.DiskList->SelectItem(group);
  main_.BtnScan->click();
  ASSERT_TRUE(SpinUntil([&] { return main_.GetCurrentPage() == kPageResults && main_.TypeTree->GetSelectedNode(); },
                        120000));
  ASSERT_NE(first->engine, nullptr);
  ASSERT_NE(second->engine, nullptr);
  std::set<uint16_t> tags;
  for (const ResultRecord& r : main_.SearchResults()) {
    tags.insert(r.volumeTag);
    EXPECT_EQ(main_.FindEngineForRecord(r), r.volumeTag == first->Identity() ? first->engine.get() : second->engine.get());
  }
  EXPECT_EQ(tags, (std::set<uint16_t>{first->Identity(), second->Identity()}));
}

// An empty image file, or one cut off inside its first sector, is refused when it is opened, with a
// message that says which and what is wrong; nothing joins the disk list.
TEST_F(WizardFlowTest, AnEmptyOrCutOffImageIsRefusedWhenItIsOpened) {
  main_.BtnStart->click();
  test::WriteFileBytes(dir_ / "empty.img", {});
  test::WriteFileBytes(dir_ / "cut.img", std::vector<uint8_t>(100, 0xEB));
  TextSection& m = main_.Messages();
  struct Case {
    std::string file;
    QString message;
  };
  const Case cases[] = {
      {dir_ / "empty.img", FillArguments(QString::fromStdString(LookupText(m, "MSG0506")), {"empty.img"})},
      {dir_ / "cut.img", FillArguments(QString::fromStdString(LookupText(m, "MSG0507")),
                                        {"cut.img", QString::fromStdString(FormatSize(100))})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const size_t entries = main_.Entries().size();
    const int rows = main_.DiskList->GetCount(), selected = main_.DiskList->GetCurSel();
    image_ = c.file;
    boxes_.clear();
    main_.BtnLoadImage->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], c.message);
    EXPECT_EQ(main_.Entries().size(), entries);
    EXPECT_EQ(main_.DiskList->GetCount(), rows);
    EXPECT_EQ(main_.DiskList->GetCurSel(), selected);
    EXPECT_EQ(main_.AddImageFile(c.file), nullptr);
  }
  // The same words in German.
  ASSERT_TRUE(SetCurrentLanguage(GetLanguageTable(), "German"));
  main_.ApplyLanguage();
  boxes_.clear();
  image_ = dir_ / "empty.img";
  main_.BtnLoadImage->click();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(boxes_[0].startsWith("Die Abbilddatei empty.img ist leer")) << boxes_[0].toStdString();
  ASSERT_TRUE(SetCurrentLanguage(GetLanguageTable(), "English"));
  main_.ApplyLanguage();
}

// A group scan whose later entry cannot be opened any more: what the earlier one found is listed,
// and a warning names the one left out.
TEST_F(WizardFlowTest, AGroupScanShowsWhatWasFoundAndNamesTheEntryThatFailed) {
  main_.BtnStart->click();
  fs::copy_file(image_, dir_ / "gone.img");
  PartitionEntry* first = main_.AddImageFile(image_);
  PartitionEntry* gone = main_.AddImageFile(dir_ / "gone.img");
  ASSERT_TRUE(first && gone);
  fs::remove(dir_ / "gone.img");  // taken away after it was listed
  main_.DiskList->SelectItem(main_.RowOfEntry(gone));  // a volume row makes the choice
  main_.DiskList->SelectItem(main_.DiskList->GetParentRow(main_.RowOfEntry(gone)));
  main_.BtnScan->click();
  ASSERT_TRUE(SpinUntil([&] { return main_.GetCurrentPage() == kPageResults && main_.TypeTree->GetSelectedNode(); },
                        120000))
      << "the findings of the first image were not shown";
  EXPECT_NE(first->engine, nullptr);
  EXPECT_EQ(gone->engine, nullptr);
  ASSERT_FALSE(main_.SearchResults().empty());
  for (const ResultRecord& r : main_.SearchResults()) EXPECT_EQ(r.volumeTag, first->Identity());
  ASSERT_TRUE(SpinUntil([&] { return !boxes_.empty(); }, 5000));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], FillArguments(QString::fromStdString(LookupText(main_.Messages(), "MSG0710")), {"gone.img"}));
  EXPECT_TRUE(boxes_[0].contains("gone.img")) << boxes_[0].toStdString();
}

// A card taken out during the scan: the results page shows what was found, and a warning names the
// card and says the scan is not complete.
TEST_F(WizardFlowTest, ACardTakenOutDuringTheScanShowsItsFindingsAsAnInterruptedScan) {
  if (!test::CanUseFailingDevices()) GTEST_SKIP() << "needs root, FUSE and python3-fuse";
  const std::string flag = dir_ / "gone";
  // A larger card, so that the walk runs long enough to be interrupted.
  ASSERT_EQ(test::Run("truncate -s 256M " + image_), 0);
  test::FailingDevice device(image_, {}, flag);
  ASSERT_TRUE(device.Ok());
  main_.BtnStart->click();
  PartitionEntry* entry = main_.AddImageFile(device.File());
  ASSERT_NE(entry, nullptr);
  main_.DiskList->SelectItem(main_.RowOfEntry(entry));
  QTimer remover;
  QObject::connect(&remover, &QTimer::timeout, [&] {
    QWidget* window = VisibleTopLevel("ScanProcessWndWindow");
    auto* bar = window ? window->findChild<QProgressBar*>("progress") : nullptr;
    if (bar && bar->value() >= 30 && !fs::exists(flag)) test::WriteFileBytes(flag, {1});
  });
  remover.start(20);
  main_.BtnScan->click();
  ASSERT_TRUE(SpinUntil([&] { return main_.GetCurrentPage() == kPageResults && main_.TypeTree->GetSelectedNode(); },
                        120000));
  remover.stop();
  ASSERT_TRUE(fs::exists(flag)) << "the scan ended before the card went";
  EXPECT_FALSE(main_.SearchResults().empty());
  ASSERT_TRUE(SpinUntil([&] { return !boxes_.empty(); }, 5000));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], FillArguments(QString::fromStdString(LookupText(main_.Messages(), "MSG0711")), {"disk"}));
  entry->engine.reset();  // lets the FUSE file system go
}

TEST_F(WizardFlowTest, ACardTakenOutWhileAJobRunsKeepsItsRowUntilTheJobEnds) {
  if (!test::CanUseLoopDevices()) GTEST_SKIP() << "needs root and loop devices";
  ASSERT_TRUE(main_.IsMonitoringDevices());
  // A second card in the list, attached while the window is open.
  auto other = std::make_unique<test::LoopDevice>(image_);
  ASSERT_TRUE(other->Ok());
  std::string device = other->Device();
  auto rowOf = [&] {
    for (int r = 0; r < main_.DiskList->GetCount(); ++r)
      if (PartitionEntry* e = main_.EntryOfRow(r); e && e->partition && e->partition->rootPath == device) return r;
    return -1;
  };
  ASSERT_TRUE(SpinUntil([&] { return rowOf() >= 0; }, 30000));
  ASSERT_TRUE(OpenAndScan());
  main_.TypeTree->SetNodeChecked(main_.NodePhoto, true);
  destination_ = dir_ / "recovered";
  fs::create_directories(destination_);

  // While the recover window waits for Finish, the second card goes; its refresh comes and waits.
  bool rowDuringJob = false, finished = false;
  QTimer watcher;
  QElapsedTimer sinceDetach;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    QWidget* window = VisibleTopLevel("RecoverProcessWndWindow");
    auto* finish = window ? window->findChild<QAbstractButton*>("FinishBtn") : nullptr;
    if (!finish || !finish->isVisible() || finished) return;
    if (other) {
      other.reset();  // detaches
      sinceDetach.start();
      return;
    }
    if (sinceDetach.elapsed() < 8000) return;  // past the 5 s refresh
    rowDuringJob = rowOf() >= 0;
    finished = true;
    finish->click();
  });
  watcher.start(50);
  main_.BtnRecover->click();
  watcher.stop();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(rowDuringJob) << "the row went while the job ran";
  if (!test::LoopTakenByAnotherFile(device, image_)) {
    EXPECT_LT(rowOf(), 0) << "the row stayed after the job";
  }
}

TEST_F(WizardFlowTest, RecordsOfAContinuedScanFindTheEngineThatListedThem) {
  // The same image twice: the second entry's deep scan finds the first one's scan of the same file
  // in the history and (answered OK) continues it, so its store holds records written under the
  // first entry's tag. Each record must still lead to the engine whose search returned it.
  main_.BtnStart->click();
  PartitionEntry* first = main_.AddImageFile(image_);
  PartitionEntry* second = main_.AddImageFile(image_);
  main_.DiskList->SelectItem(main_.DiskList->GetCount() - 1);  // a partition row makes the choice
  main_.DiskList->SelectItem(main_.DiskList->GetParentRow(main_.DiskList->GetCount() - 1));
  main_.BtnScan->click();
  ASSERT_TRUE(SpinUntil([&] { return main_.GetCurrentPage() == kPageResults && main_.TypeTree->GetSelectedNode(); },
                        120000));
  ASSERT_TRUE(first->engine && second->engine);
  std::map<uint16_t, size_t> perTag;
  for (const ResultRecord& r : main_.SearchResults()) ++perTag[r.volumeTag];
  EXPECT_EQ(perTag.size(), 2u);
  EXPECT_GT(perTag[first->Identity()], 0u);
  EXPECT_GT(perTag[second->Identity()], 0u);
  // The second half of the results came from the second entry's engine.
  const RecordVector& results = main_.SearchResults();
  EXPECT_EQ(results.back().volumeTag, second->Identity());
  EXPECT_EQ(main_.FindEngineForRecord(results.back()), second->engine.get());
  EXPECT_EQ(main_.FindEngineForRecord(results.front()), first->engine.get());
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

// The disk image flow from the main window: the destination checks send the user back to the save
// dialog until a place fits, the copy equals the source, and the new image joins the list.
TEST(DiskImageFlowTest, DestinationChecksThenTheCopyJoinsTheList) {
  if (!test::CanUseLoopDevices() || !test::HaveTool("mkfs.ext4")) GTEST_SKIP() << "needs root, loop devices, mkfs.ext4";
  test::UsePrivateLanguageFolder();
  test::TempDir dir;
  test::ScopedDataHome home;
  std::string out;
  std::string card = dir / "card.img";
  ASSERT_EQ(test::Run("truncate -s 24M " + card + " && mkfs.ext4 -q -L CARD " + card, &out), 0) << out;
  test::LoopDevice loop(card);
  ASSERT_TRUE(loop.Ok());
  // A folder on the card itself, and a place that is too small.
  std::string onCard = dir / "on-card", small = dir / "small";
  fs::create_directories(onCard);
  fs::create_directories(small);
  ASSERT_EQ(test::Run("mount -o ro " + loop.Device() + " " + onCard + " && mount -t tmpfs -o size=1M tmpfs " + small, &out), 0)
      << out;
  struct Unmount {
    std::string a, b;
    ~Unmount() {
      std::string ignored;
      test::Run("umount " + a + "; umount " + b, &ignored);
    }
  } unmount{onCard, small};

  std::vector<QString> answers = {QString::fromStdString(onCard + "/copy.img"),
                                  QString::fromStdString(small + "/copy.img"),
                                  QString::fromStdString(dir / "copy.img")};
  std::vector<QString> proposals;
  SetFileDialogHook([&](const FileDialogRequest& request) -> QString {
    if (request.kind != FileDialogKind::kSaveFile || answers.empty()) return {};
    proposals.push_back(request.proposal);
    QString answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  });
  std::vector<QString> boxes;
  SetMessageBoxHook([&](CMessageBox& box) {
    boxes.push_back(box.GetText());
    box.GetControl<QAbstractButton>("okbtn")->click();
  });

  CMainWnd main;
  main.Init();
  main.Show();
  QCoreApplication::processEvents();
  main.BtnCreateImageMode->click();
  EXPECT_EQ(main.GetMode(), 1);
  EXPECT_TRUE(main.BtnScan->isHidden());
  EXPECT_FALSE(main.BtnCreateImage->isHidden());
  int row = -1;
  for (int r = 0; r < main.DiskList->GetCount(); ++r)
    if (PartitionEntry* e = main.EntryOfRow(r); e && e->partition && e->partition->rootPath == loop.Device()) row = r;
  ASSERT_GE(row, 0);
  main.DiskList->SelectItem(row);
  main.BtnCreateImage->click();
  SetFileDialogHook(nullptr);
  SetMessageBoxHook(nullptr);

  TextSection& m = main.Messages();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], QString::fromStdString(LookupText(m, "MSG0218")));
  EXPECT_EQ(boxes[1], QString::fromStdString(LookupText(m, "MSG0221")));
  EXPECT_EQ(boxes[2], QString::fromStdString(LookupText(m, "MSG0214")));
  ASSERT_EQ(proposals.size(), 3u);
  EXPECT_TRUE(proposals[0].startsWith(QString::fromStdString(loop.Name()) + " (CARD) (ext4, "))
      << proposals[0].toStdString();
  // The copy holds the device as it reads while mounted (ext4 keeps a changed block of its own in
  // the device's cache even when mounted read-only), so it is compared with a plain read of it.
  ASSERT_EQ(test::Run("dd if=" + loop.Device() + " of=" + (dir / "read.img") + " bs=1M status=none", &out), 0) << out;
  std::vector<uint8_t> copy = test::ReadFileBytes(dir / "copy.img");
  EXPECT_EQ(copy.size(), fs::file_size(card));
  EXPECT_TRUE(copy == test::ReadFileBytes(dir / "read.img"));
  EXPECT_FALSE(fs::exists(small + "/copy.img"));
  // Answered yes: back in recovery mode with the new image selected.
  EXPECT_EQ(main.GetMode(), 0);
  ASSERT_FALSE(main.Entries().empty());
  EXPECT_EQ(main.Entries().back()->imagePath, fs::absolute(dir / "copy.img").string());
  EXPECT_EQ(main.EntryOfRow(main.DiskList->GetCurSel()), main.Entries().back().get());
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

// Recovering onto the card that was scanned is refused, whatever path leads there, with a warning
// that names the card; the folder dialog comes back until a folder elsewhere is chosen.
TEST(RecoveryDestinationTest, AFolderOnTheScannedCardIsRefusedAndAnotherIsAskedFor) {
  if (!test::CanUseLoopDevices() || !test::HaveTool("mkfs.ext4") || !test::HaveTool("convert"))
    GTEST_SKIP() << "needs root, loop devices, mkfs.ext4 and convert";
  test::UsePrivateLanguageFolder();
  test::TempDir dir;
  test::ScopedDataHome home;
  std::string out;
  std::string card = dir / "card.img", content = dir / "content";
  fs::create_directories(content);
  ASSERT_EQ(test::Run("convert -size 320x240 gradient:skyblue-navy " + content + "/BEACH.JPG && truncate -s 16M " + card +
                          " && mkfs.ext4 -q -d " + content + " " + card,
                      &out),
            0)
      << out;
  test::LoopDevice loop(card);
  ASSERT_TRUE(loop.Ok());
  std::string mounted = dir / "mounted", bound = dir / "bound";
  fs::create_directories(mounted);
  fs::create_directories(bound);
  ASSERT_EQ(test::Run("mount -o ro " + loop.Device() + " " + mounted + " && mount --bind " + mounted + " " + bound, &out),
            0)
      << out;
  struct Unmount {
    std::string first, second;
    ~Unmount() {
      std::string ignored;
      test::Run("umount " + first + "; umount " + second, &ignored);
    }
  } unmount{bound, mounted};
  fs::create_directory_symlink(mounted + "/lost+found", dir / "link");

  std::vector<QString> answers;
  int dialogs = 0;
  SetFileDialogHook([&](const FileDialogRequest&) {
    ++dialogs;
    if (answers.empty()) return QString();
    QString answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  });
  std::vector<int> kinds;
  std::vector<QString> texts;
  SetMessageBoxHook([&](CMessageBox& box) {
    kinds.push_back(box.GetKind());
    texts.push_back(box.GetText());
    box.GetControl<QAbstractButton>("okbtn")->click();
  });
  CMainWnd main;
  main.Init();
  main.Show();
  QCoreApplication::processEvents();
  main.BtnStart->click();
  int row = -1;
  for (int r = 0; r < main.DiskList->GetCount(); ++r)
    if (PartitionEntry* e = main.EntryOfRow(r); e && e->partition && e->partition->rootPath == loop.Device()) row = r;
  ASSERT_GE(row, 0);
  main.DiskList->SelectItem(row);
  main.BtnScan->click();
  ASSERT_TRUE(
      SpinUntil([&] { return main.GetCurrentPage() == kPageResults && main.TypeTree->GetSelectedNode(); }, 120000));
  main.TypeTree->SetNodeChecked(main.NodePhoto, true);
  ASSERT_FALSE(main.GetCheckedFiles().empty());

  // The mount, a bind mount of it and a symbolic link into it: each refused; then the user gives up.
  answers = {QString::fromStdString(mounted + "/lost+found"), QString::fromStdString(bound + "/new"),
             QString::fromStdString(dir / "link")};
  main.BtnRecover->click();
  EXPECT_EQ(dialogs, 4);
  ASSERT_EQ(kinds, std::vector<int>(3, kMessageBoxWarning));
  const std::string cardName = main.EntryOfRow(row)->DisplayName();
  EXPECT_EQ(cardName.rfind(loop.Name(), 0), 0u) << cardName;
  const QString refusal = FillArguments(QString::fromStdString(LookupText(main.Messages(), "MSG0805")),
                                        {QString::fromStdString(cardName)});
  for (const QString& text : texts) EXPECT_EQ(text, refusal);
  EXPECT_TRUE(refusal.contains(QString::fromStdString(cardName))) << refusal.toStdString();
  EXPECT_FALSE(VisibleTopLevel("RecoverProcessWndWindow"));

  // Refused, then a folder elsewhere: the files are written there.
  std::string elsewhere = dir / "safe";
  fs::create_directories(elsewhere);
  answers = {QString::fromStdString(bound), QString::fromStdString(elsewhere)};
  kinds.clear();
  QTimer finisher;
  QObject::connect(&finisher, &QTimer::timeout, [&] {
    QWidget* window = VisibleTopLevel("RecoverProcessWndWindow");
    auto* finish = window ? window->findChild<QAbstractButton*>("FinishBtn") : nullptr;
    if (finish && finish->isVisible()) finish->click();
  });
  finisher.start(50);
  main.BtnRecover->click();
  finisher.stop();
  EXPECT_EQ(kinds, std::vector<int>{kMessageBoxWarning});
  EXPECT_EQ(main.GetRecoveryDestination(), elsewhere);
  EXPECT_TRUE(fs::exists(elsewhere + "/photo"));
  SetFileDialogHook(nullptr);
  SetMessageBoxHook(nullptr);
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

// A copy started again with administrator rights opens on the disk page with the chosen device.
TEST(StartupDiskTest, TheChosenDeviceOrImageIsSelectedOnTheDiskPage) {
  if (!test::CanUseLoopDevices() || !test::HaveTool("mkfs.ext4")) GTEST_SKIP() << "needs root, loop devices, mkfs.ext4";
  test::UsePrivateLanguageFolder();
  test::TempDir dir;
  test::ScopedDataHome home;
  std::string out, card = dir / "card.img";
  ASSERT_EQ(test::Run("truncate -s 8M " + card + " && mkfs.ext4 -q " + card, &out), 0) << out;
  test::LoopDevice loop(card);
  ASSERT_TRUE(loop.Ok());
  for (const std::string& disk : {loop.Device(), card}) {
    SetStartupChoices({disk});
    CMainWnd main;
    main.Init();
    main.Show();
    QCoreApplication::processEvents();  // "windowinit"
    EXPECT_EQ(main.GetCurrentPage(), kPageDisk) << disk;
    PartitionEntry* entry = main.EntryOfRow(main.DiskList->GetCurSel());
    ASSERT_NE(entry, nullptr) << disk;
    if (disk == card) EXPECT_EQ(entry->imagePath, fs::absolute(card).string());
    else EXPECT_EQ(entry->partition->rootPath, loop.Device());
  }
  SetStartupChoices({});
}

}  // namespace
}  // namespace tallow
