/*
 * Drives the shared recovery logic of RecoveryEngineBase through MemoryEngine, a subclass that
 * serves each record's bytes from memory in fixed units. MemoryEngine can be told to fail after
 * some units or to mark units as unreadable. Each test opens a result store in a temporary folder,
 * adds records with their folder links, reads them back, and calls Recover, ExtractPreview or the
 * browsing calls. The Recorder callback captures every progress report, so tests can check
 * percents, statuses and the path named last. Checks cover created folders, overwriting,
 * incomplete and damaged files, cancellation, folder trees, unsafe names, and the SafeFileName and
 * IncompletePath helpers.
 */
#include "engine/recovery_engine_base.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "engine/file_output.h"
#include "platform/file_io.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using test::ReadFileBytes;
using test::TempDir;

// The engine-specific part of an engine, served from memory: each record's bytes come in units of
// unitSize, and a record can be made to fail its reads after some units.
class MemoryEngine final : public RecoveryEngineBase {
 public:
  // Opening and scanning do nothing and succeed; every test fills the store through Add instead.
  int32_t OpenImage(const std::string&, uint16_t) override { return 0; }
  int32_t OpenDisk(int32_t, uint64_t, uint64_t, uint16_t) override { return 0; }
  int32_t Scan(const char*) override { return 0; }

  // Record number to the bytes OpenContent serves for it. A record without an entry gets an empty
  // one through operator[] in OpenContent.
  std::map<uint32_t, std::vector<uint8_t>> contents;
  // Bytes per ReadUnit call. With 4, a 10-byte record comes as units of 4, 4 and 2 bytes.
  size_t unitSize = 4;
  std::map<uint32_t, size_t> failAfterUnits;  // record number -> units served before a failure
  std::map<uint32_t, std::set<size_t>> unreadableUnits;  // record number -> units the card could not give

  // Appends a record under folder (depth, low); folders pass their own key low half.
  uint32_t Add(uint64_t folderKey, std::string_view name, std::vector<uint8_t> bytes = {}, bool folder = false,
               uint32_t keyLow = 0) {
    // Sets the fields the base code reads and keeps the bytes by record number, then links the
    // record into its parent folder with AddChild. A folder passes its own keyLow and its name; a
    // file passes keyLow 0 and a null name.
    ResultRecord& r = store_.AppendRecord();
    r.SetName(name);
    r.isFolder = folder;
    r.keyLow = keyLow;
    r.contentOk = 1;
    r.size = bytes.size();
    uint32_t n = r.recordNumber;
    contents[n] = std::move(bytes);
    // The copy gives a NUL-terminated string for c_str, since a string_view need not end in one.
    std::string nameCopy(name);
    store_.AddChild(KeyLow(folderKey), KeyDepth(folderKey), n, keyLow, folder ? nameCopy.c_str() : nullptr);
    return n;
  }
  // Flush first, so records still pending in memory are on disk when ReadRecord looks them up. A
  // failed read fails the test and returns a default record.
  ResultRecord Record(uint32_t n) {
    ResultRecord r;
    store_.Flush();
    EXPECT_EQ(store_.ReadRecord(n, &r), 0);
    return r;
  }

