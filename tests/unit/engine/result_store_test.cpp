/*
 * Tests ResultStore, which keeps 346-byte records in a main file. A text relation file maps each
 * folder key to its children's record numbers, and a DirInfo file holds folder names. Records are
 * numbered from 1, held in memory and written in blocks of 200 or on Flush. The tests cover
 * relation text formatting and tolerant parsing, listing and sorting, reopening and truncating a
 * store, file counts and ancestor paths, extension search with progress and cancel, offsets past 2
 * GiB, and the default store folder.
 */
#include "engine/result_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <random>

#include "platform/file_io.h"
#include "platform/text_encoding.h"
#include "platform/unique_fd.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using test::TempDir;

// A missing file reads as size 0, so checks on files not yet written see them as empty.
uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string FileText(const std::string& path) {
  auto bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Appends one record and registers it in folder (depth, low); folders pass their own key low half.
uint32_t Add(ResultStore& store, uint64_t folderKey, std::string_view name, bool folder = false, uint32_t keyLow = 0,
             uint32_t contentOk = 1) {
  ResultRecord& r = store.AppendRecord();
  r.SetName(name);
  r.isFolder = folder ? 1 : 0;
  r.keyLow = keyLow;
  r.contentOk = contentOk;
  r.size = folder ? 0 : 100;
  uint32_t n = r.recordNumber;
  std::string nameCopy(name);
  store.AddChild(KeyLow(folderKey), KeyDepth(folderKey), n, keyLow, folder ? nameCopy.c_str() : nullptr);
  return n;
}

std::vector<std::string> Names(const RecordVector& records) {
  std::vector<std::string> names;
  for (const auto& r : records) names.emplace_back(r.Name());
  return names;
}

// 200 appended records stay in memory, and the 201st append writes exactly the first 200 (200 *
// 346 = 69200 bytes); Flush then adds the last one. Numbers start at 1, so record 200 holds
// "f199", and both 0 and 202 are refused with 87.
TEST(ResultStoreTest, TheTwoHundredAndFirstRecordWritesExactlyTheFirstTwoHundred) {
  TempDir dir;
  ResultStore store;
  ASSERT_EQ(store.OpenStoreIn(dir.Path(), "Fast_1"), 0);
  for (int i = 0; i < 200; ++i) store.AppendRecord().SetName("f" + std::to_string(i));
  EXPECT_EQ(FileSize(dir / "Fast_1"), 0u);
  ResultRecord& r201 = store.AppendRecord();
  EXPECT_EQ(r201.recordNumber, 201u);
  EXPECT_EQ(FileSize(dir / "Fast_1"), 69200u);
  ASSERT_EQ(store.Flush(), 0);
  EXPECT_EQ(FileSize(dir / "Fast_1"), 201u * 346);
  ResultRecord back;
  ASSERT_EQ(store.ReadRecord(200, &back), 0);
  EXPECT_EQ(back.Name(), "f199");
  EXPECT_EQ(back.recordNumber, 200u);
  EXPECT_EQ(store.ReadRecord(202, &back), 87);
  EXPECT_EQ(store.ReadRecord(0, &back), 87);
}

TEST(ResultStoreTest, RelationTextIsByteExactAndParsesBack) {
  RelationMap map;
  // Keys print in decimal: MakeFolderKey(1, 5) is 1 * 2^32 + 5 = 4294967301, and MakeFolderKey(2,
  // 9) is 8589934601. Child numbers print as signed 32-bit, so 0x80000000 comes out as -2147483648
  // and parses back to the same value.
  map[0] = {1, 2, 5};
  map[MakeFolderKey(1, 5)] = {3, 4};
  map[MakeFolderKey(2, 9)] = {0x80000000u};
  const std::string text = FormatRelation(map);
  EXPECT_EQ(text, " | 0 - [1,2,5] | 4294967301 - [3,4] | 8589934601 - [-2147483648]");
  RelationMap back;
  ParseRelation(text, back);
  EXPECT_EQ(back, map);
}

TEST(ResultStoreTest, RelationParserSkipsMalformedEntries) {
  struct Case {
    const char* name;
    std::string text;
    RelationMap expected;
  };
  // An entry is dropped when its list has no ']' before the next " | ", when its key overflows 64
  // bits, or when a child exceeds 32 bits. Text outside " | key - [list]", and "5 -[1]" without
  // its space, are skipped. A later duplicate key wins.
  const Case cases[] = {
      {"later duplicate replaces", " | 7 - [1,2] | 7 - [3]", {{7, {3}}}},
      {"unterminated list dropped", " | 1 - [1] | 2 - [4,5", {{1, {1}}}},
      {"list never reaches the next entry", " | 1 - [1, | 2 - [2]", {{2, {2}}}},
      {"key overflow dropped", " | 99999999999999999999 - [1] | 3 - [3]", {{3, {3}}}},
      {"number out of range dropped", " | 1 - [4294967296] | 3 - [3]", {{3, {3}}}},
      {"garbage around entries", "xx | 4 - [9]yy | zz | 5 -[1] | 6 - [6]", {{4, {9}}, {6, {6}}}},
      {"empty list", " | 8 - []", {{8, {}}}},
      {"nothing", "", {}},
      {"separator at the very end", " | ", {}},
  };
  for (const Case& c : cases) {
    RelationMap map;
    ParseRelation(c.text, map);
    EXPECT_EQ(map, c.expected) << c.name;
  }
}

// a.JPG with contentOk 0 is hidden as a failed photo, while noext with contentOk 0 stays because
// it is no photo. Files come first, compared without case (Alpha.txt, b.JPG, beta.txt, noext),
// then the folder zeta.
TEST(ResultStoreTest, ListingHidesFailedPhotosAndSortsFilesBeforeFoldersWithoutCase) {
  TempDir dir;
  ResultStore store;
  ASSERT_EQ(store.OpenStoreIn(dir.Path(), "S"), 0);
  Add(store, 0, "zeta", true, 9);
  Add(store, 0, "beta.txt");
  Add(store, 0, "Alpha.txt");
  Add(store, 0, "a.JPG", false, 0, /*contentOk=*/0);
  Add(store, 0, "b.JPG", false, 0, /*contentOk=*/1);
  Add(store, 0, "noext", false, 0, /*contentOk=*/0);
  ASSERT_EQ(store.Flush(), 0);
  RecordVector out;
  ASSERT_EQ(store.ListChildren(0, out), 0);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"Alpha.txt", "b.JPG", "beta.txt", "noext", "zeta"}));
}

