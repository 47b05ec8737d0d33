// The deep NTFS engine on small crafted disks: records placed through an MFT met during the scan,
// the contiguous guess for an MFT never seen, and parent chains that break in the ways damaged and
// reformatted volumes break them.
#include "ntfs/deep_ntfs_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ntfs_record_builder.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using test::RecordBuilder;

TEST(DeepNtfsEstimate, DefaultClusterSizeFollowsTheVolumeSize) {
  struct Row {
    const char* name;
    uint64_t bytes;
    uint32_t sectorSize;
    uint32_t expected;
  } rows[] = {
      {"5 MiB", 5ull << 20, 512, 8},      {"7 MiB", 7ull << 20, 512, 8},
      {"100 MiB", 100ull << 20, 512, 1},  {"512 MiB", 512ull << 20, 512, 1},
      {"600 MiB", 600ull << 20, 512, 2},  {"1.5 GiB", 1536ull << 20, 512, 4},
      {"3 GiB", 3ull << 30, 512, 8},      {"100 MiB, 4K sectors", 100ull << 20, 4096, 1},
      {"50 MiB, 4K sectors", 50ull << 20, 4096, 8},
  };
  for (const Row& r : rows)
    EXPECT_EQ(CProfessionalNtfsRecovery::DefaultSectorsPerCluster(r.bytes / r.sectorSize, r.sectorSize), r.expected)
        << r.name;
}

// A disk image in memory, written to a file for the engine to open.
class Disk {
 public:
  explicit Disk(size_t sectors) : bytes_(sectors * 512, 0) {}
  void Put(uint64_t sector, const std::vector<uint8_t>& data) {
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<long>(sector * 512));
  }
  std::span<const uint8_t> At(uint64_t sector) const { return std::span<const uint8_t>(bytes_).subspan(sector * 512); }
  std::string Save(const test::TempDir& dir) const {
    std::string path = dir / "disk.img";
    test::WriteFileBytes(path, bytes_);
    return path;
  }

 private:
  std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> Directory(uint32_t number, uint32_t parent, const std::u16string& name) {
  RecordBuilder b(1024, number, 0x0003);
  b.FileName(parent, name, 1);
  return b.Finish();
}

std::vector<uint8_t> ResidentFile(uint32_t number, uint32_t parent, const std::u16string& name,
                                  const std::vector<uint8_t>& content) {
  RecordBuilder b(1024, number, 0x0000);
  b.FileName(parent, name, 1);
  b.ResidentData(content);
  return b.Finish();
}

struct Listing {
  std::string path;
  ResultRecord record;
};
std::vector<Listing> ListAll(CProfessionalNtfsRecovery& engine) {
  std::vector<Listing> out;
  std::vector<std::pair<ResultRecord, uint32_t>> folders;
  RecordVector top;
  engine.GetChildren(nullptr, 0, top);
  auto add = [&](const RecordVector& children, uint32_t depth) {
    for (const ResultRecord& r : children) {
      std::string path;
      engine.GetFullPath(r, path);
      out.push_back({path + std::string(r.Name()), r});
      if (r.isFolder && depth < 8) folders.emplace_back(r, depth + 1);
    }
  };
  add(top, 0);
  while (!folders.empty()) {
    auto [folder, depth] = folders.back();
    folders.pop_back();
    RecordVector children;
    engine.GetChildren(&folder, depth, children);
    add(children, depth);
  }
  return out;
}
const Listing* Find(const std::vector<Listing>& all, const std::string& path) {
  auto it = std::find_if(all.begin(), all.end(), [&](const Listing& l) { return l.path == path; });
  return it == all.end() ? nullptr : &*it;
}

// An old volume at sector 100 whose boot sector is gone, 4 KiB clusters, its MFT in two runs:
// clusters 2-5 (records 0-15) and 10-13 (records 16-31). Its record 0 is met by the walk first.
struct OldVolume {
  static constexpr uint64_t kVolume = 100, kSpc = 8;
  static uint64_t RecordSector(uint32_t n) {
    return n < 16 ? kVolume + 2 * kSpc + 2 * n : kVolume + 10 * kSpc + 2 * (n - 16);
  }
  OldVolume() {
    RecordBuilder mft(1024, 0, 0x0001);
    mft.FileName(5, u"$MFT", 3);
    mft.NonResident(0x80, {0x11, 0x04, 0x02, 0x11, 0x04, 0x08, 0x00}, 32768);
    disk.Put(RecordSector(0), mft.Finish());
    disk.Put(RecordSector(20), Directory(20, 5, u"Dir"));
    RecordBuilder file(1024, 24, 0x0000);
    file.FileName(20, u"file.bin", 1);
    file.NonResident(0x80, {0x11, 0x01, 0x14, 0x00}, content.size());  // one cluster at LCN 20
    disk.Put(RecordSector(24), file.Finish());
    disk.Put(kVolume + 20 * kSpc, content);
    // A photo whose first cluster no longer holds a JPEG fails the content check.
    RecordBuilder fake(1024, 25, 0x0000);
    fake.FileName(20, u"fake.jpg", 1);
    fake.NonResident(0x80, {0x11, 0x01, 0x15, 0x00}, 4096);
    disk.Put(RecordSector(25), fake.Finish());
    disk.Put(kVolume + 21 * kSpc, test::RandomBytes(4096, 8));
  }
  Disk disk{400};
  std::vector<uint8_t> content = test::RandomBytes(3000, 7);
};