 protected:
  std::unique_ptr<RecordContent> OpenContent(const ResultRecord& record, int32_t* status) override {
    class Content : public RecordContent {
     public:
      Content(const std::vector<uint8_t>& bytes, size_t unit, size_t failAfter, std::set<size_t> unreadable)
          : bytes_(bytes), unit_(unit), failAfter_(failAfter), unreadableUnits_(std::move(unreadable)) {}
      // Returns a read fault once served_ reaches failAfter_. A unit listed as unreadable is still
      // served with its real bytes and is only counted in unreadable_. With unit 4 and 10 bytes,
      // calls serve offsets 0, 4 and 8 (min(4, 2) = 2 bytes), then empty spans with status 0,
      // which is how content that ends early is simulated.
      int32_t ReadUnit(std::span<const uint8_t>* unit) override {
        if (served_ == failAfter_) return kErrorReadFault;
        if (unreadableUnits_.count(served_)) ++unreadable_;
        size_t at = served_ * unit_;
        ++served_;
        *unit = at < bytes_.size() ? std::span<const uint8_t>(bytes_).subspan(at, std::min(unit_, bytes_.size() - at))
                                   : std::span<const uint8_t>();
        return 0;
      }

     private:
      // A reference into MemoryEngine::contents, so the engine must outlive every content object
      // it returns.
      const std::vector<uint8_t>& bytes_;
      size_t unit_, failAfter_, served_ = 0;
      std::set<size_t> unreadableUnits_;
    };
    *status = 0;
    // A record without a failAfterUnits entry gets SIZE_MAX, a count served_ does not reach here,
    // so it never fails.
    auto fail = failAfterUnits.find(record.recordNumber);
    return std::make_unique<Content>(contents[record.recordNumber], unitSize,
                                     fail == failAfterUnits.end() ? SIZE_MAX : fail->second,
                                     unreadableUnits[record.recordNumber]);
  }
};

struct Call {
  int32_t percent;
  int32_t status;
  std::string path;
};

// Holds every report in order. answer goes back to the engine once percent reaches
// answerFromPercent; the default 101 is above any percent up to 100, so by default the callback
// always answers 0.
struct Recorder {
  std::vector<Call> calls;
  int32_t answer = 0;
  int32_t answerFromPercent = 101;  // answer is given from this percent on
};

// Progress callback for Recover. It checks that the weight is the 100 passed to SetCallbacks, logs
// the report, and returns answer (for example kCancelled) from answerFromPercent on, else 0.
int32_t RecordRecover(void* user, int32_t percent, int32_t weight, int32_t status, const std::string& path) {
  auto* rec = static_cast<Recorder*>(user);
  EXPECT_EQ(weight, 100);
  rec->calls.push_back({percent, status, path});
  return percent >= rec->answerFromPercent ? rec->answer : 0;
}

// Progress callback for previews, which carry no path; the error is stored as the status.
int32_t RecordPercent(void* user, int32_t percent, int32_t error) {
  auto* rec = static_cast<Recorder*>(user);
  rec->calls.push_back({percent, error, {}});
  return percent >= rec->answerFromPercent ? rec->answer : 0;
}

std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class EngineBaseTest : public ::testing::Test {
 protected:
  // Every fixture test gets a store named Mem in its own temporary folder, and the Recorder as its
  // Recover callback with weight 100.
  void SetUp() override {
    ASSERT_EQ(engine.Store().OpenStoreIn(storeDir.Path(), "Mem"), 0);
    engine.SetCallbacks(nullptr, RecordRecover, &rec, 100);
  }
  test::ScopedDataHome home;
  TempDir storeDir, out;
  MemoryEngine engine;
  Recorder rec;
};

// A 10-byte record in units of 4 reports 4/10 = 40 %, 8/10 = 80 % and 10/10 = 100 %, and the
// missing folders photo/2026 are created on the way. Recovering again over a 64-byte file must
// leave exactly the 10 recovered bytes, with no tail of the older file.
TEST_F(EngineBaseTest, RecoversAFileIntoMissingFoldersAndCutsAnOlderLongerFile) {
  uint32_t n = engine.Add(0, "IMG_0001.JPG", Bytes("0123456789"));
  const std::string dest = out / "photo/2026/IMG_0001.JPG";
  // A null record is refused with status 87 before anything is written.
  ASSERT_EQ(engine.Recover(nullptr, dest, 0).status, 87);
  ResultRecord r = engine.Record(n);
  ASSERT_EQ(engine.Recover(&r, dest, 0).status, 0);
  EXPECT_EQ(ReadFileBytes(dest), Bytes("0123456789"));
  // Units of 4: progress 40, 80, 100, the last one marking the file as done.
  ASSERT_EQ(rec.calls.size(), 3u);
  EXPECT_EQ(rec.calls[0].percent, 40);
  EXPECT_EQ(rec.calls[2].percent, 100);
  EXPECT_EQ(rec.calls[2].status, 0);
  EXPECT_EQ(rec.calls[2].path, dest);

  // An older, longer file under the same name: the second recovery must not keep its last 54
  // bytes.
  test::WriteFileBytes(dest, std::vector<uint8_t>(64, 'x'));
  ASSERT_EQ(engine.Recover(&r, dest, 0).status, 0);
  EXPECT_EQ(ReadFileBytes(dest), Bytes("0123456789"));
}