TEST(ResultStoreTest, SortMatchesAPlainCaseFoldingComparisonOnAnyNames) {
  // Names that share long prefixes, differ in case, and hold the bytes between 'Z' and 'a' that
  // lower-case folding moves past ('_' sorts before 'a', after 'A').
  const char alphabet[] = "aAbB_[`z.1";
  // The fixed seed 7 gives the same 600 names on every run.
  std::mt19937 rng(7);
  RecordVector records;
  for (int i = 0; i < 600; ++i) {
    ResultRecord r;
    std::string name = i % 3 ? "IMG_0001_longprefix" : "";
    for (size_t len = rng() % 24; len > 0; --len) name += alphabet[rng() % (sizeof(alphabet) - 1)];
    r.SetName(name);
    r.isFolder = rng() % 4 == 0;
    r.recordNumber = static_cast<uint32_t>(i);
    records.push_back(r);
  }
  RecordVector expected = records;
  // The reference order puts files before folders, then applies CompareNoCase. stable_sort keeps
  // equal names in record order, so SortRecords must match it on ties too.
  std::stable_sort(expected.begin(), expected.end(), [](const ResultRecord& a, const ResultRecord& b) {
    if ((a.isFolder != 0) != (b.isFolder != 0)) return b.isFolder != 0;
    return CompareNoCase(a.Name(), b.Name()) < 0;
  });
  SortRecords(records);
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].recordNumber, expected[i].recordNumber) << i;
}

