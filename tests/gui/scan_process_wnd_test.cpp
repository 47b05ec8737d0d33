// The scan and search windows over the real engines, on card images made by the real tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QElapsedTimer>

#include <ctime>

#include "gui/card_fixture.h"
#include "gui/gui_support.h"
#include "platform/app_folders.h"
#include "signature/deep_recovery.h"
#include "ui/scan_process_wnd.h"
#include "ui/search_process_wnd.h"

namespace tallow {
namespace {

QString Label(CWindowUI& window, const char* name) { return GetControlText(window.GetControl(name)); }

QString Message(const char* id) {
  return QString::fromStdString(LookupText(GetSection(GetLanguageTable(), "Messages"), id));
}

class ScanWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { test::UsePrivateLanguageFolder(); }
  void TearDown() override { SetMessageBoxHook(nullptr); }
  test::ScopedDataHome home_;
  test::TempDir dir_;
  test::MessageSink main_;
};

TEST_F(ScanWindowTest, ProgressReportsBecomeTheLabels) {
  struct Case {
    const char* name;
    int percent, weight, secondsLeft;
    uint64_t done, total, found;
    int bar;
    QString time;
    bool figures;
  };
  const QString estimating = Message("MSG0705");
  const QString left = Message("MSG0708");
  const Case cases[] = {
      {"fast phase: no estimate before the walk", 50, 9, 30, 0, 0, 0, 4, estimating, false},
      {"walk without an estimate yet", 40, 90, -1, 100, 1000, 3, 36, estimating, true},
      {"walk with an estimate", 60, 90, 120, 600, 1000, 5, 54, left + " 2 Min 0 Sec", true},
      {"plain fast scan without figures", 30, 100, -1, 0, 0, 0, 30, "", false},
      {"final report", 100, 100, 0, 0, 0, 0, 100, left + " 0 Sec", false},
  };
  CScanProcessWnd window;
  window.Create(nullptr, kScanWndWidth, kScanWndHeight);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(CScanProcessWnd::OnScanProgress(&window, c.percent, c.weight, c.secondsLeft, c.done, c.total, c.found, 0), 0);
    test::Pump(60);  // the window redraws at most every 40 ms
    EXPECT_EQ(window.GetControl<QProgressBar>("progress")->value(), c.bar);
    EXPECT_EQ(Label(window, "percent"), QString("%1 %2%").arg(Message("MSG0704")).arg(c.bar));
    EXPECT_EQ(Label(window, "time"), c.time);
    EXPECT_EQ(window.GetControl("sectors")->isVisibleTo(window.GetWidget()), c.figures);
    EXPECT_EQ(window.GetControl("totalfile")->isVisibleTo(window.GetWidget()), c.figures);
    if (c.figures) {
      EXPECT_EQ(Label(window, "sectors"), QString("%1 %2 / %3").arg(Message("MSG0706")).arg(c.done).arg(c.total));
      EXPECT_EQ(Label(window, "totalfile"), QString("%1 %2").arg(Message("MSG0707")).arg(c.found));
    }
  }
}