// An empty record has no units to report, so the only report is the final 100 % with status 0.
TEST_F(EngineBaseTest, AnEmptyFileIsCreatedAndReportedDone) {
  ResultRecord r = engine.Record(engine.Add(0, "empty.txt"));
  ASSERT_EQ(engine.Recover(&r, out / "empty.txt", 0).status, 0);
  EXPECT_TRUE(PathExists(out / "empty.txt"));
  EXPECT_TRUE(ReadFileBytes(out / "empty.txt").empty());
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].percent, 100);
  EXPECT_EQ(rec.calls[0].status, 0);
}

// Every name in a folder (hidden ones too), sorted.
std::vector<std::string> Names(const std::string& folder) {
  // A missing folder yields an empty list, because the error_code form of directory_iterator
  // reports the error in ec instead of throwing.
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// However a file ends early, the failure is its last report, nothing stands under its name, and no
// temporary file is left: only what a source gave before it could not be read further stays, under
// a name that says so.
TEST_F(EngineBaseTest, FailuresAreReportedAsTheFilesEndAndLeaveNoCutOffFile) {
  struct Case {
    const char* name;
    size_t contentSize;  // bytes the engine can serve of the record
    size_t failAfter;    // units served before a read failure
    uint64_t recordSize;
    const char* mount;   // tmpfs options for the destination folder, or nullptr
    int32_t status;
    std::vector<std::string> left;  // the destination folder's names afterwards
    size_t keptBytes;
  };
  // A read failure after one unit of 4 bytes keeps 4 bytes under the incomplete name, and content
  // ending after 5 of 12 bytes keeps 5. A failure before the first unit keeps nothing. Both tmpfs
  // cases fail while writing and keep nothing.
  const Case cases[] = {
      {"read failure", 12, 1, 12, nullptr, kErrorReadFault, {"x (incomplete).bin"}, 4},
      {"content ends early", 5, SIZE_MAX, 12, nullptr, kErrorReadFault, {"x (incomplete).bin"}, 5},
      {"nothing readable", 12, 0, 12, nullptr, kErrorReadFault, {}, 0},
      {"destination full", 1 << 16, SIZE_MAX, 1 << 16, "size=16k", kErrorDiskFull, {}, 0},
      {"destination read-only", 12, SIZE_MAX, 12, "ro", kErrorWriteProtect, {}, 0},
  };
  // Each case gets its own engine, store name and recorder, so records and reports never mix
  // between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryEngine engine;
    ASSERT_EQ(engine.Store().OpenStoreIn(storeDir.Path(), std::string("F_") + c.name), 0);
    Recorder rec;
    engine.SetCallbacks(nullptr, RecordRecover, &rec, 100);
    // Mounted cases use 4096-byte units, so a 65536-byte record outgrows the 16k file system.
    engine.unitSize = c.mount ? 4096 : 4;
    uint32_t n = engine.Add(0, "x.bin", std::vector<uint8_t>(c.contentSize, 7));
    ResultRecord r = engine.Record(n);
    // The record claims recordSize even where the content holds less: "content ends early" serves
    // 5 bytes of a 12-byte record.
    r.size = c.recordSize;
    if (c.failAfter != SIZE_MAX) engine.failAfterUnits[n] = c.failAfter;
    const std::string folder = out / c.name;
    std::unique_ptr<test::TmpfsMount> mount;
    if (c.mount) {
      // Cases that need a mount are skipped without root; the other cases still run.
      if (geteuid() != 0) continue;  // mounting a small file system needs root
      // The read-only case mounts a writable 1m tmpfs first and only then turns it read-only.
      mount = std::make_unique<test::TmpfsMount>(folder, std::string(c.mount) == "ro" ? "size=1m" : c.mount);
      ASSERT_TRUE(mount->Ok());
      if (std::string(c.mount) == "ro") {
        ASSERT_TRUE(mount->MakeReadOnly());
      }
    }
    // For cases without a mount, the destination folder does not exist yet and is created here.
    CreateDirectories(folder);
    const RecoverOutcome outcome = engine.Recover(&r, folder + "/x.bin", 0);
    const int32_t status = outcome.status;
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(outcome.stopped);
    // The outcome names what stands on the destination now.
    EXPECT_EQ(outcome.path, c.left.empty() ? std::string() : folder + "/" + c.left[0]);
    EXPECT_EQ(outcome.bytesWritten, c.keptBytes);
    ASSERT_FALSE(rec.calls.empty());
    EXPECT_EQ(rec.calls.back().percent, 100);
    EXPECT_EQ(rec.calls.back().status, status);
    // Comparing the folder's names also proves that no temporary file was left beside the result.
    EXPECT_EQ(Names(folder), c.left);
    if (!c.left.empty()) {
      EXPECT_EQ(rec.calls.back().path, folder + "/" + c.left[0]) << "the report names what was kept";
      EXPECT_EQ(ReadFileBytes(folder + "/" + c.left[0]), std::vector<uint8_t>(c.keptBytes, 7));
    }
  }
}

