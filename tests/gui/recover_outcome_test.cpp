// What the end of a recovery says, on real destinations: an ordinary folder, a tmpfs that fills up
// and one that is read-only; a cancel in the middle of a large file; and the wizard's check of the
// folder before anything is written.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <filesystem>

#include "gui/card_fixture.h"
#include "gui/gui_support.h"
#include "jobs/recover_job.h"
#include "platform/error_codes.h"
#include "support/test_support.h"
#include "toolkit/controls.h"
#include "ui/file_dialogs.h"
#include "ui/main_wnd.h"
#include "ui/recover_process_wnd.h"
#include "ui/scan_process_wnd.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;

QString Message(const char* id) {
  return QString::fromStdString(LookupText(GetSection(GetLanguageTable(), "Messages"), id));
}

// Every regular file below folder, hidden ones too (a temporary file left behind would show).
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) names.push_back(fs::relative(it->path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs a recover window over records into destination until Finish shows, and closes it.
struct FinishedWindow {
  QString headline;
  QString headlineStyle;
  QString barStyle;
  bool openShown = false;
  QString firstStatus;  // the detail list's first row (failures come first)
  RecoveryTally tally;
};

class RecoverOutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UsePrivateLanguageFolder();
    card_ = test::MakeCardImage(dir_, "card");
    if (card_.path.empty()) GTEST_SKIP() << "mkfs.fat, mtools, ImageMagick or ffmpeg missing";
    entries_.push_back(test::ImageEntry(card_.path, 1001));
    CScanProcessWnd scan;
    scan.SetEntries({entries_[0].get()});
    ASSERT_EQ(scan.Run(main_.GetWidget()), kProgressDone);
    entries_[0]->engine->Search("*.jpg|*.avi|*.wav|", records_);
    ASSERT_GE(records_.size(), 4u);
  }
  void TearDown() override { SetLanguageTo("English"); }
  void SetLanguageTo(const char* language) { SetCurrentLanguage(GetLanguageTable(), language); }

  FinishedWindow Recover(const std::string& destination) {
    CRecoverProcessWnd window;
    window.SetEngineLookup([this](const ResultRecord& r) { return FindEngineForRecord(entries_, r); });
    window.SetRecords(records_);
    window.SetDestination(destination);
    FinishedWindow seen;
    std::function<void()> whenFinished = [&] {
      if (window.GetControl("FinishBtn")->isHidden()) return test::Later(whenFinished, 5);
      auto* current = window.GetControl<QLabel>("current");
      seen.headline = current->text();
      seen.headlineStyle = current->styleSheet();
      seen.barStyle = window.GetControl<QProgressBar>("progress")->styleSheet();
      seen.openShown = !window.GetControl("OpenBtn")->isHidden();
      if (window.DetailList()->GetCount() > 0) seen.firstStatus = window.DetailList()->GetCellText(0, 1);
      window.GetControl<QAbstractButton>("FinishBtn")->click();
    };
    test::Later(whenFinished, 0);
    EXPECT_EQ(window.Run(main_.GetWidget()), kProgressDone);
    seen.tally = window.Tally();
    return seen;
  }
  uint64_t TotalBytes() const {
    uint64_t total = 0;
    for (const ResultRecord& r : records_) total += r.size;
    return total;
  }

  test::ScopedDataHome home_;
  test::TempDir dir_;
  test::MessageSink main_;
  test::CardImage card_;
  PartitionEntryList entries_;
  RecordVector records_;
};

