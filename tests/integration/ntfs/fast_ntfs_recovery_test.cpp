// The fast NTFS scan on volumes made by mkntfs and filled through ntfs-3g (FUSE): files copied in,
// deleted, the volume unmounted. The Sleuth Kit's `fls -r -d` is the oracle for what a listing of
// deleted files must contain; the files we copied in are the oracle for recovered bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disk/drive_numbers.h"
#include "engine/result_store.h"
#include "ntfs/fast_ntfs_recovery.h"
#include "ntfs/ntfs_structures.h"
#include "platform/file_io.h"
#include "support/card_builders.h"
#include "support/media_samples.h"
#include "support/test_support.h"

namespace tallow {
namespace {



bool HaveNtfsTools() {
  return test::HaveTool("mkntfs") && test::HaveTool("ntfs-3g") && test::HaveTool("fls") && test::HaveTool("istat") &&
         test::HaveTool("python3") && PathExists("/dev/fuse") && geteuid() == 0;
}

// Fills the volume in four mounts. The folder "reused" is made first so that its record is the
// lowest one freed later; after it and its file are deleted, the next mount's new file takes that
// record, leaving orphan.dat with a parent that is now a file. The 1400 one-cluster files, the filler
// and the deletions between them leave only one-cluster holes, so frag.bin lands in 5 pieces and
// many.bin in hundreds, more than its record can hold with its name: ntfs-3g moves the name to
// an extension record behind an attribute list. ntfs-3g's own unlink drops that name, so many.bin
// is deleted the way Windows leaves a deleted file instead: the flags of its records cleared,
// every attribute kept.
constexpr const char* kPopulate = R"SH(
set -e
mnt=$1; dev=$2; src=$3
ntfs-3g "$dev" "$mnt"
mkdir "$mnt/reused"; cp "$src/orphan.dat" "$mnt/reused/"
mkdir -p "$mnt/docs/deep/a/b" "$mnt/photos" "$mnt/trip" "$mnt/frag"
cp "$src/report.txt" "$mnt/docs/"
cp "$src/nested.bin" "$mnt/docs/deep/a/b/"
cp "$src/pic.jpg" "$mnt/photos/"
cp "$src/long.txt" "$mnt/A long name for the short name test.txt"
python3 -c 'import os,sys; os.setxattr(sys.argv[1], "system.ntfs_dos_name", b"ALONGN~1.TXT")' "$mnt/A long name for the short name test.txt"
cp "$src/x1.txt" "$src/x2.bin" "$mnt/trip/"
cp "$src/keep.txt" "$mnt/"
python3 -c 'import sys
for i in range(1400): open("%s/frag/s%04d" % (sys.argv[1], i), "wb").write(b"k" * 4096)' "$mnt"
dd if=/dev/zero of="$mnt/filler" bs=64k 2>/dev/null || true
sync
for i in 1 3 5 7 9; do rm "$mnt/frag/s000$i"; done
cp "$src/frag.bin" "$mnt/"
python3 -c 'import os,sys
for i in range(11, 1400, 2): os.remove("%s/frag/s%04d" % (sys.argv[1], i))' "$mnt"
cp "$src/many.bin" "$mnt/"
umount "$mnt"
ntfs-3g "$dev" "$mnt"; rm "$mnt/reused/orphan.dat"; rmdir "$mnt/reused"; umount "$mnt"
ntfs-3g "$dev" "$mnt"; echo newcomer > "$mnt/newcomer.txt"; umount "$mnt"
ntfs-3g "$dev" "$mnt"
rm "$mnt/docs/report.txt" "$mnt/docs/deep/a/b/nested.bin" "$mnt/photos/pic.jpg" "$mnt/frag.bin"
rm "$mnt/A long name for the short name test.txt"
rm -r "$mnt/trip"
umount "$mnt"
python3 - "$dev" many.bin <<'PY'
import struct, subprocess, sys
image, name = sys.argv[1], sys.argv[2]
out = subprocess.run(["fls", "-p", image], capture_output=True, text=True, check=True).stdout
number = next(int(l.split()[1].split("-")[0]) for l in out.splitlines() if l.endswith("\t" + name))
with open(image, "r+b") as f:
    data = f.read()
    for at in range(0, len(data) - 1024, 512):
        if data[at:at + 4] != b"FILE":
            continue
        own = struct.unpack_from("<I", data, at + 0x2C)[0]
        base = struct.unpack_from("<Q", data, at + 0x20)[0] & 0xFFFFFFFFFFFF
        if own == number or base == number:
            f.seek(at + 0x16)
            f.write(b"\0\0")
PY
)SH";

// Every file record of the scan with its path, found by walking the folders from the top level.
void ListTree(CFastNtfsRecovery& engine, const ResultRecord* folder, uint32_t depth, const std::string& prefix,
              std::map<std::string, ResultRecord>& out, int guard = 0) {
  ASSERT_LT(guard, 20);
  RecordVector children;
  ASSERT_EQ(engine.GetChildren(folder, depth, children), 0);
  for (const ResultRecord& child : children) {
    std::string path = prefix + std::string(child.Name());
    if (child.isFolder) {
      out[path + "/"] = child;
      ListTree(engine, &child, folder ? depth + 1 : 1, path + "/", out, guard + 1);
    } else {
      out[path] = child;
    }
  }
}

struct FlsEntry {
  std::string type;  // "r/r", "d/d", ...
  uint64_t inode = 0;
  std::string path;
};

std::vector<FlsEntry> Fls(const std::string& image, const std::string& flags) {
  std::string out;
  EXPECT_EQ(test::Run("fls " + flags + " -p '" + image + "'", &out), 0);
  std::vector<FlsEntry> entries;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    FlsEntry e;
    e.type = line.substr(0, 3);
    std::string head = line.substr(0, tab);
    size_t at = head.find_first_of("0123456789", 3);
    if (at == std::string::npos) continue;
    e.inode = std::stoull(head.substr(at));
    e.path = line.substr(tab + 1);
    entries.push_back(e);
  }
  return entries;
}

class FastNtfsVolumeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveNtfsTools()) return;
    dir_ = new test::TempDir();
    std::string src = *dir_ / "src";
    CreateDirectories(src);
    auto put = [&](const std::string& name, std::vector<uint8_t> bytes) {
      test::WriteFileBytes(src + "/" + name, bytes);
      (*originals_)[name] = std::move(bytes);
    };
    originals_ = new std::map<std::string, std::vector<uint8_t>>();
    std::string text = "Holiday notes, day one: the ferry left at nine.\n";
    put("report.txt", std::vector<uint8_t>(text.begin(), text.end()));
    put("nested.bin", test::RandomBytes(20000, 1));
    CreateDirectories(*dir_ / "samples");
    std::vector<uint8_t> jpg = test::MakeToolSample("jpg", *dir_ / "samples");
    if (jpg.empty()) {  // no ImageMagick: a hand-made JFIF head is all the content check reads
      jpg = test::RandomBytes(9000, 2);
      const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
      std::copy(std::begin(head), std::end(head), jpg.begin());
    }
    put("pic.jpg", jpg);
    put("long.txt", test::RandomBytes(5000, 3));
    put("frag.bin", test::RandomBytes(5 * 4096 - 100, 4));
    put("many.bin", test::RandomBytes(680 * 4096 - 7, 5));
    put("x1.txt", std::vector<uint8_t>(300, 'x'));
    put("x2.bin", test::RandomBytes(12345, 6));
    put("orphan.dat", test::RandomBytes(3000, 7));
    put("keep.txt", test::RandomBytes(7000, 8));

    image_ = new std::string(*dir_ / "ntfs.img");
    std::string mnt = *dir_ / "mnt";
    CreateDirectories(mnt);
    test::WriteFileBytes(*dir_ / "populate.sh", std::vector<uint8_t>(kPopulate, kPopulate + strlen(kPopulate)));
    std::string log;
    ok_ = test::Run("truncate -s 24M '" + *image_ + "' && mkntfs -F -Q -T -q -c 4096 -s 512 -p 0 -H 0 -S 0 '" + *image_ +
                  "' && bash '" + dir_->Path() + "/populate.sh' '" + mnt + "' '" + *image_ + "' '" + src + "'",
              &log) == 0;
    if (!ok_) {
      test::Run("umount '" + mnt + "'", nullptr);
      std::fprintf(stderr, "populating failed: %s\n", log.c_str());
    }
  }
  static void TearDownTestSuite() {
    delete image_;
    delete originals_;
    delete dir_;
  }
  void SetUp() override {
    if (!HaveNtfsTools()) GTEST_SKIP() << "mkntfs, ntfs-3g, FUSE, The Sleuth Kit or root missing";
    ASSERT_TRUE(ok_);
  }

  // The cases share one image: building it takes most of the time.
  void ListsWhatFlsListsAndRecoversIt();
  void SearchPreviewAndReopenedResults();
  void FreeRangesCoverExactlyTheClustersTskSeesFree();

  static inline test::TempDir* dir_ = nullptr;
  static inline std::string* image_ = nullptr;
  static inline std::map<std::string, std::vector<uint8_t>>* originals_ = nullptr;
  static inline bool ok_ = false;
  test::ScopedDataHome home_;
};