// A path that names a folder or a device is never replaced by a recovered file, and nothing is
// created beside it.
TEST_F(EngineBaseTest, AFolderOrDeviceUnderTheFilesNameIsLeftAlone) {
  // Recovering onto a folder path or onto the character device /dev/full must refuse with
  // kErrorFileExists and make that its final 100 % report. The parent folder's names stay
  // unchanged, and the checks after the loop confirm both paths keep their kind.
  ResultRecord r = engine.Record(engine.Add(0, "x.bin", Bytes("0123456789")));
  CreateDirectories(out / "adir");
  for (const std::string& dest : {out / "adir", std::string("/dev/full")}) {
    SCOPED_TRACE(dest);
    const auto before = Names(ParentPath(dest));
    EXPECT_EQ(engine.Recover(&r, dest, 0).status, kErrorFileExists);
    EXPECT_EQ(rec.calls.back().percent, 100);
    EXPECT_EQ(rec.calls.back().status, kErrorFileExists);
    EXPECT_EQ(Names(ParentPath(dest)), before);
  }
  EXPECT_TRUE(IsDirectory(out / "adir"));
  struct stat device {};
  ASSERT_EQ(::stat("/dev/full", &device), 0);
  EXPECT_TRUE(S_ISCHR(device.st_mode));
}

// A file with sectors the card could not give is written whole, under its name, and its outcome
// says damaged with the ranges that are zeros.
TEST_F(EngineBaseTest, ADamagedFileIsWrittenWholeAndItsZeroRangesAreNamed) {
  uint32_t n = engine.Add(0, "card.bin", Bytes("0123456789ABCDEFGHIJ"));
  // With 4-byte units, units 1, 2 and 4 are bytes 4–8, 8–12 and 16–20. The adjacent first two
  // merge, giving the ranges [4,12) and [16,20). MemoryEngine still serves their real bytes, so
  // the file reads back whole while the outcome reports damage.
  engine.unreadableUnits[n] = {1, 2, 4};
  ResultRecord r = engine.Record(n);
  const RecoverOutcome outcome = engine.Recover(&r, out / "card.bin", 0);
  EXPECT_EQ(outcome.status, kErrorReadFault);
  EXPECT_TRUE(outcome.Damaged());
  EXPECT_EQ(outcome.path, out / "card.bin");
  EXPECT_EQ(outcome.bytesWritten, 20u);
  using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
  EXPECT_EQ(outcome.damagedRanges, (Ranges{{4, 12}, {16, 20}}));
  EXPECT_EQ(ReadFileBytes(out / "card.bin"), Bytes("0123456789ABCDEFGHIJ"));
  EXPECT_EQ(rec.calls.back().percent, 100);
  EXPECT_EQ(rec.calls.back().status, kErrorReadFault);
}