// The headline and its colour for each end, in English and German; Open Folder only where
// something was written; a folder that filled up holds whole files only.
TEST_F(RecoverOutcomeTest, TheEndSaysWhatHappenedInItsHeadlineAndColour) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting small file systems needs root";
  const QString n = QString::number(records_.size());
  // Room for the largest file and a little more: the rest cannot all follow.
  uint64_t largest = 0;
  for (const ResultRecord& r : records_) largest = std::max(largest, r.size);
  const std::string fullOptions = "size=" + std::to_string((largest + 3 * 4096 + 4095) / 4096 * 4096 + 8192);
  ASSERT_LT(largest + 20000, TotalBytes()) << "the card's files are too alike in size for this test";

  struct Case {
    const char* name;
    const char* mount;  // tmpfs options, "ro" for a read-only one, nullptr for a plain folder
    const char* language;
    RecoveryEnd end;
    const char* color;
  };
  const Case cases[] = {
      {"plain", nullptr, "English", RecoveryEnd::kAllRecovered, "#1e8c3c"},
      {"full", "full", "English", RecoveryEnd::kSome, "#c06000"},
      {"locked", "ro", "English", RecoveryEnd::kNothing, "#ff0000"},
      {"gesperrt", "ro", "German", RecoveryEnd::kNothing, "#ff0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLanguageTo(c.language);
    const std::string folder = dir_ / c.name;
    std::unique_ptr<test::TmpfsMount> mount;
    if (c.mount) {
      mount = std::make_unique<test::TmpfsMount>(folder, std::string(c.mount) == "ro" ? "size=1m" : fullOptions);
      ASSERT_TRUE(mount->Ok());
      if (std::string(c.mount) == "ro") {
        ASSERT_TRUE(mount->MakeReadOnly());
      }
    }
    FinishedWindow seen = Recover(folder);
    const RecoveryTally& t = seen.tally;
    ASSERT_EQ(EndOf(t), c.end);
    EXPECT_TRUE(seen.headlineStyle.contains(c.color)) << seen.headlineStyle.toStdString();
    EXPECT_TRUE(seen.barStyle.contains(c.color)) << seen.barStyle.toStdString();
    EXPECT_EQ(seen.openShown, t.Written() != 0);
    switch (c.end) {
      case RecoveryEnd::kAllRecovered:
        EXPECT_EQ(seen.headline, FillArgument(Message("MSG1108"), n));
        EXPECT_EQ(seen.headline, n + " files recovered");
        break;
      case RecoveryEnd::kSome:
        EXPECT_GE(t.recovered, 1u);
        EXPECT_GE(t.failed, 1u);
        EXPECT_EQ(seen.headline, FillArguments(Message("MSG1110"), {QString::number(t.recovered), n,
                                                                      QString::number(t.failed)}));
        EXPECT_EQ(t.failedBy[static_cast<size_t>(FailureCause::kFolderFull)], t.failed);
        break;
      default:
        EXPECT_EQ(t.failedBy[static_cast<size_t>(FailureCause::kFolderReadOnly)], records_.size());
        EXPECT_EQ(seen.headline, FillArgument(Message("MSG1112"), Message("MSG1114")));
        EXPECT_EQ(seen.firstStatus, Message("MSG1125"));
        break;
    }
    if (c.end == RecoveryEnd::kSome) {
      EXPECT_EQ(seen.firstStatus, Message("MSG1124"));
    }
    if (std::string(c.language) == "German") {
      EXPECT_EQ(seen.headline, "Nichts wurde wiederhergestellt: der Ordner ist schreibgeschützt");
      EXPECT_TRUE(seen.firstStatus.startsWith("Der Ordner ist schreibgeschützt")) << seen.firstStatus.toStdString();
    } else if (c.end == RecoveryEnd::kNothing) {
      EXPECT_EQ(seen.headline, "Nothing was recovered: the folder is read-only");
    }
    // Whole files only, and no temporary file.
    std::vector<std::string> written = FilesBelow(folder);
    EXPECT_EQ(written.size(), t.recovered);
    for (const std::string& name : written) {
      EXPECT_EQ(name.find(".tallowmere-"), std::string::npos) << name;
      EXPECT_EQ(test::ReadFileBytes(folder + "/" + name), card_.files.at(fs::path(name).filename().string()))
          << name;
    }
  }
}

