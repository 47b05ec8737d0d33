// The disk image window on a card attached as a loop device: a whole disk and one partition copied
// byte for byte, a copy that cannot be written, and a cancel.
#include <gtest/gtest.h>

#include <QAbstractButton>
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