void FastNtfsVolumeTest::ListsWhatFlsListsAndRecoversIt() {
  CFastNtfsRecovery engine;
  ASSERT_EQ(engine.OpenImage(*image_, 1001), 0);
  EXPECT_EQ(engine.Geometry().recordSize, 1024u);
  ASSERT_EQ(engine.Scan(nullptr), 0);
  std::map<std::string, ResultRecord> listed;
  ListTree(engine, nullptr, 0, "", listed);

  // Every deleted file of fls, under the same path (system records and fls's orphan folder aside).
  std::vector<FlsEntry> deleted = Fls(*image_, "-r -d");
  size_t compared = 0;
  for (const FlsEntry& e : deleted) {
    if (e.type.size() != 3 || e.type[2] != 'r' || e.inode <= 11 || e.path.rfind("$OrphanFiles", 0) == 0 ||
        e.path.find(':') != std::string::npos)
      continue;
    ++compared;
    EXPECT_TRUE(listed.count(e.path)) << "fls lists " << e.path << " (" << e.inode << ")";
  }
  EXPECT_GE(compared, 7u);

  // Long names, not DOS names; live files are not listed.
  EXPECT_TRUE(listed.count("A long name for the short name test.txt"));
  EXPECT_FALSE(listed.count("ALONGN~1.TXT"));
  EXPECT_FALSE(listed.count("keep.txt"));
  EXPECT_FALSE(listed.count("filler"));
  for (const auto& [path, record] : listed) {
    EXPECT_GT(record.keyLow, 11u) << path;
    EXPECT_EQ(record.engineCode, 0u);
    EXPECT_EQ(record.volumeTag, 1001);
  }
  // The live folders on the way are listed, and so is the deleted one.
  EXPECT_TRUE(listed.count("docs/deep/a/b/nested.bin"));
  EXPECT_TRUE(listed.count("trip/x2.bin"));

  // The parent of orphan.dat now holds newcomer.txt: the file sits in a lost folder of that number.
  uint64_t newcomer = 0;
  for (const FlsEntry& e : Fls(*image_, "-r")) if (e.path == "newcomer.txt") newcomer = e.inode;
  ASSERT_NE(newcomer, 0u);
  std::string lost = "LostFolder" + std::to_string(newcomer) + "/orphan.dat";
  ASSERT_TRUE(listed.count(lost)) << lost;
  std::string fullPath;
  ASSERT_EQ(engine.GetFullPath(listed[lost], fullPath), 0);
  EXPECT_EQ(fullPath, "LostFolder" + std::to_string(newcomer) + "/");

  // Byte for byte, each file to its own destination.
  const std::map<std::string, std::string> files = {
      {"docs/report.txt", "report.txt"},   {"docs/deep/a/b/nested.bin", "nested.bin"},
      {"photos/pic.jpg", "pic.jpg"},       {"A long name for the short name test.txt", "long.txt"},
      {"frag.bin", "frag.bin"},            {"many.bin", "many.bin"},
      {lost, "orphan.dat"},                {"trip/x1.txt", "x1.txt"}};
  test::TempDir out;
  for (const auto& [path, original] : files) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(listed.count(path));
    const ResultRecord& r = listed[path];
    EXPECT_EQ(r.size, originals_->at(original).size());
    EXPECT_EQ(r.contentOk, 1u);
    std::string dest = out / ("files/" + original);
    ASSERT_EQ(engine.Recover(&r, dest, 0).status, 0);
    EXPECT_TRUE(test::ReadFileBytes(dest) == originals_->at(original));
  }

  // The fragmented files really are: several runs, and for many.bin more than a record can list.
  SectorDevice device;
  ASSERT_EQ(OpenImageDevice(device, *image_), 0);
  NtfsReader reader;
  reader.Reset(&device, engine.Geometry());
  reader.MftRuns() = engine.MftRuns();
  std::vector<NtfsRun> runs;
  ASSERT_EQ(reader.ReadAttributeRuns(listed["frag.bin"].entrySector, kAttrData, runs), 0);
  EXPECT_GE(runs.size(), 3u);
  runs.clear();
  ASSERT_EQ(reader.ReadAttributeRuns(listed["many.bin"].entrySector, kAttrData, runs), 0);
  EXPECT_GT(runs.size(), 100u);
  std::string istat;
  test::Run("istat '" + *image_ + "' " + std::to_string(listed["many.bin"].keyLow), &istat);
  EXPECT_NE(istat.find("$ATTRIBUTE_LIST"), std::string::npos) << istat;

  // A deleted folder comes out as a tree.
  ASSERT_EQ(engine.Recover(&listed["trip/"], out / "tree/trip", 0).status, 0);
  EXPECT_TRUE(test::ReadFileBytes(out / "tree/trip/x1.txt") == originals_->at("x1.txt"));
  EXPECT_TRUE(test::ReadFileBytes(out / "tree/trip/x2.bin") == originals_->at("x2.bin"));

  // Top level count: every listed file.
  uint32_t count = 0;
  ASSERT_EQ(engine.GetFileCount(nullptr, 0, &count), 0);
  size_t files_listed = 0;
  for (const auto& [path, record] : listed) files_listed += record.isFolder ? 0 : 1;
  EXPECT_EQ(count, files_listed);
}