TEST(DeepNtfsEngine, RecordsOfAnMftMetDuringTheScanGetItsVolumeAndRuns) {
  test::ScopedDataHome home;
  test::TempDir dir;
  OldVolume old;
  const Disk& disk = old.disk;
  const std::vector<uint8_t>& content = old.content;
  const uint64_t volume = OldVolume::kVolume, spc = OldVolume::kSpc;
  auto recordSector = &OldVolume::RecordSector;

  CProfessionalNtfsRecovery engine;
  ASSERT_EQ(engine.OpenImage(disk.Save(dir), 1001), 0);
  EXPECT_EQ(engine.MftCount(), 0u);  // sector 0 holds no NTFS boot sector
  ASSERT_EQ(engine.CreateResultStore(nullptr), 0);
  EXPECT_EQ(engine.AddFileRecord(disk.At(recordSector(0)), recordSector(0)), 0);
  EXPECT_EQ(engine.MftCount(), 1u);
  EXPECT_EQ(engine.AddFileRecord(disk.At(recordSector(24)), recordSector(24)), 0);
  EXPECT_EQ(engine.AddFileRecord(disk.At(recordSector(25)), recordSector(25)), 0);
  EXPECT_EQ(engine.ResolvePendingFolders(), 0);

  auto all = ListAll(engine);
  const Listing* found = Find(all, "Dir/file.bin");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->record.volumeStart, volume);
  EXPECT_EQ(found->record.entrySector, recordSector(24));
  EXPECT_EQ(found->record.engineValue, 4096u);
  EXPECT_EQ(found->record.size, content.size());
  ASSERT_EQ(engine.Recover(&found->record, dir / "out/file.bin", 0).status, 0);
  EXPECT_TRUE(test::ReadFileBytes(dir / "out/file.bin") == content);
  uint64_t first = 0;
  ASSERT_TRUE(engine.FirstDataSector(found->record, &first));
  EXPECT_EQ(first, volume + 20 * spc);
  ResultRecord photo;
  ASSERT_EQ(engine.Store().ReadRecord(2, &photo), 0);
  EXPECT_EQ(photo.Name(), "fake.jpg");
  EXPECT_EQ(photo.contentOk, 0u);
}

TEST(DeepNtfsEngine, AStateSavedAfterAnMftRecordCarriesItToANewEngine) {
  test::ScopedDataHome home;
  test::TempDir dir;
  OldVolume old;
  const std::string image = old.disk.Save(dir);
  std::vector<uint8_t> state;
  std::string name;
  {
    CProfessionalNtfsRecovery first;
    ASSERT_EQ(first.OpenImage(image, 1001), 0);
    ASSERT_EQ(first.CreateResultStore(nullptr), 0);
    first.AddFileRecord(old.disk.At(OldVolume::RecordSector(0)), OldVolume::RecordSector(0));
    first.AddFileRecord(old.disk.At(OldVolume::RecordSector(25)), OldVolume::RecordSector(25));
    first.SaveWalkState(state);  // the scan stops here: its MFT and the pending folder "Dir" are kept
    name = std::filesystem::path(first.Store().MainPath()).filename();
  }
  CProfessionalNtfsRecovery resumed;
  ASSERT_EQ(resumed.OpenImage(image, 1001), 0);
  ASSERT_EQ(resumed.CreateResultStore(name.c_str()), 0);
  for (size_t cut : {size_t{0}, size_t{5}, state.size() / 2, state.size() - 1})
    EXPECT_FALSE(resumed.LoadWalkState(std::span<const uint8_t>(state.data(), cut))) << cut;
  EXPECT_EQ(resumed.MftCount(), 0u);
  ASSERT_TRUE(resumed.LoadWalkState(state));
  EXPECT_EQ(resumed.MftCount(), 1u);
  EXPECT_EQ(resumed.PendingFolderCount(), 1u);
  std::vector<uint8_t> again;
  resumed.SaveWalkState(again);
  EXPECT_EQ(again, state);
  resumed.AddFileRecord(old.disk.At(OldVolume::RecordSector(24)), OldVolume::RecordSector(24));
  EXPECT_EQ(resumed.ResolvePendingFolders(), 0);
  auto all = ListAll(resumed);
  const Listing* found = Find(all, "Dir/file.bin");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->record.volumeStart, OldVolume::kVolume);  // placed through the MFT met before the stop
  EXPECT_EQ(found->record.engineValue, 4096u);
  ASSERT_EQ(resumed.Recover(&found->record, dir / "out/file.bin", 0).status, 0);
  EXPECT_EQ(test::ReadFileBytes(dir / "out/file.bin"), old.content);
}