// 40 bytes in units of 4 report every 10 %. The callback answers kCancelled from 20 %, so the
// second report stops the recovery and leaves the older file as it was.
TEST_F(EngineBaseTest, ACancelFromTheCallbackLeavesNothing) {
  ResultRecord r = engine.Record(engine.Add(0, "big.bin", std::vector<uint8_t>(40, 1)));
  test::WriteFileBytes(out / "big.bin", Bytes("an older file of the same name"));
  rec.answer = kCancelled;
  rec.answerFromPercent = 20;
  const RecoverOutcome outcome = engine.Recover(&r, out / "big.bin", 0);
  EXPECT_EQ(outcome.status, kCancelled);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_TRUE(outcome.path.empty());
  EXPECT_EQ(rec.calls.size(), 2u);  // 10 %, then 20 % answered with the cancel
  // The cut-off copy is gone; what stood under the name before is untouched.
  EXPECT_EQ(Names(out.Path()), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(ReadFileBytes(out / "big.bin"), Bytes("an older file of the same name"));
}

// A folder key pairs a depth with the folder's keyLow: A (10) is at depth 1, B (20) at depth 2 and
// C (30) at depth 3. Recovering A brings its whole subtree and nothing from the top level;
// recovering C alone works the same way from depth 3.
TEST_F(EngineBaseTest, AFolderTreeChosenAtAnyDepthComesOutWhole) {
  // top: A/ ; A: a1.txt, B/ ; B: b1.txt, C/ ; C: c1.txt
  uint32_t a = engine.Add(0, "A", {}, true, 10);
  engine.Add(0, "top.txt", Bytes("top"));
  engine.Add(MakeFolderKey(1, 10), "a1.txt", Bytes("a1"));
  engine.Add(MakeFolderKey(1, 10), "B", {}, true, 20);
  engine.Add(MakeFolderKey(2, 20), "b1.txt", Bytes("b1"));
  uint32_t c = engine.Add(MakeFolderKey(2, 20), "C", {}, true, 30);
  engine.Add(MakeFolderKey(3, 30), "c1.txt", Bytes("c1"));

  // The recover job places a folder at <root>/<category>/<name>: two separators below the root.
  const std::string root = out.Path();
  const int rootSeparators = CountSeparators(root + "/");
  ResultRecord folderA = engine.Record(a);
  ASSERT_EQ(engine.Recover(&folderA, root + "/others/A", rootSeparators).status, 0);
  EXPECT_EQ(ReadFileBytes(root + "/others/A/a1.txt"), Bytes("a1"));
  EXPECT_EQ(ReadFileBytes(root + "/others/A/B/b1.txt"), Bytes("b1"));
  EXPECT_EQ(ReadFileBytes(root + "/others/A/B/C/c1.txt"), Bytes("c1"));
  EXPECT_FALSE(PathExists(root + "/others/A/top.txt"));

  ResultRecord folderC = engine.Record(c);
  ASSERT_EQ(engine.Recover(&folderC, root + "/others/C", rootSeparators).status, 0);
  EXPECT_EQ(ReadFileBytes(root + "/others/C/c1.txt"), Bytes("c1"));
}

// Names with separators, dots, a backslash and an empty name are added as files under top. A
// folder "sub/.." holds "../inner". Every path under out must be dest or lie inside it, and every
// name must end up as a regular file there.
TEST_F(EngineBaseTest, HostileNamesStayInsideTheDestination) {
  uint32_t top = engine.Add(0, "top", {}, true, 10);
  const char* names[] = {"../../x", "a/b", ".", "", "..", "c\\d"};
  for (const char* name : names) engine.Add(MakeFolderKey(1, 10), name, Bytes("data"));
  engine.Add(MakeFolderKey(1, 10), "sub/..", {}, true, 20);
  engine.Add(MakeFolderKey(2, 20), "../inner", Bytes("in"));

  const std::string dest = out / "dest";
  ResultRecord folder = engine.Record(top);
  ASSERT_EQ(engine.Recover(&folder, dest, CountSeparators(out.Path() + "/")).status, 0);
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out.Path())) {
    std::string path = entry.path().string();
    EXPECT_TRUE(path == dest || path.rfind(dest + "/", 0) == 0) << path;
    files += entry.is_regular_file();
  }
  // Six names plus "../inner" make 7 regular files.
  EXPECT_EQ(files, std::size(names) + 1);
  // "sub/.." becomes the folder "sub_.." and "../inner" becomes the file ".._inner".
  EXPECT_EQ(ReadFileBytes(dest + "/sub_../.._inner"), Bytes("in"));
}