// Folder low halves 5 and 6 give the relation keys 4294967301 for (1,5) and 8589934598 for (2,6).
// The two folders make two 268-byte DirInfo items. After reopening, the listing and the path
// match, and the next record is number 5.
TEST(ResultStoreTest, ReopenedStoreListsTheSameChildrenAndNumbersOnAfterTheOldRecords) {
  TempDir dir;
  RecordVector before;
  std::string pathBefore;
  uint32_t deepFile = 0;
  {
    ResultStore store;
    ASSERT_EQ(store.OpenStoreIn(dir.Path(), "Pro_Fat_1"), 0);
    Add(store, 0, "DCIM", true, 5);
    Add(store, MakeFolderKey(1, 5), "100CANON", true, 6);
    deepFile = Add(store, MakeFolderKey(2, 6), "IMG_0001.JPG");
    Add(store, 0, "readme.txt");
    ASSERT_EQ(store.Flush(), 0);
    ASSERT_EQ(store.ListChildren(0, before), 0);
    ResultRecord r;
    ASSERT_EQ(store.ReadRecord(deepFile, &r), 0);
    ASSERT_EQ(store.GetFolderPath(r, pathBefore), 0);
  }
  EXPECT_EQ(pathBefore, "DCIM/100CANON/");
  EXPECT_EQ(FileText(dir / "Pro_Fat_1_Relation"), " | 0 - [1,4] | 4294967301 - [2] | 8589934598 - [3]");
  EXPECT_EQ(FileSize(dir / "Pro_Fat_1_DirInfo"), 2u * 268);

  ResultStore store;
  ASSERT_EQ(store.OpenStoreIn(dir.Path(), "Pro_Fat_1"), 0);
  RecordVector after;
  ASSERT_EQ(store.ListChildren(0, after), 0);
  EXPECT_EQ(Names(after), Names(before));
  ResultRecord r;
  ASSERT_EQ(store.ReadRecord(deepFile, &r), 0);
  std::string path;
  ASSERT_EQ(store.GetFolderPath(r, path), 0);
  EXPECT_EQ(path, pathBefore);
  // New records go after the four of the first scan, under numbers that name their real position.
  uint32_t n = Add(store, MakeFolderKey(2, 6), "IMG_0002.JPG");
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(store.RecordCount(), 5u);
  ASSERT_EQ(store.Flush(), 0);
  ASSERT_EQ(store.ReadRecord(5, &r), 0);
  EXPECT_EQ(r.Name(), "IMG_0002.JPG");
  uint32_t count = 0;
  ASSERT_EQ(store.CountFiles(0, &count), 0);
  // Counting from the top finds readme.txt and both JPGs in DCIM/100CANON, 3 files in all.
  EXPECT_EQ(count, 3u);
}

// keep is record 3, b.jpg. TruncateTo(3) drops records 4 to 256, written or pending, together with
// their relation entries and the MISC name; asking for 4 fails with 87. The next record is 4, so
// after reopening folder (1,7) holds 1, 3 and 4.
TEST(ResultStoreTest, TruncatingDropsLaterRecordsWithTheirFolderEntriesOnDiskToo) {
  TempDir dir;
  uint32_t keep = 0;
  {
    ResultStore store;
    ASSERT_EQ(store.OpenStoreIn(dir.Path(), "Pro_Fat_1"), 0);
    Add(store, MakeFolderKey(1, 7), "a.jpg");
    Add(store, MakeFolderKey(0, 2), "DCIM", true, 7);
    keep = Add(store, MakeFolderKey(1, 7), "b.jpg");
    ASSERT_EQ(store.Flush(), 0);
    // What a stopped scan added after its save: a file in a known folder, a new folder, a file in it.
    Add(store, MakeFolderKey(1, 7), "c.jpg");
    Add(store, MakeFolderKey(0, 2), "MISC", true, 9);
    Add(store, MakeFolderKey(1, 9), "d.jpg");
    for (int i = 0; i < 250; ++i) Add(store, MakeFolderKey(1, 9), "x" + std::to_string(i));  // some written, some pending
    ASSERT_EQ(store.TruncateTo(keep), 0);
    EXPECT_EQ(store.RecordCount(), keep);
    EXPECT_EQ(store.TruncateTo(keep + 1), 87);
    // Numbering goes on after the records kept.
    EXPECT_EQ(Add(store, MakeFolderKey(1, 7), "e.jpg"), keep + 1);
  }
  ResultStore reopened;
  ASSERT_EQ(reopened.OpenStoreIn(dir.Path(), "Pro_Fat_1"), 0);
  EXPECT_EQ(reopened.RecordCount(), keep + 1);
  EXPECT_EQ(FileSize(dir / "Pro_Fat_1"), (keep + 1) * kResultRecordSize);
  RelationMap expected{{MakeFolderKey(0, 2), {2}}, {MakeFolderKey(1, 7), {1, 3, 4}}};
  EXPECT_EQ(reopened.Relation(), expected);
  ASSERT_EQ(reopened.FolderNames().size(), 1u);
  EXPECT_EQ(reopened.FolderNames()[0].name, "DCIM");
  RecordVector children;
  reopened.ListChildren(MakeFolderKey(1, 7), children);
  EXPECT_EQ(Names(children), (std::vector<std::string>{"a.jpg", "b.jpg", "e.jpg"}));
}