void FastNtfsVolumeTest::SearchPreviewAndReopenedResults() {
  CFastNtfsRecovery engine;
  ASSERT_EQ(engine.OpenImage(*image_, 1002), 0);
  ASSERT_EQ(engine.Scan(nullptr), 0);
  RecordVector found;
  EXPECT_EQ(engine.Search("*.jpg|*.bin|", found), 1);
  std::set<std::string> names;
  for (const ResultRecord& r : found) names.insert(std::string(r.Name()));
  EXPECT_EQ(names, (std::set<std::string>{"pic.jpg", "nested.bin", "frag.bin", "many.bin", "x2.bin"}));

  // A photo goes to the preview file, a text file into the buffer clipped to its capacity.
  for (const ResultRecord& r : found) {
    if (r.Name() != "pic.jpg") continue;
    std::string path;
    uint32_t count = 0;
    ASSERT_EQ(engine.ExtractPreview(&r, path, nullptr, &count, nullptr, nullptr), 0);
    EXPECT_NE(path.find("tmp.jpg"), std::string::npos);
    EXPECT_TRUE(test::ReadFileBytes(path) == originals_->at("pic.jpg"));
  }
  RecordVector texts;
  engine.Search("*.txt|", texts);
  bool sawReport = false;
  for (const ResultRecord& r : texts) {
    if (r.Name() != "report.txt") continue;
    sawReport = true;
    std::vector<uint8_t> buffer(10);
    uint32_t count = 10;
    std::string path;
    ASSERT_EQ(engine.ExtractPreview(&r, path, buffer.data(), &count, nullptr, nullptr), 0);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "Holiday no");
  }
  EXPECT_TRUE(sawReport);

  // The stored result opens again by name and browses the same.
  std::string name = engine.Store().MainPath();
  name = name.substr(name.rfind('/') + 1);
  uint64_t records = engine.GetRecordCount();
  CFastNtfsRecovery again;
  ASSERT_EQ(again.OpenImage(*image_, 1002), 0);
  ASSERT_EQ(again.Scan(name.c_str()), 0);
  EXPECT_EQ(again.GetRecordCount(), records);
  RecordVector top;
  ASSERT_EQ(again.GetChildren(nullptr, 0, top), 0);
  EXPECT_FALSE(top.empty());
}