// Each separator or NUL becomes '_'. An empty name, ".", and ".." get a leading '_' so they no
// longer mean the current or parent folder, while "..." stays as it is.
TEST(SafeFileNameTest, MakesOnePathComponent) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"IMG_0001.JPG", "IMG_0001.JPG"}, {"../../x", ".._.._x"}, {"a/b", "a_b"}, {"c\\d", "c_d"},
      {".", "_."},  {"..", "_.."},  {"", "_"},  {std::string("n\0ul", 4), "n_ul"},  {"...", "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeFileName(c.in), c.out) << c.in;
  // A name longer than a file name may be keeps its extension and whole characters.
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += "\xC3\xA9";  // 200 bytes of 'é'
  // 200 + 80 + 5 = 285 bytes, over 255. The result keeps its leading two-byte character whole and
  // its ".jpeg" end.
  longName += std::string(80, 'x') + ".jpeg";
  std::string safe = SafeFileName(longName);
  EXPECT_LE(safe.size(), 255u);
  EXPECT_EQ(safe.substr(safe.size() - 5), ".jpeg");
  EXPECT_EQ(safe.substr(0, 2), "\xC3\xA9");
}

TEST(IncompletePathTest, MarksTheNameAndKeepsTheExtension) {
  struct Case {
    std::string in, out;
  };
  // " (incomplete)" goes before the last dot. A name with no dot, or whose only dot starts it as
  // in ".profile", gets the mark at its end; "a.tar.gz" is split at its last dot.
  const Case cases[] = {
      {"/d/photo/a.jpg", "/d/photo/a (incomplete).jpg"}, {"/d/others/README", "/d/others/README (incomplete)"},
      {"/d/.profile", "/d/.profile (incomplete)"},       {"a.tar.gz", "a.tar (incomplete).gz"},
  };
  for (const Case& c : cases) EXPECT_EQ(IncompletePath(c.in), c.out) << c.in;
  // A name at the longest a file name may be still fits, its extension kept.
  std::string longest = "/d/" + std::string(251, 'x') + ".jpg";
  std::string marked = IncompletePath(longest);
  EXPECT_EQ(marked.size() - 3, 255u);
  EXPECT_TRUE(marked.ends_with(" (incomplete).jpg")) << marked;
}

// A photo or video preview is written to tmp.jpg or tmp.avi in PreviewFolder, and count is set to
// 0. Any other file is copied into the buffer up to count bytes: 8 bytes of "hello world", with
// path left empty. A null record returns 87 and reports it through the progress callback too.
TEST_F(EngineBaseTest, PreviewsGoToTheTemporaryFileOrTheBuffer) {
  uint32_t photo = engine.Add(0, "holiday.jpg", Bytes("JPEGDATA!"));
  uint32_t clip = engine.Add(0, "clip.MP4", Bytes("video"));
  uint32_t memo = engine.Add(0, "memo.txt", Bytes("hello world"));

  std::string path;
  uint8_t buffer[8] = {};
  uint32_t count = sizeof(buffer);
  ResultRecord r = engine.Record(photo);
  ASSERT_EQ(engine.ExtractPreview(&r, path, buffer, &count, nullptr, nullptr), 0);
  EXPECT_EQ(path, PreviewFolder() + "tmp.jpg");
  EXPECT_EQ(ReadFileBytes(path), Bytes("JPEGDATA!"));
  EXPECT_EQ(count, 0u);

  path.clear();
  count = sizeof(buffer);
  r = engine.Record(clip);
  ASSERT_EQ(engine.ExtractPreview(&r, path, buffer, &count, nullptr, nullptr), 0);
  EXPECT_EQ(path, PreviewFolder() + "tmp.avi");

  path.clear();
  count = sizeof(buffer);
  r = engine.Record(memo);
  Recorder progress;
  ASSERT_EQ(engine.ExtractPreview(&r, path, buffer, &count, RecordPercent, &progress), 0);
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "hello wo");
  EXPECT_EQ(progress.calls.back().percent, 100);

  count = 8;
  EXPECT_EQ(engine.ExtractPreview(nullptr, path, buffer, &count, RecordPercent, &progress), 87);
  EXPECT_EQ(progress.calls.back().status, 87);
}