TEST_F(ScanWindowTest, ScansTheEntriesInOneWindowAndLeavesTheirEngines) {
  test::CardImage card = test::MakeCardImage(dir_, "card");
  if (card.path.empty()) GTEST_SKIP() << "mkfs.fat, mtools, ImageMagick or ffmpeg missing";
  ASSERT_EQ(test::Run("cp " + card.path + " " + dir_ / "second.img"), 0);
  PartitionEntryList entries;
  entries.push_back(test::ImageEntry(card.path, 1001));
  entries.push_back(test::ImageEntry(dir_ / "second.img", 1002));

  EXPECT_TRUE(IsFirstUse());
  CScanProcessWnd scan;  // sends the one-time install notification and marks the first use
  EXPECT_FALSE(IsFirstUse());
  scan.SetEntries({entries[0].get(), entries[1].get()});
  scan.SetDeepScan(1);
  EXPECT_EQ(scan.Run(main_.GetWidget()), kProgressDone);
  EXPECT_TRUE(scan.IsFinished());
  EXPECT_EQ(Label(scan, "stage"), Message("MSG0703") + " second.img");
  EXPECT_EQ(Label(scan, "percent"), Message("MSG0704") + " 100%");
  EXPECT_GT(scan.ReportsSeen(), 2);
  test::Pump(10);
  EXPECT_EQ(main_.messages, std::vector<int>{kWmScanDone});
  ASSERT_TRUE(entries[0]->engine && entries[1]->engine);

  // The search appends the first entry's findings, then the second's, behind what the vector held.
  RecordVector results(1);
  CSearchProcessWnd search;
  search.SetEntries({entries[0].get(), entries[1].get()});
  search.SetSearchText("*.jpg|*.avi|");
  EXPECT_EQ(search.GetSearchText(), ".\\.jpg|.\\.avi|");
  search.SetResults(&results);
  EXPECT_EQ(search.Run(main_.GetWidget()), kProgressDone);
  test::Pump(10);
  EXPECT_EQ(main_.messages, (std::vector<int>{kWmScanDone, kWmSearchDone}));
  EXPECT_EQ(Label(search, "stage"), FillArgument(Message("MSG1203"), "second.img"));
  ASSERT_GT(results.size(), 1u);
  size_t firstOfSecond = 1;
  while (firstOfSecond < results.size() && results[firstOfSecond].volumeTag == 1001) ++firstOfSecond;
  for (size_t i = firstOfSecond; i < results.size(); ++i) EXPECT_EQ(results[i].volumeTag, 1002) << i;
  EXPECT_EQ(firstOfSecond - 1, results.size() - firstOfSecond) << "both copies find the same files";
  RecordVector first(results.begin() + 1, results.begin() + static_cast<long>(firstOfSecond));
  for (const char* name : {"photo_one.jpg", "photo_two.jpg", "photo_three.jpg", "broken_picture.jpg", "video_clip.avi"})
    EXPECT_NE(test::FindRecord(first, name), nullptr) << name;
  EXPECT_EQ(test::FindRecord(first, "notes.txt"), nullptr);

  // Records carry the tag of the entry whose engine returned them, whatever tag they were written with.
  entries[1]->imageVolumeTag = 1005;
  RecordVector restamped;
  CSearchProcessWnd third;
  third.SetEntries({entries[1].get()});
  third.SetSearchText("*.jpg|");
  third.SetResults(&restamped);
  EXPECT_EQ(third.Run(main_.GetWidget()), kProgressDone);
  ASSERT_FALSE(restamped.empty());
  for (const ResultRecord& r : restamped) EXPECT_EQ(r.volumeTag, 1005);

  // An entry that was never scanned ends the search there: nothing after it is searched.
  auto unscanned = test::ImageEntry(card.path, 1003);
  RecordVector more;
  CSearchProcessWnd again;
  again.SetEntries({unscanned.get(), entries[0].get()});
  again.SetSearchText("*.jpg|");
  again.SetResults(&more);
  EXPECT_EQ(again.Run(main_.GetWidget()), kProgressDone);
  EXPECT_TRUE(again.IsFinished());
  EXPECT_TRUE(more.empty());
}