// S_Relation gets " | 0 - [1]" twice and S_DirInfo gets 300 bytes. Only one whole 268-byte item
// loads, and the next Flush rewrites both files to their content, dropping the duplicate and the
// 32-byte tail.
TEST(ResultStoreTest, SideFilesLongerThanTheirContentAreCutAtTheNextFlush) {
  TempDir dir;
  {
    ResultStore store;
    ASSERT_EQ(store.OpenStoreIn(dir.Path(), "S"), 0);
    Add(store, 0, "a.txt");
  }
  // A relation file holding the same entry twice (an older, longer text) and a torn folder-name item.
  test::WriteFileBytes(dir / "S_Relation", {' ', '|', ' ', '0', ' ', '-', ' ', '[', '1', ']', ' ', '|', ' ', '0', ' ',
                                            '-', ' ', '[', '1', ']'});
  test::WriteFileBytes(dir / "S_DirInfo", std::vector<uint8_t>(300, 'x'));
  ResultStore store;
  ASSERT_EQ(store.OpenStoreIn(dir.Path(), "S"), 0);
  EXPECT_EQ(store.FolderNames().size(), 1u);  // the torn tail is not an item
  ASSERT_EQ(store.Flush(), 0);
  EXPECT_EQ(FileText(dir / "S_Relation"), " | 0 - [1]");
  EXPECT_EQ(FileSize(dir / "S_DirInfo"), 268u);
}

// top.txt, a.txt, b1.txt and b2.txt make 4. B and B~ share the key (2,20), so their two files are
// counted once, not twice. An unknown key counts 0 and still succeeds.
TEST(ResultStoreTest, CountsFilesAtEveryDepthAndEachFolderOnce) {
  TempDir dir;
  ResultStore store;
  ASSERT_EQ(store.OpenStoreIn(dir.Path(), "S"), 0);
  Add(store, 0, "A", true, 10);
  Add(store, 0, "top.txt");
  Add(store, MakeFolderKey(1, 10), "B", true, 20);
  // The same folder found twice (a live and a deleted entry of one cluster) is walked once.
  Add(store, MakeFolderKey(1, 10), "B~", true, 20);
  Add(store, MakeFolderKey(1, 10), "a.txt");
  Add(store, MakeFolderKey(2, 20), "b1.txt");
  Add(store, MakeFolderKey(2, 20), "b2.txt");
  ASSERT_EQ(store.Flush(), 0);
  uint32_t count = 0;
  ASSERT_EQ(store.CountFiles(0, &count), 0);
  EXPECT_EQ(count, 4u);
  ASSERT_EQ(store.CountFiles(MakeFolderKey(2, 20), &count), 0);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(store.CountFiles(MakeFolderKey(7, 7), &count), 0);
  EXPECT_EQ(count, 0u);
}