void FastNtfsVolumeTest::FreeRangesCoverExactlyTheClustersTskSeesFree() {
  CFastNtfsRecovery engine;
  ASSERT_EQ(engine.OpenImage(*image_, 1003), 0);
  uint64_t position = 0, count = 0;
  EXPECT_EQ(engine.GetNextFreeRange(&position, &count), 0);  // no map yet
  ASSERT_EQ(engine.LoadAllocationMap(), 0);
  std::set<uint64_t> ours;
  position = 3;  // inside the allocated boot cluster: moves to the first free cluster's start
  while (position < engine.SectorCount()) {
    ASSERT_EQ(engine.GetNextFreeRange(&position, &count), 1);
    if (count == 0) break;
    EXPECT_EQ(position % 8, 0u);
    EXPECT_EQ(count % 8, 0u);
    for (uint64_t s = position; s < position + count; s += 8) ours.insert(s / 8);
    position += count;
  }
  std::string blkls;
  ASSERT_EQ(test::Run("blkls -l -e '" + *image_ + "' | grep '|f$' | cut -d'|' -f1", &blkls), 0);
  std::set<uint64_t> theirs;
  std::istringstream lines(blkls);
  for (uint64_t cluster; lines >> cluster;) theirs.insert(cluster);
  EXPECT_GT(theirs.size(), 10u);
  EXPECT_TRUE(ours == theirs) << ours.size() << " free clusters against " << theirs.size();

  position = engine.SectorCount() + 5;
  ASSERT_EQ(engine.GetNextFreeRange(&position, &count), 1);
  EXPECT_EQ(position, engine.SectorCount());
  EXPECT_EQ(count, 0u);
}

TEST_F(FastNtfsVolumeTest, ListsLikeFlsRecoversSearchesPreviewsAndAnswersFreeRanges) {
  {
    SCOPED_TRACE("listing and recovery");
    ListsWhatFlsListsAndRecoversIt();
  }
  {
    SCOPED_TRACE("search, preview, reopening");
    SearchPreviewAndReopenedResults();
  }
  {
    SCOPED_TRACE("free ranges");
    FreeRangesCoverExactlyTheClustersTskSeesFree();
  }
}

