// The recover window over the real engines: files into their category folders byte for byte, the
// detail list with failures first in red, Finish in place of Cancel, Details, Open, and a cancel.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <filesystem>

#include "gui/card_fixture.h"
#include "gui/gui_support.h"
#include "support/test_support.h"
#include "jobs/recover_job.h"
#include "platform/error_codes.h"
#include "support/card_builders.h"
#include "toolkit/controls.h"
#include "ui/recover_process_wnd.h"
#include "ui/scan_process_wnd.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;

// Looks the id up in the Messages section of the current language table, so the expected texts
// follow the language the window itself uses.
QString Message(const char* id) {
  return QString::fromStdString(LookupText(GetSection(GetLanguageTable(), "Messages"), id));
}

// Two image entries over identical cards, both scanned together, with every record of each
// collected into found_ under the entry's identity; Record and Prepare draw on this state.
class RecoverWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UsePrivateLanguageFolder();
    card_ = test::MakeCardImage(dir_, "card");
    if (card_.path.empty()) GTEST_SKIP() << "mkfs.fat, mtools, ImageMagick or ffmpeg missing";
    // The byte-identical copy gives a second volume holding the same names, so recovering
    // photo_one.jpg from both makes a name clash in one destination folder.
    ASSERT_EQ(test::Run("cp " + card_.path + " " + dir_ / "copy.img"), 0);
    entries_.push_back(test::ImageEntry(card_.path, 1001));
    // Record looks records up by these tags in found_, so they must match what Identity() returns
    // for each entry.
    entries_.push_back(test::ImageEntry(dir_ / "copy.img", 1002));
    CScanProcessWnd scan;
    scan.SetEntries({entries_[0].get(), entries_[1].get()});
    ASSERT_EQ(scan.Run(main_.GetWidget()), kProgressDone);
    TypeSelection all;
    // The "all" selection makes CollectRecords gather every file type, so any card file can be
    // picked by name.
    ASSERT_TRUE(TypeSelection::Parse("all", &all, nullptr));
    for (auto& entry : entries_) ASSERT_EQ(CollectRecords(*entry->engine, all, found_[entry->Identity()]), 0);
  }
  // The hooks capture references to a test's locals, so they are cleared here before those locals
  // go out of scope.
  void TearDown() override {
    SetMessageBoxHook(nullptr);
    CRecoverProcessWnd::SetOpenFolderHook(nullptr);
  }
  // Throws instead of returning null so a missing card file fails the test at once; callers that
  // change a record work on a copy.
  const ResultRecord& Record(uint16_t tag, const std::string& name) {
    const ResultRecord* r = test::FindRecord(found_[tag], name);
    if (!r) throw std::runtime_error("no record " + name);
    return *r;
  }
  // The engine lookup finds each record's engine through its volume tag, so a record whose tag no
  // entry carries gets no engine.
  void Prepare(CRecoverProcessWnd& window, std::vector<ResultRecord> records) {
    window.SetEngineLookup([this](const ResultRecord& r) { return FindEngineForRecord(entries_, r); });
    window.SetRecords(std::move(records));
    window.SetDestination(dest_.Path());
  }
  // at() throws if the original name is not one of the card's files, and a missing output file
  // counts as a mismatch.
  bool SameBytes(const std::string& path, const std::string& original) {
    return fs::exists(path) && test::ReadFileBytes(path) == card_.files.at(original);
  }

  test::ScopedDataHome home_;
  test::TempDir dir_;
  test::TempDir dest_;
  test::MessageSink main_;
  test::CardImage card_;
  PartitionEntryList entries_;
  std::map<uint16_t, RecordVector> found_;
};