// A folder added with a null name leaves no DirInfo item, so GetFolderPath finds the folder's own
// record by keyLow 42 and takes its name. A top-level record has an empty path; an unknown keyLow
// returns 87, and so does a null record for GetAncestors.
TEST(ResultStoreTest, AncestorsComeFromFolderRecordsWhenNamesAreMissing) {
  TempDir dir;
  ResultStore store;
  ASSERT_EQ(store.OpenStoreIn(dir.Path(), "S"), 0);
  Add(store, 0, "root.txt");
  // A folder record registered without a name (no DirInfo item): its own record names it.
  ResultRecord& folder = store.AppendRecord();
  folder.SetName("LostFolder42");
  folder.isFolder = 1;
  folder.keyLow = 42;
  store.AddChild(0, 0, folder.recordNumber, 42, nullptr);
  uint32_t file = Add(store, MakeFolderKey(1, 42), "x.doc");
  ResultRecord r;
  ASSERT_EQ(store.ReadRecord(file, &r), 0);
  std::string path;
  ASSERT_EQ(store.GetFolderPath(r, path), 0);
  EXPECT_EQ(path, "LostFolder42/");
  ASSERT_EQ(store.ReadRecord(1, &r), 0);
  ASSERT_EQ(store.GetFolderPath(r, path), 0);
  EXPECT_EQ(path, "");
  EXPECT_EQ(store.FindFolderRecord(43, &r), 87);
  RecordVector none;
  EXPECT_EQ(store.GetAncestors(nullptr, none), 87);
}

// X lies in folder 2 (Y) and Y lies in folder 1 (X). Walking up from f.txt in X must stop instead
// of looping, and it gives "Y/X/".
TEST(ResultStoreTest, AncestorChainOfADamagedStoreEnds) {
  TempDir dir;
  ResultStore store;
  ASSERT_EQ(store.OpenStoreIn(dir.Path(), "S"), 0);
  Add(store, 0, "top.txt");
  // X lies in Y and Y in X.
  Add(store, MakeFolderKey(1, 2), "X", true, 1);
  Add(store, MakeFolderKey(1, 1), "Y", true, 2);
  uint32_t file = Add(store, MakeFolderKey(1, 1), "f.txt");
  ResultRecord r;
  ASSERT_EQ(store.ReadRecord(file, &r), 0);
  std::string path;
  ASSERT_EQ(store.GetFolderPath(r, path), 0);
  EXPECT_EQ(path, "Y/X/");
}

// Search progress callback: records each percent, requires error 0 and never cancels.
int32_t CountCalls(void* user, int32_t percent, int32_t error) {
  auto* calls = static_cast<std::vector<int32_t>*>(user);
  calls->push_back(percent);
  EXPECT_EQ(error, 0);
  return 0;
}

// Cancels at the first progress report.
int32_t StopAtOnce(void*, int32_t, int32_t) { return kCancelled; }

