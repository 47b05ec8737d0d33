// The fast NTFS engine on a crafted volume: a boot sector, an MFT in two runs, and records built
// byte by byte for the cases real tools do not make on demand (looping folders, names in DOS-first
// order, a bitmap with a known pattern).
#include "ntfs/fast_ntfs_recovery.h"

#include <gtest/gtest.h>

#include <set>

#include "ntfs_record_builder.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using test::Put16;
using test::Put64;
using test::RecordBuilder;

// 2 MiB, 512-byte sectors, 2 sectors per cluster. MFT: 32 clusters at LCN 32 (records 0-31, sectors
// 64-127) and 32 clusters at LCN 468 (records 32-63, sectors 936-999). $Bitmap: one cluster at LCN 900.
class FastNtfsCraftedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_.assign(2 << 20, 0);
    Put16(image_, 0x0B, 512);
    image_[0x0D] = 2;
    Put64(image_, 0x30, 32);
    RecordBuilder mft(1024, 0, kRecordInUse);
    mft.FileName(5, u"$MFT", kNamespaceWin32);
    mft.NonResident(kAttrData, {0x11, 0x20, 0x20, 0x21, 0x20, 0xB4, 0x01, 0x00}, 64 * 1024);
    Put(0, mft.Finish());
    RecordBuilder root(1024, 5, kRecordInUse | kRecordDirectory);
    root.FileName(5, u".", kNamespaceWin32);
    Put(5, root.Finish());
    RecordBuilder bitmap(1024, 6, kRecordInUse);
    bitmap.FileName(5, u"$Bitmap", kNamespaceWin32);
    bitmap.NonResident(kAttrData, {0x21, 0x01, 0x84, 0x03, 0x00}, 256);
    Put(6, bitmap.Finish());
  }
  void Put(uint32_t number, const std::vector<uint8_t>& record) {
    size_t sector = number < 32 ? 64 + 2 * number : 936 + 2 * (number - 32);
    std::copy(record.begin(), record.end(), image_.begin() + static_cast<ptrdiff_t>(sector * 512));
  }
  void Dir(uint32_t number, uint16_t flags, uint32_t parent, std::vector<std::pair<std::u16string, uint8_t>> names) {
    RecordBuilder b(1024, number, flags);
    for (const auto& [name, nameSpace] : names) b.FileName(parent, name, nameSpace);
    Put(number, b.Finish());
  }
  void File(uint32_t number, uint32_t parent, std::vector<std::pair<std::u16string, uint8_t>> names,
            std::vector<uint8_t> content) {
    RecordBuilder b(1024, number, 0);
    for (const auto& [name, nameSpace] : names) b.FileName(parent, name, nameSpace, content.size());
    b.ResidentData(content);
    Put(number, b.Finish());
  }
  void Open() {
    test::WriteFileBytes(dir_ / "crafted.img", image_);
    ASSERT_EQ(engine_.OpenImage(dir_ / "crafted.img", 1001), 0);
  }
  // Every listed file and folder by path, walking from the top level.
  void List(const ResultRecord* folder, uint32_t depth, const std::string& prefix, std::map<std::string, ResultRecord>& out) {
    RecordVector children;
    ASSERT_EQ(engine_.GetChildren(folder, depth, children), 0);
    for (const ResultRecord& c : children) {
      std::string path = prefix + std::string(c.Name()) + (c.isFolder ? "/" : "");
      out[path] = c;
      if (c.isFolder) List(&c, folder ? depth + 1 : 1, path, out);
    }
  }

  test::ScopedDataHome home_;
  test::TempDir dir_;
  std::vector<uint8_t> image_;
  CFastNtfsRecovery engine_;
};

