// The wizard in a real X server (run under xvfb-run), clicked with xdotool: the window is open when a
// card image is attached as a loop device; its row appears after the device refresh, a click on it
// and on Scan scans it, the photos are checked and recovered byte for byte; detaching the loop
// device removes its row. A second card is detached while its scan runs: nothing crashes, the scan
// ends with its findings, and the row goes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "gui/gui_support.h"
#include "platform/app_folders.h"
#include "support/test_support.h"
#include "toolkit/controls.h"
#include "ui/file_dialogs.h"
#include "ui/main_wnd.h"
#include "ui/popup_wnd.h"
#include "ui/startup.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;
using test::SpinUntil;
using test::VisibleTopLevel;

// A real pointer click at a widget's centre (or at a point inside it).
void Click(QWidget* widget, QPoint at = {-1, -1}) {
  if (at.x() < 0) at = widget->rect().center();
  QPoint global = widget->mapToGlobal(at);
  std::string out;
  test::Run("xdotool mousemove --sync " + std::to_string(global.x()) + " " + std::to_string(global.y()) +
                " click 1",
            &out);
}

class WizardX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    if (!test::HaveTool("xdotool")) GTEST_SKIP() << "needs xdotool";
    if (!test::CanUseLoopDevices()) GTEST_SKIP() << "needs root and loop devices";
    std::string why;
    if (!card_.Make(dir_.Path(), &why)) GTEST_SKIP() << why;
    test::UsePrivateLanguageFolder();
    ASSERT_TRUE(RegisterPictureComponent(GetAppDirectory()));
    SetFileDialogHook([this](const FileDialogRequest& request) -> QString {
      return request.kind == FileDialogKind::kFolder ? QString::fromStdString(destination_) : QString();
    });
    SetMessageBoxHook([this](CMessageBox& box) {
      boxes_.push_back(box.GetText().toStdString());
      box.GetControl<QAbstractButton>("okbtn")->click();
    });
    main_.Init();
    main_.Show();
    ASSERT_TRUE(SpinUntil([&] { return main_.GetWidget()->isVisible() && main_.IsMonitoringDevices(); }, 5000));
    Click(main_.BtnStart);
    ASSERT_TRUE(SpinUntil([&] { return main_.GetCurrentPage() == kPageDisk; }, 5000));
  }
  void TearDown() override {
    SetFileDialogHook(nullptr);
    SetMessageBoxHook(nullptr);
  }

  int RowOf(const std::string& device, uint64_t bytes = 0) const {
    for (int row = 0; row < main_.DiskList->GetCount(); ++row)
      if (PartitionEntry* e = main_.EntryOfRow(row); e && e->partition && e->partition->rootPath == device &&
                                                      (bytes == 0 || e->partition->length * e->partition->sectorSize == bytes))
        return row;
    return -1;
  }
  // Attaches the card read-only and waits for its row; prints how long the row took.
  int AttachAndWaitForRow(std::unique_ptr<test::LoopDevice>& loop, const std::string& image) {
    loop = std::make_unique<test::LoopDevice>(image);
    if (!loop->Ok()) return -1;
    QElapsedTimer timer;
    timer.start();
    // The row of this card (a card of another size may have been in the slot before).
    uint64_t bytes = fs::file_size(image);
    if (!SpinUntil([&] { return RowOf(loop->Device(), bytes) >= 0; }, 30000)) return -1;
    std::printf("row of %s appeared %.1f s after the attach\n", loop->Device().c_str(), timer.elapsed() / 1000.0);
    return RowOf(loop->Device(), bytes);
  }
  void ClickRow(int row) {
    QTreeView* view = main_.DiskList->GetView();
    view->scrollTo(view->model()->index(row, 0));
    QRect rect = view->visualRect(view->model()->index(row, 1));
    Click(view->viewport(), rect.center());
  }
  bool WaitForRowGone(const std::string& device, const std::string& image) {
    QElapsedTimer timer;
    timer.start();
    bool gone = SpinUntil([&] { return RowOf(device) < 0 || test::LoopTakenByAnotherFile(device, image); }, 40000);
    std::printf("row of %s went %.1f s after the detach\n", device.c_str(), timer.elapsed() / 1000.0);
    return gone;
  }

  test::TempDir dir_;
  test::ScopedDataHome home_;
  test::WizardCard card_;
  std::string destination_;
  std::vector<std::string> boxes_;
  CMainWnd main_;
};