// A volume of 4096-byte sectors on a loop device of 4096-byte logical sectors: one-sector records,
// eight fix-up words; opened both as a disk and as an image file of 512-byte units.
TEST(FastNtfs4kSectors, ScansAndRecoversThroughDiskAndImage) {
  if (!HaveNtfsTools() || !test::CanUseLoopDevices()) GTEST_SKIP() << "needs root, loop devices and FUSE";
  test::ScopedDataHome home;
  test::TempDir dir;
  std::string image = dir / "ntfs4k.img";
  std::vector<uint8_t> small = {'s', 'u', 'n', '\n'};
  std::vector<uint8_t> big = test::RandomBytes(50000, 9);
  test::WriteFileBytes(dir / "small.txt", small);
  test::WriteFileBytes(dir / "big.bin", big);
  ASSERT_EQ(test::MakeNtfsCard(image, 16, "-T -s 4096 -c 4096 -p 0 -H 0 -S 0"), 0);
  std::string drive;
  {
    test::LoopDevice loop(image, false, 4096, false);
    ASSERT_TRUE(loop.Ok());
    std::string mnt = dir / "mnt";
    CreateDirectories(mnt);
    std::string script = "set -e; ntfs-3g " + loop.Device() + " '" + mnt + "'; mkdir '" + mnt + "/cam'; cp '" +
                         dir / "small.txt" + "' '" + dir / "big.bin" + "' '" + mnt + "/cam/'; umount '" + mnt +
                         "'; ntfs-3g " + loop.Device() + " '" + mnt + "'; rm '" + mnt + "/cam/small.txt' '" + mnt +
                         "/cam/big.bin'; umount '" + mnt + "'";
    ASSERT_EQ(test::Run(script), 0);

    std::optional<int> number = DriveNumbers::Instance().NumberOf(loop.Name());
    ASSERT_TRUE(number.has_value());
    CFastNtfsRecovery disk;
    ASSERT_EQ(disk.OpenDisk(*number, 0, 4096, 7), 0);
    EXPECT_EQ(disk.Geometry().sectorSize, 4096u);
    EXPECT_EQ(disk.Geometry().recordSize, 4096u);
    EXPECT_EQ(disk.Geometry().fixupCount, 8u);
    ASSERT_EQ(disk.Scan(nullptr), 0);
    std::map<std::string, ResultRecord> listed;
    ListTree(disk, nullptr, 0, "", listed);
    ASSERT_TRUE(listed.count("cam/small.txt"));
    ASSERT_TRUE(listed.count("cam/big.bin"));
    ASSERT_EQ(disk.Recover(&listed["cam/"], dir / "out/cam", 0).status, 0);
    EXPECT_TRUE(test::ReadFileBytes(dir / "out/cam/small.txt") == small);
    EXPECT_TRUE(test::ReadFileBytes(dir / "out/cam/big.bin") == big);
  }

  CFastNtfsRecovery file;
  ASSERT_EQ(file.OpenImage(image, 1004), 0);
  EXPECT_EQ(file.SectorCount(), uint64_t{16} << 11);  // 512-byte units of the image file
  ASSERT_EQ(file.Scan(nullptr), 0);
  std::map<std::string, ResultRecord> listed;
  ListTree(file, nullptr, 0, "", listed);
  ASSERT_TRUE(listed.count("cam/big.bin"));
  ASSERT_EQ(file.Recover(&listed["cam/big.bin"], dir / "out2/big.bin", 0).status, 0);
  EXPECT_TRUE(test::ReadFileBytes(dir / "out2/big.bin") == big);
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

// Puts an $ATTRIBUTE_LIST into record 0 ($MFT) of an image, after its $STANDARD_INFORMATION: value
// holds the list's entries when resident; otherwise the list lies in `clusters` clusters at lcn.
// The record's fix-ups are undone before and applied again after.
void InsertMftAttributeList(const std::string& image, const std::vector<uint8_t>& value, uint64_t lcn,
                            uint64_t clusters) {
  std::vector<uint8_t> all = test::ReadFileBytes(image);
  auto le = [&](uint64_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | all[at + static_cast<uint64_t>(i)];
    return v;
  };
  auto put = [](std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  const uint64_t clusterBytes = le(11, 2) * all[13];
  const uint64_t at = le(0x30, 8) * clusterBytes;
  std::vector<uint8_t> record(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + 1024));
  const size_t usa = record[4] | record[5] << 8, usaCount = record[6] | record[7] << 8;
  for (size_t i = 1; i < usaCount; ++i) record[i * 512 - 2] = record[usa + 2 * i], record[i * 512 - 1] = record[usa + 2 * i + 1];

  std::vector<uint8_t> attribute;
  if (clusters == 0) {
    attribute.assign(0x18 + value.size(), 0);
    put(attribute, 0x10, value.size(), 4);
    put(attribute, 0x14, 0x18, 2);
  } else {
    attribute.assign(0x48, 0);
    attribute[8] = 1;
    put(attribute, 0x18, clusters - 1, 8);  // highest VCN
    put(attribute, 0x20, 0x40, 2);          // run list offset
    for (size_t f : {0x28, 0x30, 0x38}) put(attribute, f, clusters * clusterBytes, 8);
    attribute[0x40] = 0x22;  // two length bytes, two offset bytes
    put(attribute, 0x41, clusters, 2);
    put(attribute, 0x43, lcn, 2);
  }
  put(attribute, 0, 0x20, 4);
  put(attribute, 4, attribute.size(), 4);
  put(attribute, 0x0E, 0x30, 2);  // an instance no attribute of a fresh $MFT uses
  std::copy(value.begin(), value.end(), attribute.begin() + 0x18);
  const size_t first = record[0x14] | record[0x15] << 8;
  const size_t inUse = le(at + 0x18, 4);
  const size_t where = first + (record[first + 4] | record[first + 5] << 8);  // behind $STANDARD_INFORMATION
  ASSERT_LE(inUse + attribute.size(), 1024u - 8);
  record.insert(record.begin() + static_cast<std::ptrdiff_t>(where), attribute.begin(), attribute.end());
  record.resize(1024);
  put(record, 0x18, inUse + attribute.size(), 4);
  for (size_t i = 1; i < usaCount; ++i) {
    record[usa + 2 * i] = record[i * 512 - 2], record[usa + 2 * i + 1] = record[i * 512 - 1];
    record[i * 512 - 2] = record[usa], record[i * 512 - 1] = record[usa + 1];
  }
  std::copy(record.begin(), record.end(), all.begin() + static_cast<std::ptrdiff_t>(at));
  test::WriteFileBytes(image, all);
}

TEST(FastNtfsAttributeLists, AListThatNamesTheSameExtentAgainAndAgainListsEachFileOnce) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "mkntfs, ntfs-3g, FUSE, The Sleuth Kit or root missing";
  struct Case {
    const char* what;
    size_t entries;
    bool resident;
  };
  // 18 entries fill what is left of the record; 255 clusters of them are the 1 MiB a list is read to.
  for (const Case& t : {Case{"resident list of 18 entries", 18, true}, Case{"255 clusters of entries", 255 * 128, false}}) {
    SCOPED_TRACE(t.what);
    test::ScopedDataHome home;
    test::TempDir dir;
    const std::string image = dir / "ntfs.img", mnt = dir / "mnt";
    std::map<std::string, std::vector<uint8_t>> originals;
    for (int i = 0; i < 3; ++i) {
      const std::string name = "file" + std::to_string(i) + ".bin";
      originals[name] = test::RandomBytes(5000 + 3000 * static_cast<size_t>(i), 40 + i);
      test::WriteFileBytes(dir / name, originals[name]);
    }
    ASSERT_EQ(test::Run("truncate -s 24M '" + image + "' && mkntfs -F -Q -T -q -c 4096 '" + image + "' && mkdir '" + mnt +
                        "' && ntfs-3g '" + image + "' '" + mnt + "'"), 0);
    int made = test::Run("cp '" + dir / "file0.bin" + "' '" + dir / "file1.bin" + "' '" + dir / "file2.bin" + "' '" +
                         mnt + "/' && sync && rm '" + mnt + "'/file*.bin");
    ASSERT_EQ(test::Run("umount '" + mnt + "'"), 0);
    ASSERT_EQ(made, 0);

    // Every entry names $MFT's own $DATA from VCN 0 (instance 1, record 0, sequence 1).
    std::vector<uint8_t> entry(32, 0);
    entry[0] = 0x80, entry[4] = 32, entry[7] = 0x1A, entry[0x16] = 1, entry[0x18] = 1;
    std::vector<uint8_t> entries;
    for (size_t i = 0; i < t.entries; ++i) entries.insert(entries.end(), entry.begin(), entry.end());
    const uint64_t listLcn = 5800;  // free clusters near the volume's end
    if (t.resident) {
      InsertMftAttributeList(image, entries, 0, 0);
    } else {
      std::vector<uint8_t> all = test::ReadFileBytes(image);
      std::copy(entries.begin(), entries.end(), all.begin() + static_cast<std::ptrdiff_t>(listLcn * 4096));
      test::WriteFileBytes(image, all);
      InsertMftAttributeList(image, {}, listLcn, 255);
    }

    CFastNtfsRecovery engine;
    ASSERT_EQ(engine.OpenImage(image, 1001), 0);
    ASSERT_EQ(engine.Scan(nullptr), 0);
    std::map<std::string, int> listed;
    for (uint64_t n = 1; n <= engine.GetRecordCount(); ++n) {
      ResultRecord r;
      ASSERT_EQ(engine.Store().ReadRecord(static_cast<uint32_t>(n), &r), 0);
      ++listed[std::string(r.Name())];
      if (!originals.count(std::string(r.Name()))) continue;
      const std::string out = dir / ("out" + std::to_string(n));
      EXPECT_EQ(engine.Recover(&r, out, 0).status, 0) << r.Name();
      EXPECT_TRUE(test::ReadFileBytes(out) == originals[std::string(r.Name())]) << r.Name();
    }
    for (const auto& [name, bytes] : originals) EXPECT_EQ(listed[name], 1) << name;
  }
}

