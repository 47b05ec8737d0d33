// The disk image window on a card attached as a loop device: a whole disk and one partition copied
// byte for byte, a copy that cannot be written, and a cancel.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPointer>

#include <filesystem>

#include "gui/card_fixture.h"
#include "gui/gui_support.h"
#include "jobs/scan_source.h"
#include "platform/error_codes.h"
#include "ui/create_image_wnd.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;

QString Message(const char* id) {
  return QString::fromStdString(LookupText(GetSection(GetLanguageTable(), "Messages"), id));
}

TEST(CreateImageWindowTest, CopiesADiskOrAPartitionAndReportsFailureAndCancel) {
  if (!test::CanUseLoopDevices()) GTEST_SKIP() << "no loop devices";
  test::UsePrivateLanguageFolder();
  test::TempDir dir;
  test::MessageSink main;
  test::CardImage card = test::MakeCardImage(dir, "card", 34);
  if (card.path.empty()) GTEST_SKIP() << "mkfs.fat, mtools, ImageMagick or ffmpeg missing";
  test::LoopDevice loop(card.path);
  ASSERT_TRUE(loop.Ok());
  ScanSource source;
  std::string error;
  ASSERT_TRUE(ResolveSource(loop.Device(), &source, &error)) << error;
  ASSERT_GE(source.diskNumber, 0);
  std::vector<uint8_t> whole = test::ReadFileBytes(card.path);

  struct Case {
    const char* name;
    bool partition;
    std::string image;
    int code;
  };
  const Case cases[] = {
      {"whole disk", false, dir / "disk.img", kProgressDone},
      {"one partition", true, dir / "part.img", kProgressDone},
      {"folder that does not exist", false, dir / "missing/disk.img", kProgressFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCreateImageProcessWnd window;
    window.SetImagePath(c.image);
    PartitionRecord partition;
    partition.diskNumber = source.diskNumber;
    partition.firstSector = 2048;
    partition.length = 4096;
    if (c.partition) window.SetPartitions({partition});
    else window.SetDriveNumber(source.diskNumber);
    EXPECT_EQ(window.Run(main.GetWidget()), c.code);
    EXPECT_EQ(GetControlText(window.GetControl("stage")), Message("MSG0302") + " " + QString::fromStdString(c.image));
    if (c.code != kProgressDone) {
      EXPECT_NE(window.CopyResult(), 0);
      continue;
    }
    EXPECT_EQ(window.CopyResult(), 0);
    uint64_t sectors = c.partition ? partition.length : whole.size() / 512;
    EXPECT_EQ(GetControlText(window.GetControl("percent")), Message("MSG0301") + " 100%");
    EXPECT_EQ(GetControlText(window.GetControl("sectors")),
              QString("%1 %2 / %2").arg(Message("MSG0303")).arg(sectors));
    QString time = GetControlText(window.GetControl("time"));  // an estimate only after five seconds
    EXPECT_TRUE(time == Message("MSG0304") || time.startsWith(Message("MSG0305"))) << time.toStdString();
    std::vector<uint8_t> expected = whole;
    if (c.partition)
      expected.assign(whole.begin() + 2048 * 512, whole.begin() + (2048 + 4096) * 512);
    EXPECT_TRUE(test::ReadFileBytes(c.image) == expected);
  }

  // Cancel: the copy waits behind the question and stops at its next report.
  std::vector<QString> questions;
  test::ConfirmQuestionsLater(&questions, 200);
  CCreateImageProcessWnd window;
  window.SetImagePath(dir / "cancelled.img");
  window.SetDriveNumber(source.diskNumber);
  test::Later([&] { window.GetControl<QAbstractButton>("cancelbtn")->click(); }, 0);
  EXPECT_EQ(window.Run(main.GetWidget()), kProgressCancelled);
  SetMessageBoxHook(nullptr);
  EXPECT_EQ(window.CopyResult(), kCancelled);
  EXPECT_EQ(questions, std::vector<QString>{Message("MSG0306")});
  EXPECT_LT(fs::file_size(dir / "cancelled.img"), whole.size()) << "the part copied so far stays";
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

// A failing card: the copy completes, and the window hands the unreadable sectors (zeros in the
// image) to the main window, which warns about them instead of reporting a clean copy.
TEST(CreateImageWindowTest, UnreadableSectorsAreReportedWithTheCompleteImage) {
  if (!test::CanUseFailingDevices()) GTEST_SKIP() << "needs root, loop devices, FUSE and python3-fuse";
  test::TempDir dir;
  test::MessageSink main;
  const std::string card = dir / "card.img";
  test::WriteFileBytes(card, test::RandomBytes(4 << 20, 7));
  test::FailingDevice device(card, {{1 << 20, 1024}});  // sectors 2048 and 2049
  ASSERT_TRUE(device.Ok());
  ScanSource source;
  std::string error;
  ASSERT_TRUE(ResolveSource(device.Device(), &source, &error)) << error;
  CCreateImageProcessWnd window;
  window.SetImagePath(dir / "copy.img");
  window.SetDriveNumber(source.diskNumber);
  EXPECT_EQ(window.Run(main.GetWidget()), kProgressDone);
  EXPECT_EQ(window.BadSectors(), 2u);
  ASSERT_EQ(window.BadRanges().size(), 1u);
  EXPECT_EQ(window.BadRanges()[0], (std::pair<uint64_t, uint64_t>{2048, 2}));
  std::vector<uint8_t> copy = test::ReadFileBytes(dir / "copy.img");
  std::vector<uint8_t> expected = test::ReadFileBytes(card);
  std::fill(expected.begin() + (1 << 20), expected.begin() + (1 << 20) + 1024, 0);
  EXPECT_TRUE(copy == expected);
}

}  // namespace
}  // namespace tallow