TEST_F(FastNtfsCraftedTest, FoldersNamesLostFoldersAndLoops) {
  // A live folder in the second MFT run whose DOS name comes first; a deleted file in it, also
  // DOS name first.
  Dir(40, kRecordInUse | kRecordDirectory, 5, {{u"LONGFO~1", kNamespaceDos}, {u"Long folder name", kNamespaceWin32}});
  File(41, 40, {{u"PHOTO~1.TXT", kNamespaceDos}, {u"photo of the sea.txt", kNamespaceWin32}}, {'s', 'e', 'a'});
  // Deleted folder 20 inside deleted folder 21; a file in 20.
  Dir(21, kRecordDirectory, 5, {{u"old", kNamespaceWin32}});
  Dir(20, kRecordDirectory, 21, {{u"older", kNamespaceWin32}});
  File(22, 20, {{u"inner.txt", kNamespaceWin32}}, {'i'});
  // A file whose folder's record now holds a live file.
  RecordBuilder reused(1024, 23, kRecordInUse);
  reused.FileName(5, u"newcomer.txt", kNamespaceWin32);
  Put(23, reused.Finish());
  File(24, 23, {{u"orphan.txt", kNamespaceWin32}}, {'o'});
  // Folders 25 and 26 are each other's parent; a file in 25.
  Dir(25, kRecordDirectory, 26, {{u"a", kNamespaceWin32}});
  Dir(26, kRecordDirectory, 25, {{u"b", kNamespaceWin32}});
  File(27, 25, {{u"looped.txt", kNamespaceWin32}}, {'l'});
  // A live file and a deleted system record are never listed.
  RecordBuilder live(1024, 28, kRecordInUse);
  live.FileName(5, u"live.txt", kNamespaceWin32);
  Put(28, live.Finish());
  File(9, 5, {{u"$Secure", kNamespaceWin32}}, {'x'});
  Open();
  ASSERT_EQ(engine_.Scan(nullptr), 0);

  std::map<std::string, ResultRecord> listed;
  List(nullptr, 0, "", listed);
  std::set<std::string> paths;
  for (const auto& [path, r] : listed) paths.insert(path);
  EXPECT_EQ(paths, (std::set<std::string>{"Long folder name/", "Long folder name/photo of the sea.txt", "old/",
                                          "old/older/", "old/older/inner.txt", "LostFolder23/",
                                          "LostFolder23/orphan.txt"}));
  std::string path;
  ASSERT_EQ(engine_.GetFullPath(listed["Long folder name/photo of the sea.txt"], path), 0);
  EXPECT_EQ(path, "Long folder name/");
  EXPECT_EQ(listed["LostFolder23/"].engineValue, 0xFFFFFFFFu);
  EXPECT_EQ(listed["old/older/inner.txt"].engineValue, 1024u);
  EXPECT_EQ(listed["Long folder name/photo of the sea.txt"].entrySector, 936u + 2 * (41 - 32));

  // The looping chain ends; its file is still found by a search.
  RecordVector found;
  EXPECT_EQ(engine_.Search("*.txt|", found), 1);
  std::set<std::string> names;
  for (const ResultRecord& r : found) names.insert(std::string(r.Name()));
  EXPECT_TRUE(names.count("looped.txt"));
  EXPECT_FALSE(names.count("live.txt"));

  // A second scan in the same minute starts over instead of listing everything twice.
  const uint64_t records = engine_.GetRecordCount();
  ASSERT_EQ(engine_.Scan(nullptr), 0);
  EXPECT_EQ(engine_.GetRecordCount(), records);
  listed.clear();
  List(nullptr, 0, "", listed);

  // Resident content comes back as it was.
  ASSERT_EQ(engine_.Recover(&listed["old/"], dir_ / "out/old", 0).status, 0);
  EXPECT_EQ(test::ReadFileBytes(dir_ / "out/old/older/inner.txt"), std::vector<uint8_t>{'i'});
}

TEST_F(FastNtfsCraftedTest, FreeRangesStartAndEndOnFreeClusters) {
  // Clusters 0-2 allocated, 3-7 free, 8-15 allocated, 16-23 free, 24 allocated, the rest allocated.
  std::vector<uint8_t> bits(256, 0xFF);
  bits[0] = 0x07;
  bits[2] = 0x00;
  bits[3] = 0x01 | 0xFE;
  std::copy(bits.begin(), bits.end(), image_.begin() + 1800 * 512);
  Open();
  ASSERT_EQ(engine_.LoadAllocationMap(), 0);
  struct Case {
    const char* name;
    uint64_t position, expectPosition, expectCount;
  } cases[] = {
      {"inside an allocated cluster: to the next free cluster's start", 1, 6, 10},
      {"inside a free cluster: the rest of the run", 7, 7, 9},
      {"over a whole allocated byte", 16, 32, 16},
      {"fully allocated tail: unchanged, nothing free", 60, 60, 0},
      {"beyond the volume", 5000, 4096, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t position = c.position, count = 99;
    ASSERT_EQ(engine_.GetNextFreeRange(&position, &count), 1);
    EXPECT_EQ(position, c.expectPosition);
    EXPECT_EQ(count, c.expectCount);
  }
}

TEST_F(FastNtfsCraftedTest, ParseMftRecordRefusesWhatIsNoRecord) {
  Open();
  std::vector<uint8_t> junk(1024, 0xAB);
  EXPECT_EQ(engine_.ParseMftRecord(junk, 30, 2), kNtfsNotFileRecord);  // becomes a lost folder
  std::vector<uint8_t> shortRecord(100, 0);
  EXPECT_EQ(engine_.ParseMftRecord(shortRecord, 30, 1), kErrorInvalidParameter);
  // A record claiming attributes far beyond itself is walked no further than its own bytes.
  RecordBuilder b(1024, 31, 0);
  b.FileName(5, u"x.txt", kNamespaceWin32);
  std::vector<uint8_t> rec = b.Finish();
  Put16(rec, 0x14, 0xFFF0);
  EXPECT_EQ(engine_.ParseMftRecord(rec, 31, 1), 0);
}

}  // namespace
}  // namespace tallow