TEST_F(ScanWindowTest, AnEntryWithoutAnEngineFailsTheScanWithTheVolumesName) {
  struct Case {
    const char* language;
    std::string mountPoint;
    QString stage;
  };
  const Case cases[] = {
      {"English", "/media/card", "Scanning drive sdx1 (CARD) ..."},
      {"English", "", "Scanning volume sdx1 (CARD) ..."},
      {"German", "/media/card", "Laufwerk sdx1 (CARD) wird durchsucht ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage.toStdString());
    ASSERT_TRUE(SetCurrentLanguage(GetLanguageTable(), c.language));
    PartitionEntry entry;
    PartitionRecord record;
    record.diskNumber = 999999;  // no such disk: the factory makes no engine
    record.volumeTag = 3;
    record.deviceName = "sdx1";
    record.volumeLabel = "CARD";
    record.mountPoint = c.mountPoint;
    record.length = 2048;
    entry.partition = record;
    CScanProcessWnd scan;
    scan.SetEntries({&entry});
    EXPECT_EQ(scan.Run(main_.GetWidget()), kProgressFailed);
    EXPECT_EQ(Label(scan, "stage"), c.stage);
    EXPECT_EQ(entry.engine, nullptr);
    EXPECT_EQ(scan.FailedEntries(), std::vector<std::string>{"sdx1 (CARD)"});
    test::Pump(10);
    EXPECT_TRUE(main_.messages.empty()) << "a failed scan posts nothing";
  }
  SetCurrentLanguage(GetLanguageTable(), "English");
}

// A group whose entries fail in places: the others are scanned, their findings are posted, and the
// failed ones are named in order. When every entry fails, nothing is posted.
TEST_F(ScanWindowTest, AnEntryWithoutAnEngineInAGroupLeavesTheOthersScanned) {
  test::CardImage card = test::MakeCardImage(dir_, "card");
  if (card.path.empty()) GTEST_SKIP() << "mkfs.fat, mtools, ImageMagick or ffmpeg missing";
  auto good = test::ImageEntry(card.path, 1001);
  auto missing = test::ImageEntry(dir_ / "missing.img", 1002);
  auto alsoMissing = test::ImageEntry(dir_ / "also-missing.img", 1003);
  {
    CScanProcessWnd scan;
    scan.SetEntries({good.get(), missing.get()});
    scan.SetDeepScan(0);
    EXPECT_EQ(scan.Run(main_.GetWidget()), kProgressDone);
    EXPECT_NE(good->engine, nullptr);
    EXPECT_EQ(missing->engine, nullptr);
    EXPECT_EQ(scan.FailedEntries(), std::vector<std::string>{"missing.img"});
    test::Pump(10);
    EXPECT_EQ(main_.messages, std::vector<int>{kWmScanDone});
  }
  main_.messages.clear();
  {
    // The list the owner hands in is filled instead of the window's own.
    std::vector<std::string> failed;
    CScanProcessWnd scan;
    scan.SetEntries({missing.get(), alsoMissing.get()});
    scan.SetFailedList(&failed);
    scan.SetDeepScan(0);
    EXPECT_EQ(scan.Run(main_.GetWidget()), kProgressFailed);
    EXPECT_EQ(failed, (std::vector<std::string>{"missing.img", "also-missing.img"}));
    test::Pump(10);
    EXPECT_TRUE(main_.messages.empty());
  }
}

// A card taken out during the deep scan: the window stops within seconds, posts what was found and
// names the card; the scan is kept as an interrupted one that the next scan can continue.
TEST_F(ScanWindowTest, ACardTakenOutStopsTheScanAndIsNamed) {
  if (!test::CanUseFailingDevices() || !test::HaveTool("mkfs.fat")) GTEST_SKIP() << "needs root, FUSE and python3-fuse";
  const std::string card = dir_ / "card.img", flag = dir_ / "gone";
  ASSERT_EQ(test::Run("truncate -s 256M " + card + " && mkfs.fat -F 32 " + card + " >/dev/null"), 0);
  test::FailingDevice device(card, {}, flag);
  ASSERT_TRUE(device.Ok());
  auto entry = test::ImageEntry(device.File(), 1001);
  auto after = test::ImageEntry(card, 1002);  // never reached: the scan stops at the card that went

  QElapsedTimer sinceRemoval;
  CScanProcessWnd scan;
  QTimer remover;
  QObject::connect(&remover, &QTimer::timeout, [&] {
    auto* bar = scan.GetWidget() ? scan.GetControl<QProgressBar>("progress") : nullptr;
    if (sinceRemoval.isValid() || !bar || bar->value() < 30) return;
    test::WriteFileBytes(flag, {1});
    sinceRemoval.start();
  });
  remover.start(20);
  scan.SetEntries({entry.get(), after.get()});
  scan.SetDeepScan(1);
  EXPECT_EQ(scan.Run(main_.GetWidget()), kProgressDone);
  remover.stop();
  ASSERT_TRUE(sinceRemoval.isValid()) << "the scan ended before the card went";
  EXPECT_LT(sinceRemoval.elapsed(), 10000);
  EXPECT_EQ(scan.GoneEntries(), std::vector<std::string>{"disk"});
  EXPECT_TRUE(scan.FailedEntries().empty());
  EXPECT_NE(Label(scan, "percent"), Message("MSG0704") + " 100%");
  ASSERT_NE(entry->engine, nullptr);
  EXPECT_EQ(after->engine, nullptr);
  IResumableScan* resumable = entry->engine->ResumableScan();
  ASSERT_NE(resumable, nullptr);
  EXPECT_LT(resumable->SectorsProcessed(), resumable->SectorsTotal());
  test::Pump(10);
  EXPECT_EQ(main_.messages, std::vector<int>{kWmScanDone});
  entry->engine.reset();

  // Back again: the next scan of the card finds the interrupted one and offers to continue it.
  ::unlink(flag.c_str());
  std::vector<QString> questions;
  SetMessageBoxHook([&](CMessageBox& box) {
    questions.push_back(box.GetText());
    box.GetControl<QAbstractButton>("okbtn")->click();
  });
  CScanProcessWnd again;
  again.SetEntries({entry.get()});
  again.SetDeepScan(1);
  EXPECT_EQ(again.Run(main_.GetWidget()), kProgressDone);
  EXPECT_TRUE(again.GoneEntries().empty());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], Message("MSG1206"));
  ASSERT_NE(entry->engine, nullptr);
  EXPECT_TRUE(entry->engine->ResumableScan()->Resumed());
}

