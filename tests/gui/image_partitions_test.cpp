// An image of a whole card with a partition table in the wizard: its partitions are listed under
// its row, each with a tag of its own, and a partition row is scanned and recovered like a card's
// partition. The image is made by sfdisk, mkfs.fat through a loop device (partx) and mtools.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QTimer>

#include <filesystem>
#include <set>

#include "gui/gui_support.h"
#include "support/test_support.h"
#include "toolkit/controls.h"
#include "ui/file_dialogs.h"
#include "ui/main_wnd.h"
#include "ui/popup_wnd.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;

TEST(ImagePartitionsTest, APartitionRowOfAnImageIsScannedAndItsDeletedPhotoRecoveredByteExact) {
  if (!test::CanUseLoopDevices() || !test::HaveTool("sfdisk") || !test::HaveTool("mkfs.fat") ||
      !test::HaveTool("mcopy") || !test::HaveTool("convert"))
    GTEST_SKIP() << "needs root, loop devices, sfdisk, mkfs.fat, mtools and ImageMagick";
  test::UsePrivateLanguageFolder();
  test::ScopedDataHome home;
  test::TempDir dir;
  const std::string card = dir / "card.img";
  ASSERT_EQ(test::Run("truncate -s 40M " + card +
                      " && printf 'label: dos\\nstart=2048, size=20480, type=c\\nstart=24576, size=16384, type=e\\n'"
                      " | sfdisk -q " + card),
            0);
  {
    test::LoopDevice writable(card, true, 0, false);
    ASSERT_TRUE(writable.Ok());
    ASSERT_EQ(test::Run("mkfs.fat -n ONE " + writable.Device() + "p1 >/dev/null && mkfs.fat -n TWO " +
                        writable.Device() + "p2 >/dev/null"),
              0);
  }
  const std::string p2 = card + "@@" + std::to_string(24576 * 512);
  ASSERT_EQ(test::Run("convert -size 200x150 gradient:red-blue -quality 90 " + dir / "holiday_photo.jpg" +
                      " && export MTOOLS_SKIP_CHECK=1; mcopy -i " + p2 + " " + dir / "holiday_photo.jpg" +
                      " ::/holiday_photo.jpg && mdel -i " + p2 + " ::/holiday_photo.jpg"),
            0);
  const auto photo = test::ReadFileBytes(dir / "holiday_photo.jpg");

  const std::string destination = dir / "recovered";
  fs::create_directories(destination);
  std::vector<QString> boxes;
  SetFileDialogHook([&](const FileDialogRequest& request) -> QString {
    if (request.kind == FileDialogKind::kOpenFile) return QString::fromStdString(card);
    if (request.kind == FileDialogKind::kFolder) return QString::fromStdString(destination) + "/";
    return {};
  });
  SetMessageBoxHook([&](CMessageBox& box) {
    boxes.push_back(box.GetText());
    box.GetControl<QAbstractButton>("okbtn")->click();
  });
  CMainWnd main;
  main.Init();
  main.Show();
  QCoreApplication::processEvents();
  main.BtnStart->click();
  main.BtnLoadImage->click();

  // The image row is selected; below it, in the image group, its two partitions and the gaps.
  const int imageRow = main.DiskList->GetCurSel();
  PartitionEntry* image = main.EntryOfRow(imageRow);
  ASSERT_TRUE(image && image->IsImage());
  const int group = main.DiskList->GetParentRow(imageRow);
  std::vector<PartitionEntry*> parts;
  for (int row : main.DiskList->GetChildRows(group))
    if (PartitionEntry* e = main.EntryOfRow(row); e && e->inImage) parts.push_back(e);
  std::vector<PartitionEntry*> volumes;
  for (PartitionEntry* e : parts)
    if (e->partition->partitionNumber != 0) volumes.push_back(e);
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[1]->DisplayName(), "card.img #2");
  EXPECT_EQ(volumes[1]->partition->firstSector, 24576u);
  EXPECT_EQ(volumes[1]->partition->fileSystemName, "FAT");
  // No two live entries share a tag: every record finds its own entry's engine.
  std::set<uint16_t> tags;
  for (const auto& e : main.Entries()) EXPECT_TRUE(tags.insert(e->Identity()).second) << e->Identity();

  // A partition row shows its volume and scans like a card's partition.
  main.DiskList->SelectItem(main.RowOfEntry(volumes[1]));
  EXPECT_EQ(main.Labels[1]->text(), "Volume: card.img #2");
  main.BtnScan->click();
  ASSERT_TRUE(test::SpinUntil(
      [&] { return main.GetCurrentPage() == kPageResults && main.TypeTree->GetSelectedNode(); }, 120000));
  ASSERT_NE(volumes[1]->engine, nullptr);
  EXPECT_EQ(image->engine, nullptr) << "only the chosen partition is scanned";
  for (const ResultRecord& r : main.SearchResults())
    EXPECT_EQ(main.FindEngineForRecord(r), volumes[1]->engine.get()) << r.Name();

  main.TypeTree->SetNodeChecked(main.NodePhoto, true);
  ASSERT_FALSE(main.GetCheckedFiles().empty());
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    QWidget* window = test::VisibleTopLevel("RecoverProcessWndWindow");
    auto* finish = window ? window->findChild<QAbstractButton*>("FinishBtn") : nullptr;
    if (finish && finish->isVisible()) finish->click();
  });
  closer.start(50);
  main.BtnRecover->click();
  closer.stop();
  EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
  EXPECT_EQ(test::ReadFileBytes(destination + "/photo/holiday_photo.jpg"), photo);
  SetFileDialogHook(nullptr);
  SetMessageBoxHook(nullptr);
}

}  // namespace
}  // namespace tallow