// A FAT card holding one large deleted video, scanned.
class LargeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy")) GTEST_SKIP() << "needs dosfstools and mtools";
    test::UsePrivateLanguageFolder();
    clip_ = test::RandomBytes(24 << 20, 11);
    test::WriteFileBytes(dir_ / "holiday.mp4", clip_);
    std::string image = dir_ / "card.img";
    ASSERT_EQ(test::Run("truncate -s 64M " + image + " && mkfs.fat -F 32 --invariant " + image +
                        " >/dev/null && mcopy -i " + image + " " + dir_ / "holiday.mp4" + " ::/ && mdel -i " + image +
                        " ::/holiday.mp4"),
              0);
    entries_.push_back(test::ImageEntry(image, 1001));
    CScanProcessWnd scan;
    scan.SetEntries({entries_[0].get()});
    ASSERT_EQ(scan.Run(main_.GetWidget()), kProgressDone);
    RecordVector found;
    entries_[0]->engine->Search("*.mp4|", found);
    ASSERT_FALSE(found.empty());
    record_ = found.front();
    ASSERT_EQ(record_.size, clip_.size());
  }

  test::ScopedDataHome home_;
  test::TempDir dir_;
  test::MessageSink main_;
  PartitionEntryList entries_;
  std::vector<uint8_t> clip_;
  ResultRecord record_;
};

// Cancelled in the middle of the file: nothing under its name, no temporary file, and the owner
// learns that nothing came back before the cancel.
TEST_F(LargeFileTest, ACancelInTheMiddleOfAFileLeavesNothingBehind) {
  test::TempDir dest;
  CRecoverProcessWnd window;
  window.SetEngineLookup([this](const ResultRecord& r) { return FindEngineForRecord(entries_, r); });
  window.SetRecords({record_});
  window.SetDestination(dest.Path());
  std::vector<QString> questions;
  int percentAtCancel = -1;
  // Cancel once the copy is under way, but far from done.
  std::function<void()> cancelMidFile = [&] {
    int percent = window.GetControl<QProgressBar>("progress")->value();
    if (percent < 1) return test::Later(cancelMidFile, 1);
    percentAtCancel = percent;
    test::ConfirmQuestionsLater(&questions, 50);
    window.GetControl<QAbstractButton>("CancelBtn")->click();
  };
  test::Later(cancelMidFile, 0);
  EXPECT_EQ(window.Run(main_.GetWidget()), kProgressCancelled);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_GT(percentAtCancel, 0);
  EXPECT_LT(percentAtCancel, 90) << "the file was nearly done: the cancel did not land in its middle";
  EXPECT_EQ(FilesBelow(dest.Path()), std::vector<std::string>{});
  EXPECT_EQ(window.Tally().Written(), 0u);
  EXPECT_EQ(window.OutcomeText(), FillArguments(Message("MSG1113"), {"0", "1"}));

  // The same file to its end: whole, under its name, and nothing else.
  test::TempDir again;
  RecordVector records{record_};
  RecoveryTally tally;
  tally.selected = 1;
  ASSERT_EQ(RecoverRecords(*entries_[0]->engine, records, again.Path(), [&](const RecoveredFile& f) { tally.Add(f); },
                           nullptr),
            0);
  EXPECT_EQ(FilesBelow(again.Path()), std::vector<std::string>{"video/!oliday.mp4"});
  EXPECT_EQ(test::ReadFileBytes(again / "video/!oliday.mp4"), clip_);
  EXPECT_EQ(RecoveryHeadline(tally), "1 file recovered");
}