// Writing "old" to tmp.jpg first shows that the preview file is removed at the start. A cancel at
// 50 % and a read fault after 3 units of 4 bytes both leave no tmp.jpg, and the failure is the
// last report, at 100 %.
TEST_F(EngineBaseTest, ACancelledOrFailedPreviewLeavesNoFile) {
  uint32_t photo = engine.Add(0, "holiday.jpg", std::vector<uint8_t>(40, 0xFF));
  ResultRecord r = engine.Record(photo);
  // An older preview of another file is gone even before the new one is written.
  CreateDirectories(PreviewFolder());
  test::WriteFileBytes(PreviewFolder() + "tmp.jpg", Bytes("old"));

  std::string path;
  uint32_t count = 0;
  Recorder progress;
  progress.answer = kCancelled;
  progress.answerFromPercent = 50;
  EXPECT_EQ(engine.ExtractPreview(&r, path, nullptr, &count, RecordPercent, &progress), kCancelled);
  EXPECT_FALSE(PathExists(PreviewFolder() + "tmp.jpg"));
  EXPECT_TRUE(path.empty());

  engine.failAfterUnits[photo] = 3;
  Recorder failing;
  EXPECT_EQ(engine.ExtractPreview(&r, path, nullptr, &count, RecordPercent, &failing), kErrorReadFault);
  EXPECT_FALSE(PathExists(PreviewFolder() + "tmp.jpg"));
  EXPECT_EQ(failing.calls.back().percent, 100);
  EXPECT_EQ(failing.calls.back().status, kErrorReadFault);
}

// Browsing is answered from the store. Depth 1 without a parent is refused with 87. Depth 0 lists
// the file before the folder, so DCIM is at index 1. GetFullPath gives the folder part "DCIM/" and
// overwrites "junk". GetRecordCount counts all three records, and Search matches IMG_1.JPG against
// a lower-case list.
TEST_F(EngineBaseTest, BrowsingIsAnsweredFromTheStore) {
  engine.Add(0, "DCIM", {}, true, 5);
  engine.Add(0, "b.txt", Bytes("b"));
  uint32_t inner = engine.Add(MakeFolderKey(1, 5), "IMG_1.JPG", Bytes("x"));
  RecordVector out;
  out.push_back(ResultRecord{});
  // The entry put in out beforehand shows that a refused call leaves the vector untouched.
  EXPECT_EQ(engine.GetChildren(nullptr, 1, out), 87);
  EXPECT_EQ(out.size(), 1u);
  out.clear();
  ASSERT_EQ(engine.GetChildren(nullptr, 0, out), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].Name(), "DCIM");
  RecordVector inside;
  ASSERT_EQ(engine.GetChildren(&out[1], 1, inside), 0);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].recordNumber, inner);
  uint32_t count = 0;
  ASSERT_EQ(engine.GetFileCount(nullptr, 0, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(engine.GetFileCount(nullptr, 3, &count), 87);
  std::string path = "junk";
  ASSERT_EQ(engine.GetFullPath(inside[0], path), 0);
  EXPECT_EQ(path, "DCIM/");
  EXPECT_EQ(engine.GetRecordCount(), 3u);
  RecordVector found;
  EXPECT_EQ(engine.Search("*.jpg|", found), 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Name(), "IMG_1.JPG");
}

}  // namespace
}  // namespace tallow