// Records of an MFT never seen are placed as if it were contiguous; every broken chain still leaves
// its files reachable, and the folders after an unreadable one are still written.
TEST(DeepNtfsEngine, BrokenParentChainsStillLeaveEveryFileReachable) {
  test::ScopedDataHome home;
  test::TempDir dir;
  Disk disk(400);
  const uint64_t base = 100;  // record 0 of the unseen MFT
  auto at = [&](uint32_t n) { return base + 2 * n; };
  disk.Put(at(41), Directory(41, 42, u"LoopA"));
  disk.Put(at(42), Directory(42, 41, u"LoopB"));
  disk.Put(at(44), ResidentFile(44, 5, u"now a file.txt", {'x'}));
  disk.Put(at(46), Directory(47, 5, u"Renumbered"));  // the slot of 46 holds another record now
  RecordBuilder good(1024, 49, 0x0002);               // a deleted directory with a DOS name first
  good.FileName(5, u"GOODFO~1", 2);
  good.FileName(5, u"Good folder", 1);
  disk.Put(at(49), good.Finish());
  struct Child {
    uint32_t number, parent;
    std::u16string name;
  } children[] = {{60, 41, u"in loop.txt"},     {61, 44, u"under file.txt"}, {62, 46, u"under renumbered.txt"},
                  {63, 0xFFFFFF, u"far.txt"},   {64, 49, u"kept.txt"}};
  for (const Child& c : children) disk.Put(at(c.number), ResidentFile(c.number, c.parent, c.name, {'a', 'b'}));

  CProfessionalNtfsRecovery engine;
  ASSERT_EQ(engine.OpenImage(disk.Save(dir), 1001), 0);
  ASSERT_EQ(engine.CreateResultStore(nullptr), 0);
  for (const Child& c : children) EXPECT_EQ(engine.AddFileRecord(disk.At(at(c.number)), at(c.number)), 0);
  // The unreadable folder's read error is reported, but the folders after it are still written.
  EXPECT_EQ(engine.ResolvePendingFolders(), 87);

  auto all = ListAll(engine);
  EXPECT_NE(Find(all, "LostFolder44/under file.txt"), nullptr);
  EXPECT_NE(Find(all, "LostFolder46/under renumbered.txt"), nullptr);
  EXPECT_NE(Find(all, "LostFolder16777215/far.txt"), nullptr);
  EXPECT_NE(Find(all, "Good folder/kept.txt"), nullptr) << "paths use the long name";
  EXPECT_EQ(Find(all, "Renumbered"), nullptr);
  // The loop ends: the file is listed once in the store, under a folder of the loop.
  RecordVector search;
  engine.Search("*.txt|", search);
  EXPECT_EQ(std::count_if(search.begin(), search.end(), [](const ResultRecord& r) { return r.Name() == "in loop.txt"; }),
            1);
}

// A sparse run holds no clusters on the disk: it comes out as zeros, not as the bytes of whatever
// cluster the previous run ended at.
TEST(DeepNtfsEngine, SparseRunsComeOutAsZeros) {
  test::ScopedDataHome home;
  test::TempDir dir;
  Disk disk(400);
  std::vector<uint8_t> first = test::RandomBytes(4096, 1), last = test::RandomBytes(4096, 2);
  disk.Put(20 * 8, first);
  disk.Put(21 * 8, test::RandomBytes(4096, 3));  // not part of the file
  disk.Put(22 * 8, last);
  RecordBuilder file(1024, 70, 0x0000);
  file.FileName(5, u"sparse.bin", 1);
  // LCN 20 for one cluster, one sparse cluster, then LCN 22 for one cluster.
  file.NonResident(0x80, {0x11, 0x01, 0x14, 0x01, 0x01, 0x11, 0x01, 0x02, 0x00}, 3 * 4096);
  const uint64_t sector = 300;
  disk.Put(sector, file.Finish());

  CProfessionalNtfsRecovery engine;
  ASSERT_EQ(engine.OpenImage(disk.Save(dir), 1001), 0);
  ASSERT_EQ(engine.CreateResultStore(nullptr), 0);
  ASSERT_EQ(engine.AddFileRecord(disk.At(sector), sector), 0);
  auto all = ListAll(engine);
  const Listing* found = Find(all, "sparse.bin");
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(engine.Recover(&found->record, dir / "sparse.bin", 0).status, 0);
  std::vector<uint8_t> expected = first;
  expected.resize(2 * 4096, 0);
  expected.insert(expected.end(), last.begin(), last.end());
  EXPECT_TRUE(test::ReadFileBytes(dir / "sparse.bin") == expected);
}