TEST_F(RecoverWindowTest, RecoversIntoCategoryFoldersAndListsFailuresFirstInRed) {
  ResultRecord stray = Record(1001, "photo_two.jpg");
  stray.volumeTag = 4242;  // no entry holds it: its engine is missing
  std::vector<ResultRecord> records = {Record(1001, "photo_one.jpg"), Record(1002, "photo_one.jpg"),
                                       Record(1001, "video_clip.avi"), stray,
                                       Record(1001, "meeting_notes.txt"), Record(1001, "README_FIRST"),
                                       Record(1001, "broken_picture.jpg")};
  // Records each folder that Open hands to the hook.
  std::vector<QString> opened;
  CRecoverProcessWnd::SetOpenFolderHook([&](const QString& folder) { opened.push_back(folder); });
  // Counts message boxes and answers each with OK so nothing blocks; a finished window is expected
  // to show none.
  int boxes = 0;
  SetMessageBoxHook([&](CMessageBox& box) {
    ++boxes;
    box.GetControl<QAbstractButton>("okbtn")->click();
  });
  CRecoverProcessWnd window;
  Prepare(window, records);
  QSize small, large, back;
  bool cancelHiddenAtFinish = false;
  // Polls every 5 ms until Finish is shown, then measures the Details toggle and closes the
  // window.
  std::function<void()> whenFinished = [&] {
    QWidget* finish = window.GetControl("FinishBtn");
    if (finish->isHidden()) return test::Later(whenFinished, 5);
    // At the end, Finish takes the place of Cancel rather than appearing beside it.
    cancelHiddenAtFinish = window.GetControl("CancelBtn")->isHidden();
    // Details grow the window by 150 x 300 and shrink it back to the skin's size.
    small = window.GetWidget()->size();
    window.GetControl<QAbstractButton>("DetailBtn")->click();
    large = window.GetWidget()->size();
    EXPECT_FALSE(window.DetailList()->isHidden());
    window.GetControl<QAbstractButton>("DetailBtn")->click();
    back = window.GetWidget()->size();
    EXPECT_TRUE(window.DetailList()->isHidden());
    window.GetControl<QAbstractButton>("closebtn")->click();  // finished: closes without a question
  };
  // Open is clicked at once, while files are still being written, and only then does polling for
  // the end begin.
  test::Later([&] {
    window.GetControl<QAbstractButton>("OpenBtn")->click();  // works while the job runs
    whenFinished();
  }, 0);
  EXPECT_EQ(window.Run(main_.GetWidget()), kProgressDone);
  EXPECT_EQ(boxes, 0);
  EXPECT_TRUE(cancelHiddenAtFinish);
  // For example, a window of 400 x 200 measures 550 x 500 with Details open and 400 x 200 again
  // once they are closed.
  EXPECT_EQ(large - small, QSize(150, 300));
  EXPECT_EQ(back, small);
  EXPECT_EQ(opened, std::vector<QString>{QString::fromStdString(dest_.Path())});

  // Every file in its category folder, byte for byte; the second photo_one.jpg beside the first.
  EXPECT_TRUE(SameBytes(dest_ / "photo/photo_one.jpg", "photo_one.jpg"));
  // The copy's photo_one.jpg has the same bytes, so it is compared against the same original but
  // lands under the (1) name.
  EXPECT_TRUE(SameBytes(dest_ / "photo/photo_one(1).jpg", "photo_one.jpg"));
  EXPECT_TRUE(SameBytes(dest_ / "photo/broken_picture.jpg", "broken_picture.jpg"));
  EXPECT_TRUE(SameBytes(dest_ / "video/video_clip.avi", "video_clip.avi"));
  EXPECT_TRUE(SameBytes(dest_ / "document/meeting_notes.txt", "meeting_notes.txt"));
  EXPECT_TRUE(SameBytes(dest_ / "others/README_FIRST", "README_FIRST")) << "no extension: others, as the CLI";
  EXPECT_FALSE(fs::exists(dest_ / "photo/photo_two.jpg"));

  // Done counts the failure too: 7 records in all, 7 done, of which 6 were recovered and 1 failed,
  // which gives the four numbers in MSG1102.
  EXPECT_EQ(window.FilesInAll(), 7);
  EXPECT_EQ(window.FilesDone(), 7);
  EXPECT_EQ(window.FilesFailed(), 1);
  EXPECT_EQ(GetControlText(window.GetControl("recovered")),
            FillArguments(Message("MSG1102"), {"7", "7", "6", "1"}));
  CListUI* list = window.DetailList();
  ASSERT_EQ(list->GetCount(), 7);
  // The stray's row leads the list and shows the path it would have had, although nothing was
  // written there; its status is the not-ready error.
  EXPECT_EQ(list->GetCellText(0, 0).toStdString(), dest_ / "photo/photo_two.jpg");
  EXPECT_EQ(list->GetCellText(0, 1), DetailStatusText(kErrorNotReady));
  EXPECT_NE(list->GetCellText(0, 1), kRecoverSuccessText);
  EXPECT_EQ(list->GetRowTextColor(0), QColor(0xFF, 0x00, 0x00));
  for (int row = 1; row < list->GetCount(); ++row) {
    EXPECT_EQ(list->GetCellText(row, 1), kRecoverSuccessText) << row;
    // Success rows keep the default colour, which shows up as an invalid QColor.
    EXPECT_FALSE(list->GetRowTextColor(row).isValid()) << row;
  }
  // Row 1 is the first record's photo_one.jpg, because successes keep the order in which they
  // finished.
  EXPECT_EQ(list->GetCellText(1, 0).toStdString(), dest_ / "photo/photo_one.jpg") << "successes in finishing order";
}