TEST(ResultStoreTest, FindByExtensionMatchesLowerCasedExtensionsAsSubstrings) {
  TempDir dir;
  ResultStore store;
  ASSERT_EQ(store.OpenStoreIn(dir.Path(), "S"), 0);
  Add(store, 0, "report.DOC");
  Add(store, 0, "report.docx");
  Add(store, 0, "docs", true, 3);
  Add(store, 0, "folder.doc", true, 4);
  Add(store, 0, "trailing.");
  Add(store, 0, "doc");
  Add(store, 0, "bad.jpg", false, 0, 0);
  Add(store, 0, "good.jpg");
  for (int i = 0; i < 450; ++i) Add(store, 0, "filler.bin");  // three blocks of 200 and a rest
  struct Case {
    const char* list;
    std::vector<std::string> expected;
  };
  // Matching looks for the lower-cased extension as a substring of the list: "doc" lies in
  // "*.docx|", so report.DOC matches it, while "docx" is not in "*.doc|". Folders, "trailing.",
  // "doc" without a dot and the failed photo bad.jpg never match. Results keep record order.
  const Case cases[] = {
      {"*.doc|", {"report.DOC"}},
      {"*.docx|", {"report.DOC", "report.docx"}},
      {"*.jpg|", {"good.jpg"}},
      {"*.jpg|*.doc|", {"good.jpg", "report.DOC"}},
      {"*.zip|", {}},
  };
  std::vector<int32_t> calls;
  store.SetSearchCallback(CountCalls, &calls);
  for (const Case& c : cases) {
    RecordVector out;
    EXPECT_EQ(store.FindByExtension(c.list, out), 1);
    EXPECT_EQ(Names(out), c.expected) << c.list;
  }
  // Pending records were flushed first, and progress came after each of the three blocks.
  EXPECT_EQ(FileSize(dir / "S"), 458u * 346);
  EXPECT_EQ(calls.size(), 3u * std::size(cases));
  EXPECT_EQ(calls[0], 200 * 100 / 458);
  EXPECT_EQ(calls[2], 100);

  // A search appends: what the vector held (another volume's results) keeps its place and order.
  RecordVector appended;
  appended.emplace_back().SetName("zz.jpg");
  appended.emplace_back().SetName("aa.jpg");
  EXPECT_EQ(store.FindByExtension("*.jpg|*.doc|", appended), 1);
  EXPECT_EQ(Names(appended), (std::vector<std::string>{"zz.jpg", "aa.jpg", "good.jpg", "report.DOC"}));

  store.SetSearchCallback(StopAtOnce, nullptr);
  RecordVector out;
  // StopAtOnce cancels after the first block, records 1 to 200, which holds 192 fillers (records 9
  // to 200); the call still returns 1.
  EXPECT_EQ(store.FindByExtension("*.bin|", out), 1);
  EXPECT_EQ(out.size(), 192u);  // only the first block was searched
}

TEST(ResultStoreTest, RecordsBeyondTwoGigabytesAreReadWithTheirFullOffset) {
  TempDir dir;
  // 7000000 - 1 = 6999999 records of 346 bytes put this record at byte 2421999654, above 2^31 =
  // 2147483648.
  const uint32_t far = 7000000;  // starts beyond 2^31 bytes
  ResultRecord r;
  r.recordNumber = far;
  r.SetName("far.jpg");
  std::vector<uint8_t> bytes(kResultRecordSize);
  r.Encode(std::span<uint8_t, kResultRecordSize>(bytes.data(), kResultRecordSize));
  {
    UniqueFd fd = OpenForWriting(dir / "Big", CreateMode::kCreateAlways);
    ASSERT_TRUE(fd);
    // Widening to uint64_t before the multiplication keeps the offset from overflowing 32 bits.
    ASSERT_EQ(WriteAt(fd.Get(), uint64_t{far - 1} * kResultRecordSize, bytes.data(), bytes.size()), 0);
  }
  ResultStore store;
  ASSERT_EQ(store.OpenStoreIn(dir.Path(), "Big"), 0);
  // The record count comes from the file size: the sparse file ends with this record.
  EXPECT_EQ(store.RecordCount(), far);
  ResultRecord back;
  ASSERT_EQ(store.ReadRecord(far, &back), 0);
  EXPECT_EQ(back.Name(), "far.jpg");
  EXPECT_EQ(store.AppendRecord().recordNumber, far + 1);
}

TEST(ResultStoreTest, OpenStoreCreatesTheCurrentScanFolder) {
  test::ScopedDataHome home;
  ResultStore store;
  // OpenStore places the store under the data home in ScanLog/0 and creates its relation and
  // DirInfo files. A name containing ".." is refused with 87.
  ASSERT_EQ(store.OpenStore("Fast_0_2026121114 5"), 0);
  EXPECT_EQ(store.MainPath(), home.Path() + "/Tallowmere/ScanLog/0/Fast_0_2026121114 5");
  EXPECT_TRUE(PathExists(store.MainPath() + "_Relation"));
  EXPECT_TRUE(PathExists(store.MainPath() + "_DirInfo"));
  EXPECT_EQ(store.OpenStore("../escape"), 87);
}

}  // namespace
}  // namespace tallow