// Cancel: the question pauses the scan; "No" lets it go on, "Yes" stops it with its findings kept
// and WM_USER+1 still posted. The next deep scan of the card asks whether to continue.
TEST_F(ScanWindowTest, CancelQuestionPausesTheScanAndTheNextScanOffersToContinue) {
  test::CardImage card = test::MakeCardImage(dir_, "big", 768);
  if (card.path.empty()) GTEST_SKIP() << "mkfs.fat, mtools, ImageMagick or ffmpeg missing";
  PartitionEntryList entries;
  entries.push_back(test::ImageEntry(card.path, 1001));

  CScanProcessWnd scan;
  std::vector<QString> questions;
  int reportsAtQuestion = -1, reportsAfterWait = -1;
  bool finishedDuringQuestion = true;
  SetMessageBoxHook([&](CMessageBox& box) {
    questions.push_back(box.GetText());
    QPointer<QWidget> widget(box.GetWidget());
    bool yes = questions.size() == 2;
    if (questions.size() == 1) reportsAtQuestion = scan.ReportsSeen();
    test::Later([&, widget, yes, &box = box] {
      if (!widget) return;
      if (!yes) {
        reportsAfterWait = scan.ReportsSeen();
        finishedDuringQuestion = scan.IsFinished();
      }
      box.GetControl<QAbstractButton>(yes ? "okbtn" : "cancelbtn")->click();
    }, 400);
  });
  // Ask at once; ask again once the scan has gone on after "No".
  std::function<void()> askAgain = [&] {
    if (scan.IsClosed()) return;
    if (scan.CancelQuestionsAsked() == 1 && scan.ReportsSeen() > reportsAfterWait + 5) {
      scan.GetControl<QAbstractButton>("cancelbtn")->click();
      return;
    }
    test::Later(askAgain, 1);
  };
  test::Later([&] {
    scan.GetWidget()->close();  // a close from the window manager asks as Cancel does
    askAgain();
  }, 20);
  scan.SetEntries({entries[0].get()});
  scan.SetDeepScan(1);
  EXPECT_EQ(scan.Run(main_.GetWidget()), kProgressDone);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0], Message("MSG0709"));
  EXPECT_EQ(reportsAfterWait, reportsAtQuestion) << "the worker waits while the question is open";
  EXPECT_FALSE(finishedDuringQuestion);
  EXPECT_TRUE(scan.IsCancelled());
  test::Pump(10);
  EXPECT_EQ(main_.messages, std::vector<int>{kWmScanDone});
  ASSERT_NE(entries[0]->engine, nullptr);
  RecordVector found;
  entries[0]->engine->Search("*.jpg|", found);
  EXPECT_NE(test::FindRecord(found, "photo_one.jpg"), nullptr) << "the fast phase's findings stay";

  // The next deep scan asks MSG1206 once, with the scan window hidden and the main window as owner.
  struct Answer {
    const char* button;
    bool resumed;
  };
  for (Answer answer : {Answer{"okbtn", true}, Answer{"cancelbtn", false}}) {
    SCOPED_TRACE(answer.button);
    CScanProcessWnd next;
    std::vector<QString> asked;
    bool scanWindowHidden = false;
    QWidget* boxOwner = nullptr;
    SetMessageBoxHook([&](CMessageBox& box) {
      asked.push_back(box.GetText());
      scanWindowHidden = !next.GetWidget()->isVisible();
      boxOwner = box.GetOwner();
      box.GetControl<QAbstractButton>(answer.button)->click();
    });
    // Stop the continued (or new) scan at its first report, so that the next round has one to continue.
    std::function<void()> stopSoon = [&] {
      if (next.IsClosed()) return;
      if (next.ReportsSeen() > 0 && !asked.empty()) {
        SetMessageBoxHook([](CMessageBox& box) { box.GetControl<QAbstractButton>("okbtn")->click(); });
        next.GetControl<QAbstractButton>("cancelbtn")->click();
        return;
      }
      test::Later(stopSoon, 1);
    };
    test::Later(stopSoon, 1);
    next.SetEntries({entries[0].get()});
    next.SetDeepScan(1);
    EXPECT_EQ(next.Run(main_.GetWidget()), kProgressDone);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], Message("MSG1206"));
    EXPECT_TRUE(scanWindowHidden);
    EXPECT_EQ(boxOwner, main_.GetWidget());
    auto* deep = dynamic_cast<CProfessionalRecovery*>(entries[0]->engine.get());
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->Resumed(), answer.resumed);
  }
}