#include "disk/disk_image.h"
#include "toolkit/controls.h"
#include "ui/file_dialogs.h"
#include "ui/main_wnd.h"

namespace tallow {
namespace {

// The disk image flow from the main window when the copy does not complete: a card that gives
// nothing (the copy fails) and a copy the user stops. Neither is offered for a scan or joins the
// list, and neither leaves a file under the image's name; the stopped copy's part stays only when
// the user keeps it, and then under a name that says it is partial.
TEST(DiskImageFlowTest, AnIncompleteCopyIsNeverOfferedAsAnImage) {
  if (!test::CanUseFailingDevices() || !test::HaveTool("mkfs.fat"))
    GTEST_SKIP() << "needs root, loop devices, FUSE, python3-fuse and mkfs.fat";
  test::UsePrivateLanguageFolder();
  test::ScopedDataHome home;
  struct Case {
    const char* name;
    int sizeMiB;
    std::vector<std::pair<uint64_t, uint64_t>> bad;  // byte ranges the card does not give
    const char* stop;                                 // the answer to "keep the part?"; null: no cancel
  };
  const Case cases[] = {
      {"every sector unreadable: the copy fails", 1, {{0, 1 << 20}}, nullptr},
      {"stopped, the part kept", 16, {{8 << 20, 8 << 20}}, "okbtn"},
      {"stopped, the part deleted", 16, {{8 << 20, 8 << 20}}, "cancelbtn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::string out;
    const std::string card = dir / "card.img";
    ASSERT_EQ(test::Run("truncate -s " + std::to_string(c.sizeMiB) + "M " + card + " && mkfs.fat -n CARD " + card, &out),
              0)
        << out;
    std::vector<uint8_t> expected = test::ReadFileBytes(card);  // what a copy holds: bad ranges are zeros
    for (const auto& [first, length] : c.bad) std::fill(expected.begin() + first, expected.begin() + first + length, 0);
    test::FailingDevice device(card, c.bad);
    ASSERT_TRUE(device.Ok());
    const std::string image = dir / "copy.img";
    SetFileDialogHook([&](const FileDialogRequest& request) -> QString {
      return request.kind == FileDialogKind::kSaveFile ? QString::fromStdString(image) : QString();
    });
    std::vector<QString> boxes;
    SetMessageBoxHook([&](CMessageBox& box) {
      boxes.push_back(box.GetText());
      bool keepQuestion = box.GetText().startsWith(Message("MSG0307").section('%', 0, 0));
      box.GetControl<QAbstractButton>(keepQuestion && c.stop ? c.stop : "okbtn")->click();
    });

    CMainWnd main;
    main.Init();
    main.Show();
    QCoreApplication::processEvents();
    main.BtnCreateImageMode->click();
    int row = -1;
    for (int r = 0; r < main.DiskList->GetCount(); ++r)
      if (PartitionEntry* e = main.EntryOfRow(r); e && e->partition && e->partition->rootPath == device.Device()) row = r;
    ASSERT_GE(row, 0);
    main.DiskList->SelectItem(row);
    const size_t entriesBefore = main.Entries().size();
    // Stop the copy once it has copied a few pieces (it is slow on the unreadable half).
    int tries = 0;
    std::function<void()> stopSoon = [&] {
      QWidget* shown = test::VisibleTopLevel("CreateImageProcessWndWindow");
      auto* window = shown ? dynamic_cast<CProgressWnd*>(CWindowUI::FromWidget(shown)) : nullptr;
      if (window && window->ReportsSeen() >= 4) return window->GetControl<QAbstractButton>("cancelbtn")->click();
      if (++tries < 20000) test::Later(stopSoon, 1);
    };
    if (c.stop) test::Later(stopSoon, 1);
    main.BtnCreateImage->click();
    SetFileDialogHook(nullptr);
    SetMessageBoxHook(nullptr);

    TextSection& m = main.Messages();
    auto text = [&](const char* id) { return QString::fromStdString(LookupText(m, id)); };
    for (const QString& box : boxes)
      EXPECT_NE(box.toStdString(), LookupText(m, "MSG0214")) << "an incomplete copy is never offered";
    EXPECT_EQ(main.Entries().size(), entriesBefore);
    EXPECT_FALSE(fs::exists(image)) << "nothing stays under the image's name";
    if (!c.stop) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].toStdString(), LookupText(m, "MSG0217"));
      EXPECT_FALSE(fs::exists(image + ".partial"));
      continue;
    }
    ASSERT_EQ(boxes.size(), 2u) << boxes.back().toStdString();
    EXPECT_EQ(boxes[0].toStdString(), LookupText(m, "MSG0306"));
    EXPECT_TRUE(boxes[1].startsWith(text("MSG0307").section('%', 0, 0))) << boxes[1].toStdString();
    EXPECT_TRUE(boxes[1].contains("copy.img.partial")) << boxes[1].toStdString();
    EXPECT_EQ(fs::exists(image + ".partial"), std::string(c.stop) == "okbtn");
    if (!fs::exists(image + ".partial")) continue;
    std::vector<uint8_t> part = test::ReadFileBytes(image + ".partial");
    EXPECT_GE(part.size(), 4 * kImageCopyChunk);
    EXPECT_LT(part.size(), expected.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), expected.begin())) << "the part is the start of the card";
  }
}

}  // namespace
}  // namespace tallow