// Named streams of deleted files, written through ntfs-3g's "file:stream" names: a resident one and
// a non-resident one, each listed as a file of its own beside its file and recovered byte-exact, with
// The Sleuth Kit's icat of the same attribute as a second oracle.
TEST(FastNtfsStreams, NamedStreamsOfDeletedFilesAreListedAndRecoveredByteExact) {
  if (!HaveNtfsTools() || !test::HaveTool("icat")) GTEST_SKIP() << "mkntfs, ntfs-3g, FUSE, The Sleuth Kit or root missing";
  test::ScopedDataHome home;
  test::TempDir dir;
  const std::string image = dir / "ntfs.img", mnt = dir / "mnt";
  std::map<std::string, std::vector<uint8_t>> originals = {
      {"note.txt", test::RandomBytes(700, 60)},
      {"note.txt_small", {'h', 'e', 'l', 'l', 'o', ' ', 's', 't', 'r', 'e', 'a', 'm'}},
      {"photo.bin", test::RandomBytes(9000, 61)},
      {"photo.bin_Zone.Identifier", test::RandomBytes(20000, 62)},
  };
  const std::map<std::string, std::string> written = {
      {"note.txt", "note.txt"},
      {"note.txt_small", "note.txt:small"},
      {"photo.bin", "photo.bin"},
      {"photo.bin_Zone.Identifier", "photo.bin:Zone.Identifier"},
  };
  for (const auto& [name, bytes] : originals) test::WriteFileBytes(dir / name, bytes);
  ASSERT_EQ(test::Run("truncate -s 24M '" + image + "' && mkntfs -F -Q -T -q -c 4096 '" + image + "' && mkdir '" + mnt +
                      "' && ntfs-3g -o streams_interface=windows '" + image + "' '" + mnt + "'"), 0);
  std::string script = "set -e; mkdir '" + mnt + "/box'";
  for (const char* name : {"note.txt", "photo.bin", "note.txt_small", "photo.bin_Zone.Identifier"})
    script += "; cp '" + dir / name + "' '" + mnt + "/box/" + written.at(name) + "'";
  script += "; sync; rm '" + mnt + "/box/note.txt' '" + mnt + "/box/photo.bin'";
  int made = test::Run(script);
  ASSERT_EQ(test::Run("umount '" + mnt + "'"), 0);
  ASSERT_EQ(made, 0);

  CFastNtfsRecovery engine;
  ASSERT_EQ(engine.OpenImage(image, 1001), 0);
  ASSERT_EQ(engine.Scan(nullptr), 0);
  std::map<std::string, ResultRecord> listed;
  ListTree(engine, nullptr, 0, "", listed);
  std::map<std::string, uint64_t> inodes;
  for (const FlsEntry& e : Fls(image, "-r -d")) inodes[e.path] = e.inode;
  for (const auto& [name, bytes] : originals) {
    SCOPED_TRACE(name);
    auto it = listed.find("box/" + name);
    ASSERT_NE(it, listed.end());
    const ResultRecord& r = it->second;
    EXPECT_EQ(r.size, bytes.size());
    EXPECT_EQ(r.isDeleted, 1u);
    EXPECT_EQ(IsStreamPosition(r.enginePosition), name.find('_') != std::string::npos);
    const std::string out = dir / ("out_" + name);
    ASSERT_EQ(engine.Recover(&r, out, 0).status, 0);
    EXPECT_TRUE(test::ReadFileBytes(out) == bytes);
    // The same attribute through icat: "<inode>-128-<instance>" for a stream.
    ASSERT_TRUE(inodes.count("box/" + written.at(name)));
    EXPECT_EQ(inodes["box/" + written.at(name)], r.keyLow);
    if (IsStreamPosition(r.enginePosition)) {
      const std::string oracle = dir / ("icat_" + name);
      ASSERT_EQ(test::Run("icat '" + image + "' " + std::to_string(r.keyLow) + "-128-" +
                          std::to_string(StreamInstance(r.enginePosition)) + " > '" + oracle + "'"), 0);
      EXPECT_TRUE(test::ReadFileBytes(oracle) == bytes);
    }
  }
}

}  // namespace
}  // namespace tallow