// A resumed scan reopens its store: files found after the stop join the folders written before it,
// and those folders are not listed twice.
TEST(DeepNtfsEngine, AResumedScanDoesNotWriteItsFoldersAgain) {
  test::ScopedDataHome home;
  test::TempDir dir;
  Disk disk(400);
  auto at = [](uint32_t n) { return 100 + 2 * uint64_t{n}; };
  disk.Put(at(40), Directory(40, 5, u"Album"));
  disk.Put(at(41), ResidentFile(41, 40, u"before.txt", {'1'}));
  disk.Put(at(42), ResidentFile(42, 40, u"after.txt", {'2'}));
  const std::string image = disk.Save(dir);
  std::string name;
  {
    CProfessionalNtfsRecovery first;
    ASSERT_EQ(first.OpenImage(image, 1001), 0);
    ASSERT_EQ(first.CreateResultStore(nullptr), 0);
    first.AddFileRecord(disk.At(at(41)), at(41));
    first.ResolvePendingFolders();  // the scan was stopped here
    name = std::filesystem::path(first.Store().MainPath()).filename();
  }
  CProfessionalNtfsRecovery resumed;
  ASSERT_EQ(resumed.OpenImage(image, 1001), 0);
  ASSERT_EQ(resumed.CreateResultStore(name.c_str()), 0);
  resumed.AddFileRecord(disk.At(at(42)), at(42));
  resumed.ResolvePendingFolders();
  auto all = ListAll(resumed);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Listing& l) { return l.path == "Album"; }), 1);
  EXPECT_NE(Find(all, "Album/before.txt"), nullptr);
  EXPECT_NE(Find(all, "Album/after.txt"), nullptr);
}

// Garbage that passes the record test must not make the engine's tables grow without bound: forged
// "$MFT" records beyond the MFT bound are not kept, and past the pending-folder bound a file whose
// folder can no longer be written is listed at the top level instead of below a folder that never comes.
TEST(DeepNtfsEngine, ForgedRecordsAreBounded) {
  test::ScopedDataHome home;
  test::TempDir dir;
  Disk disk(16);
  CProfessionalNtfsRecovery engine;
  ASSERT_EQ(engine.OpenImage(disk.Save(dir), 1001), 0);
  ASSERT_EQ(engine.CreateResultStore(nullptr), 0);
  RecordBuilder mft(1024, 0, 0x0001);
  mft.FileName(5, u"$mft", 1);
  mft.NonResident(0x80, {0x11, 0x04, 0x02, 0x00}, 16384);
  std::vector<uint8_t> bytes = mft.Finish();
  for (uint64_t sector = 0; sector < 10 * kDeepNtfsMaxMfts; ++sector) engine.AddFileRecord(bytes, 1000 + sector * 2);
  EXPECT_EQ(engine.MftCount(), kDeepNtfsMaxMfts);
  EXPECT_EQ(engine.GetRecordCount(), 0u) << "record 0 is never listed";

  RecordBuilder file(1024, 100, 0x0000);
  size_t name = file.FileName(0x10000000, u"x.bin", 1);
  file.ResidentData({1});
  bytes = file.Finish();
  const uint32_t forged = static_cast<uint32_t>(kDeepNtfsMaxPendingFolders) + 3;
  for (uint32_t i = 0; i < forged; ++i) {
    test::Put32(bytes, name + 0x18, 0x10000000 + i);  // every record names another missing folder
    engine.AddFileRecord(bytes, 1ull << 40);
  }
  EXPECT_EQ(engine.PendingFolderCount(), kDeepNtfsMaxPendingFolders);
  EXPECT_LT(engine.TableBytes(), 16u << 20);
  RecordVector top;
  ASSERT_EQ(engine.GetChildren(nullptr, 0, top), 0);
  EXPECT_EQ(std::count_if(top.begin(), top.end(), [](const ResultRecord& r) { return !r.isFolder; }), 3);
}

}  // namespace
}  // namespace tallow