// A card whose deep scan ran to its end, scanned again: the question says when it was scanned and
// offers its results (Yes: reopened, nothing walked again) or a new scan (No), never "not finished".
TEST_F(ScanWindowTest, AFinishedScanScannedAgainOffersItsResultsOrANewScan) {
  test::CardImage card = test::MakeCardImage(dir_, "card", 34);
  if (card.path.empty()) GTEST_SKIP() << "mkfs.fat, mtools, ImageMagick or ffmpeg missing";
  PartitionEntryList entries;
  entries.push_back(test::ImageEntry(card.path, 1001));
  std::vector<QString> asked;
  SetMessageBoxHook([&](CMessageBox& box) {
    asked.push_back(box.GetText());
    box.GetControl<QAbstractButton>("okbtn")->click();
  });
  const int64_t before = time(nullptr);
  {
    CScanProcessWnd first;
    first.SetEntries({entries[0].get()});
    first.SetDeepScan(1);
    ASSERT_EQ(first.Run(main_.GetWidget()), kProgressDone);
  }
  ASSERT_TRUE(asked.empty()) << asked.front().toStdString();
  // The question names the time the scan ended, some time between before and now.
  auto namesTheScanTime = [&](const QString& text) {
    for (int64_t t = before; t <= time(nullptr) + 60; t += 30)
      if (text == FillArgument(Message("MSG1210"), ScanDateText(t))) return true;
    return false;
  };

  struct Answer {
    const char* button;
    bool reopened;
  };
  for (Answer answer : {Answer{"okbtn", true}, Answer{"cancelbtn", false}}) {
    SCOPED_TRACE(answer.button);
    asked.clear();
    SetMessageBoxHook([&](CMessageBox& box) {
      asked.push_back(box.GetText());
      box.GetControl<QAbstractButton>(answer.button)->click();
    });
    CScanProcessWnd again;
    again.SetEntries({entries[0].get()});
    again.SetDeepScan(1);
    EXPECT_EQ(again.Run(main_.GetWidget()), kProgressDone);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0], Message("MSG1206"));
    EXPECT_TRUE(namesTheScanTime(asked[0])) << asked[0].toStdString();
    auto* deep = dynamic_cast<CProfessionalRecovery*>(entries[0]->engine.get());
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->Reopened(), answer.reopened);
    RecordVector found;
    entries[0]->engine->Search("*.jpg|", found);
    EXPECT_NE(test::FindRecord(found, "photo_one.jpg"), nullptr) << "either way the card's files are there";
  }
}

TEST(SearchTextTest, ConversionKeepsTheExtensionListsWorking) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"*.jpg|", ".\\.jpg|"},
      {"*.jpg|*.png|", ".\\.jpg|.\\.png|"},
      {"a\\*b", "a\\b"},  // a "*" right after a backslash is dropped
      {"^$+?{}[]", "\\^\\$\\+\\?\\{\\}\\[\\]"},
      {"mp3|(x)", "mp3|(x)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertSearchText(c.in), c.out) << c.in;
}

TEST(FillArgumentsTest, LanguageFormatsTakeTheirArgumentsInOrder) {
  struct Case {
    const char* format;
    QStringList arguments;
    const char* out;
  };
  const Case cases[] = {
      {"Scanning drive %s ...", {"sdb1 (CARD)"}, "Scanning drive sdb1 (CARD) ..."},
      {"Scanning drive %c: ...", {"sdb1"}, "Scanning drive sdb1: ..."},
      {"Files: %d of %d (recovered %d, failed %d)", {"3", "4", "2", "1"}, "Files: 3 of 4 (recovered 2, failed 1)"},
      {"100%% %s", {"x"}, "100% x"},
      {"no place", {"x"}, "no place x"},
      {"%s %s", {"one"}, "one %s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FillArguments(c.format, c.arguments), c.out) << c.format;
}

}  // namespace
}  // namespace tallow