TEST_F(RecoverWindowTest, ConfirmedCancelStopsBeforeTheNextFile) {
  std::vector<ResultRecord> records = {Record(1001, "photo_one.jpg"), Record(1001, "photo_two.jpg"),
                                       Record(1001, "photo_three.jpg")};
  std::vector<QString> questions;
  // Answered once the job has started and waits behind the question.
  test::ConfirmQuestionsLater(&questions, 200);
  CRecoverProcessWnd window;
  Prepare(window, records);
  // Cancel is clicked as soon as the event loop runs, so the cancel falls on or before the first
  // file.
  test::Later([&] { window.GetControl<QAbstractButton>("CancelBtn")->click(); }, 0);
  EXPECT_EQ(window.Run(main_.GetWidget()), kProgressCancelled);
  // A single confirmed cancel asks exactly one question.
  EXPECT_EQ(questions, std::vector<QString>{Message("MSG1103")});
  EXPECT_TRUE(window.IsFinished());
  // Only the later files are checked; photo_one.jpg may or may not exist, depending on when the
  // answer arrived.
  EXPECT_FALSE(fs::exists(dest_ / "photo/photo_two.jpg"));
  EXPECT_FALSE(fs::exists(dest_ / "photo/photo_three.jpg"));
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

// A deleted file whose later clusters a newer file took: listed as failed, in the words the CLI uses.
TEST(RecoverWindowWordsTest, PartlyReusedClustersAreListedInWords) {
  if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy")) GTEST_SKIP() << "needs dosfstools and mtools";
  test::UsePrivateLanguageFolder();
  test::ScopedDataHome home;
  test::TempDir dir;
  test::MessageSink main;
  // 4600 bytes cycling through a to z, so the notes take up more than one cluster.
  std::vector<uint8_t> notes(4600);
  for (size_t i = 0; i < notes.size(); ++i) notes[i] = static_cast<uint8_t>('a' + i % 26);
  // Only the deleted notes' first cluster is free to read: a newer file took the clusters after it.
  std::string image = dir / "card.img";
  ASSERT_EQ(test::MakeReusedClustersCard(image, dir.Path(), notes), 0);
  PartitionEntryList entries;
  entries.push_back(test::ImageEntry(image, 1001));
  CScanProcessWnd scan;
  scan.SetEntries({entries[0].get()});
  ASSERT_EQ(scan.Run(main.GetWidget()), kProgressDone);
  RecordVector found;
  entries[0]->engine->Search("*.txt|", found);
  // The deleted entry has lost its first letter, and the engine lists it with '!' in its place.
  const ResultRecord* record = test::FindRecord(found, "!otes.txt");
  ASSERT_NE(record, nullptr);

  test::TempDir dest;
  CRecoverProcessWnd window;
  window.SetEngineLookup([&](const ResultRecord& r) { return FindEngineForRecord(entries, r); });
  window.SetRecords({*record});
  window.SetDestination(dest.Path());
  // Same polling as above: close with Finish once the job has ended.
  std::function<void()> closeWhenDone = [&] {
    if (window.GetControl("FinishBtn")->isHidden()) return test::Later(closeWhenDone, 5);
    window.GetControl<QAbstractButton>("FinishBtn")->click();
  };
  test::Later(closeWhenDone, 0);
  EXPECT_EQ(window.Run(main.GetWidget()), kProgressDone);
  EXPECT_EQ(window.FilesFailed(), 1);
  ASSERT_EQ(window.DetailList()->GetCount(), 1);
  EXPECT_TRUE(window.DetailList()->GetCellText(0, 1).startsWith("Part of the file's clusters now belong to another file"))
      << window.DetailList()->GetCellText(0, 1).toStdString();
  EXPECT_EQ(window.DetailList()->GetRowTextColor(0), QColor(0xFF, 0x00, 0x00));
  // Only the first cluster could be read, so 512 of the 4600 bytes are saved under an
  // "(incomplete)" name.
  EXPECT_EQ(test::ReadFileBytes(dest / "document/!otes (incomplete).txt"),
            std::vector<uint8_t>(notes.begin(), notes.begin() + 512));
  // No file appears under the full name, so a partial file is never mistaken for a whole one.
  EXPECT_FALSE(fs::exists(dest / "document/!otes.txt"));
}


// A file with an unreadable sector is written whole with zeros there, and listed as damaged (neither
// recovered nor failed) in the counts and the detail list.
TEST(RecoverWindowWordsTest, AFileOnAnUnreadableSectorIsCountedAndListedAsDamaged) {
  if (!test::CanUseFailingDevices() || !test::HaveTool("mkfs.fat")) GTEST_SKIP() << "needs FUSE devices, mkfs.fat";
  test::UsePrivateLanguageFolder();
  test::ScopedDataHome home;
  test::TempDir dir;
  test::MessageSink main;
  // Random contents with fixed seeds, so searching the image for the notes' bytes finds only the
  // notes.
  const auto notes = test::RandomBytes(20000, 3), other = test::RandomBytes(3000, 4);
  test::WriteFileBytes(dir / "meeting_notes.txt", notes);
  test::WriteFileBytes(dir / "other_notes.txt", other);
  std::string image = dir / "card.img";
  std::string m = " -i " + image + " ";
  // The files are deleted after being copied, so recovery has to read clusters that the file
  // system marks as free.
  ASSERT_EQ(test::Run("truncate -s 20M " + image + " && mkfs.fat -F 16 --invariant " + image + " >/dev/null && mcopy" +
                      m + dir / "meeting_notes.txt" + " " + dir / "other_notes.txt" + " ::/ && mdel" + m +
                      "::/meeting_notes.txt ::/other_notes.txt"),
            0);
  const auto bytes = test::ReadFileBytes(image);
  const auto place = std::search(bytes.begin(), bytes.end(), notes.begin(), notes.end());
  // Byte offset of the notes in the raw image; the search only matches when the notes are stored
  // contiguously.
  const uint64_t at = static_cast<uint64_t>(place - bytes.begin());
  ASSERT_LT(at, bytes.size());
  // Reads of the 512 bytes at file offset 8192 (bytes 8192 to 8703 of the notes) fail on the
  // device.
  test::FailingDevice device(image, {{at + 8192, 512}});
  ASSERT_TRUE(device.Ok());
  PartitionEntryList entries;
  entries.push_back(test::ImageEntry(device.Device(), 1001));
  CScanProcessWnd scan;
  scan.SetEntries({entries[0].get()});
  ASSERT_EQ(scan.Run(main.GetWidget()), kProgressDone);
  RecordVector found;
  entries[0]->engine->Search("*.txt|", found);
  ASSERT_NE(test::FindRecord(found, "meeting_notes.txt"), nullptr);
  ASSERT_NE(test::FindRecord(found, "other_notes.txt"), nullptr);

  test::TempDir dest;
  CRecoverProcessWnd window;
  window.SetEngineLookup([&](const ResultRecord& r) { return FindEngineForRecord(entries, r); });
  // other_notes comes first in the records, yet row 0 below is meeting_notes: the damaged row is
  // listed ahead of the success.
  window.SetRecords({*test::FindRecord(found, "other_notes.txt"), *test::FindRecord(found, "meeting_notes.txt")});
  window.SetDestination(dest.Path());
  std::function<void()> closeWhenDone = [&] {
    if (window.GetControl("FinishBtn")->isHidden()) return test::Later(closeWhenDone, 5);
    window.GetControl<QAbstractButton>("FinishBtn")->click();
  };
  test::Later(closeWhenDone, 0);
  EXPECT_EQ(window.Run(main.GetWidget()), kProgressDone);
  EXPECT_EQ(window.FilesDamaged(), 1);
  EXPECT_EQ(window.FilesFailed(), 0);
  // 2 in all, 2 done, 1 recovered, 1 damaged and 0 failed.
  EXPECT_EQ(GetControlText(window.GetControl("recovered")),
            FillArguments(Message("MSG1104"), {"2", "2", "1", "1", "0"}));
  CListUI* list = window.DetailList();
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetCellText(0, 0).toStdString(), dest / "document/meeting_notes.txt");
  EXPECT_EQ(list->GetCellText(0, 1), DetailStatusText(kErrorReadFault, ContentEnd::kUnreadableSectors));
  EXPECT_TRUE(list->GetCellText(0, 1).startsWith("Damaged")) << list->GetCellText(0, 1).toStdString();
  EXPECT_TRUE(list->GetRowTextColor(0).isValid());
  // A damaged row is coloured, but not in the red used for failures.
  EXPECT_NE(list->GetRowTextColor(0), QColor(0xFF, 0x00, 0x00)) << "damaged, not failed";
  auto expected = notes;
  // The expected file is the notes with zeros in place of the unreadable sector, and its length is
  // unchanged.
  std::fill_n(expected.begin() + 8192, 512, 0);
  EXPECT_EQ(test::ReadFileBytes(dest / "document/meeting_notes.txt"), expected);
  // The other file shares no failing sector, so it comes back unchanged.
  EXPECT_EQ(test::ReadFileBytes(dest / "document/other_notes.txt"), other);
}

}  // namespace
}  // namespace tallow