// The wizard checks the folder before the recover window opens: a read-only one is refused, one
// short of room asks, and going on brings back the files that fit.
TEST(RecoveryFolderCheckTest, AReadOnlyOrFullFolderIsNamedBeforeAnythingIsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting small file systems needs root";
  test::TempDir dir;
  test::WizardCard card;
  std::string why;
  if (!card.Make(dir.Path(), &why)) GTEST_SKIP() << why;
  test::UsePrivateLanguageFolder();
  test::ScopedDataHome home;
  QString folder;
  SetFileDialogHook([&](const FileDialogRequest& request) -> QString {
    if (request.kind == FileDialogKind::kOpenFile) return QString::fromStdString(card.image);
    return folder;
  });
  std::vector<std::pair<int, QString>> boxes;
  int reply = kCloseOk;
  SetMessageBoxHook([&](CMessageBox& box) {
    boxes.emplace_back(box.GetKind(), box.GetText());
    box.GetControl<QAbstractButton>(reply == kCloseOk ? "okbtn" : "cancelbtn")->click();
  });
  struct Unhook {
    ~Unhook() {
      SetFileDialogHook(nullptr);
      SetMessageBoxHook(nullptr);
    }
  } unhook;
  CMainWnd main;
  main.Init();
  main.Show();
  QCoreApplication::processEvents();
  main.BtnStart->click();
  main.BtnLoadImage->click();
  main.BtnScan->click();
  ASSERT_TRUE(test::SpinUntil([&] { return main.GetCurrentPage() == kPageResults && main.TypeTree->GetSelectedNode(); },
                              120000));
  main.TypeTree->SetNodeChecked(main.NodePhoto, true);
  RecordVector checked;
  for (const auto& [key, record] : main.GetCheckedFiles()) checked.push_back(record);
  ASSERT_GE(checked.size(), 2u);
  uint64_t largest = 0;
  for (const ResultRecord& r : checked) largest = std::max(largest, r.size);
  boxes.clear();

  // Read-only: an error that names the folder; no window, nothing written.
  test::TmpfsMount locked(dir / "locked", "size=1m");
  ASSERT_TRUE(locked.Ok() && locked.MakeReadOnly());
  folder = QString::fromStdString(locked.Path());
  main.BtnRecover->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, kMessageBoxError);
  EXPECT_EQ(boxes[0].second, FillArgument(Message("MSG1105"), folder));
  EXPECT_FALSE(test::VisibleTopLevel("RecoverProcessWndWindow"));

  // Short of room: the question comes first; declined, nothing is written.
  test::TmpfsMount small(dir / "small", "size=" + std::to_string((largest + 8191) / 4096 * 4096 + 4096));
  ASSERT_TRUE(small.Ok());
  folder = QString::fromStdString(small.Path());
  boxes.clear();
  reply = kCloseCancel;
  main.BtnRecover->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, kMessageBoxConfirm);
  EXPECT_TRUE(boxes[0].second.startsWith(Message("MSG1107").section("%s", 0, 0))) << boxes[0].second.toStdString();
  EXPECT_TRUE(boxes[0].second.contains(folder)) << boxes[0].second.toStdString();
  EXPECT_EQ(FilesBelow(small.Path()), std::vector<std::string>{});

  // Going on: the files that fit come back whole, the window says how many.
  boxes.clear();
  reply = kCloseOk;
  QString headline;
  QTimer finisher;
  finisher.setInterval(20);
  QObject::connect(&finisher, &QTimer::timeout, [&] {
    QWidget* window = test::VisibleTopLevel("RecoverProcessWndWindow");
    auto* finish = window ? window->findChild<QAbstractButton*>("FinishBtn") : nullptr;
    if (!finish || !finish->isVisible()) return;
    headline = window->findChild<QLabel*>("current")->text();
    finish->click();
  });
  finisher.start();
  main.BtnRecover->click();
  finisher.stop();
  ASSERT_EQ(boxes.size(), 1u);
  std::vector<std::string> written = FilesBelow(small.Path());
  EXPECT_GE(written.size(), 1u);
  EXPECT_LT(written.size(), checked.size());
  for (const std::string& name : written) {
    bool whole = false;
    for (const auto& source : fs::directory_iterator(card.sources))
      whole = whole || test::ReadFileBytes(source.path().string()) == test::ReadFileBytes(small.Path() + "/" + name);
    EXPECT_TRUE(whole) << name;
  }
  EXPECT_EQ(headline, FillArguments(Message("MSG1110"), {QString::number(written.size()),
                                                          QString::number(checked.size()),
                                                          QString::number(checked.size() - written.size())}));
}

}  // namespace
}  // namespace tallow