TEST_F(WizardX11Test, CardAttachedWhileOpenIsScannedRecoveredAndLeavesWhenDetached) {
  std::unique_ptr<test::LoopDevice> loop;
  int row = AttachAndWaitForRow(loop, card_.image);
  ASSERT_GE(row, 0) << "no row for the attached card";
  // Arrived while no scan ran: the last new row is selected (cards that other programs attach in
  // the same refresh come after it).
  EXPECT_GE(main_.DiskList->GetCurSel(), row);
  EXPECT_FALSE(main_.DiskList->IsGroup(row));
  EXPECT_TRUE(main_.DiskList->IsGroup(main_.DiskList->GetParentRow(row)));
  EXPECT_TRUE(main_.DiskList->GetCellText(row, 1).contains("FAT32"));

  ClickRow(row);
  EXPECT_TRUE(SpinUntil([&] { return main_.Labels[3]->text().contains("FAT32"); }, 5000));
  Click(main_.BtnScan);
  ASSERT_TRUE(SpinUntil([&] { return main_.GetCurrentPage() == kPageResults && main_.TypeTree->GetSelectedNode(); },
                        120000))
      << "no results page";
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();

  Click(main_.NodePhoto->GetCheckBox());
  ASSERT_TRUE(SpinUntil([&] { return main_.BtnRecover->isEnabled(); }, 5000));
  EXPECT_EQ(main_.NodePhoto->GetCheckState(), Qt::Checked);

  destination_ = dir_ / "recovered";
  fs::create_directories(destination_);
  // The recover window stays open until Finish is clicked.
  QTimer finisher;
  bool finished = false;
  QObject::connect(&finisher, &QTimer::timeout, [&] {
    QWidget* window = VisibleTopLevel("RecoverProcessWndWindow");
    auto* finish = window ? window->findChild<QAbstractButton*>("FinishBtn") : nullptr;
    if (finish && finish->isVisible() && !finished) {
      finished = true;
      Click(finish);
    }
  });
  finisher.start(100);
  Click(main_.BtnRecover);
  ASSERT_TRUE(SpinUntil([&] { return finished && !VisibleTopLevel("RecoverProcessWndWindow"); }, 60000));
  finisher.stop();
  std::string problems = test::CheckRecoveredCardFiles(dir_ / "recovered", card_.sources);
  // Only photos were checked: the sound must not be there, everything else must be.
  EXPECT_EQ(problems, "BIRDS.WAV is not back in audio; ");

  std::string device = loop->Device();
  std::string out;
  ASSERT_EQ(test::Run("losetup -d " + device, &out), 0) << out;
  EXPECT_TRUE(WaitForRowGone(device, card_.image));
}

TEST_F(WizardX11Test, DetachingDuringAScanEndsTheScanAndTheRow) {
  // A card of 1 GiB (the file system at its start, then unused space) keeps the scan busy for a while.
  std::string big = dir_ / "big.img";
  std::string out;
  ASSERT_EQ(test::Run("cp " + card_.image + " " + big + " && truncate -s 1G " + big, &out), 0) << out;
  std::unique_ptr<test::LoopDevice> loop;
  int row = AttachAndWaitForRow(loop, big);
  ASSERT_GE(row, 0);
  std::string device = loop->Device();
  // Detach as soon as the scan window shows.
  QTimer detacher;
  bool detached = false;
  QObject::connect(&detacher, &QTimer::timeout, [&] {
    if (!detached && VisibleTopLevel("ScanProcessWndWindow")) {
      detached = true;
      std::string out;
      test::Run("losetup -d " + device, &out);
    }
  });
  detacher.start(5);
  ClickRow(row);
  Click(main_.BtnScan);
  // The scan ends either way: with its findings (results page) or with the scan's warning.
  ASSERT_TRUE(SpinUntil([&] {
    return (main_.GetCurrentPage() == kPageResults && main_.TypeTree->GetSelectedNode()) || !boxes_.empty();
  }, 120000));
  detacher.stop();
  EXPECT_TRUE(detached);
  EXPECT_TRUE(WaitForRowGone(device, big));
  // The window goes on working: the results stay browsable.
  if (main_.GetCurrentPage() == kPageResults) {
    EXPECT_GT(main_.FileList->GetCount(), 0);
  }
}

}  // namespace
}  // namespace tallow

int main(int argc, char** argv) {
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
