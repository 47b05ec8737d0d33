// The fast FAT scan on FAT12, FAT16 and FAT32 images made by mkfs.fat and mtools: what it lists
// against what The Sleuth Kit's fls lists, the names and folders, and the bytes it recovers.
#include "fat/fast_fat_recovery.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "disk/boot_sector.h"
#include "platform/byte_order.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "signature/deep_recovery.h"
#include "signature/engine_factory.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using test::RandomBytes;
using test::ReadFileBytes;
using test::Run;
using test::TempDir;
using test::WriteFileBytes;

const char kMtoolsEnv[] = "LANG=C.UTF-8 LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1600000000 ";

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<uint8_t> JpegBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> b = RandomBytes(size, seed);
  const uint8_t header[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01};
  std::copy(std::begin(header), std::end(header), b.begin());
  return b;
}

struct FatCase {
  const char* name;
  int bits;
  int kilobytes;
};

// One image: files copied in with mtools, some deleted, the rest left. Every deleted file's bytes are
// kept for comparison, under the path the scan should show.
class FatScenario {
 public:
  explicit FatScenario(const FatCase& c) : case_(c) {}

  bool Build() {
    image_ = dir_ / "card.img";
    std::string mkfs = "mkfs.fat -C --invariant -F " + std::to_string(case_.bits) + " -n CARD " + Quote(image_) + " " +
                       std::to_string(case_.kilobytes);
    if (Run(mkfs) != 0) return false;
    // Live files, and files that will be deleted.
    Mkdir("DCIM");
    Mkdir("DCIM/100CANON");
    Copy("DCIM/100CANON/IMG_0001.JPG", JpegBytes(5000, 1));
    Copy("DCIM/100CANON/IMG_0002.JPG", JpegBytes(6100, 2));
    Mkdir("Notes");
    Copy("Notes/todo list.txt", RandomBytes(700, 3));
    Mkdir("Notes/\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 Ordner");
    Copy("Notes/\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 Ordner/Brief an Oma.txt", RandomBytes(2500, 4));
    Copy("RECORD.TXT", RandomBytes(1200, 5));
    Copy("Holiday photo \xC3\xA9t\xC3\xA9.jpg", JpegBytes(7000, 6));
    Copy("LIVE.TXT", RandomBytes(300, 7));
    Mkdir("Trip");
    Copy("Trip/day one.txt", RandomBytes(1500, 8));
    Mkdir("Trip/Sub");
    Copy("Trip/Sub/b.txt", RandomBytes(900, 9));
    Mkdir("Trip/Sub/Deeper");
    Copy("Trip/Sub/Deeper/last file of the trip.bin", RandomBytes(4000, 10));
    Copy("Trip/Sub/Deeper/EMPTY.TXT", {});
    Mkdir("Keep");
    Copy("Keep/reused clusters.bin", RandomBytes(9000, 11));

    // The file whose first clusters another file takes: deleted first, so that its clusters are
    // the lowest free ones when the next file is written.
    Delete("Keep/reused clusters.bin", "Keep/reused clusters.bin");
    Copy("NEWFILE.DAT", RandomBytes(1000, 12));
    Delete("DCIM/100CANON/IMG_0002.JPG", "dcim/100canon/!mg_0002.jpg");
    Delete("Notes/\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 Ordner/Brief an Oma.txt",
           "Notes/\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 Ordner/Brief an Oma.txt");
    Delete("RECORD.TXT", "!ecord.txt");
    Delete("Holiday photo \xC3\xA9t\xC3\xA9.jpg", "Holiday photo \xC3\xA9t\xC3\xA9.jpg");
    if (Run(std::string(kMtoolsEnv) + "mdeltree -i " + Quote(image_) + " ::Trip") != 0) return false;
    for (const auto& [path, shown] : std::map<std::string, std::string>{
             {"Trip/day one.txt", "Trip/day one.txt"},
             {"Trip/Sub/b.txt", "Trip/Sub/!.txt"},
             {"Trip/Sub/Deeper/last file of the trip.bin", "Trip/Sub/Deeper/last file of the trip.bin"},
             {"Trip/Sub/Deeper/EMPTY.TXT", "Trip/Sub/Deeper/!mpty.txt"}})
      deleted_[shown] = contents_[path];
    return ok_;
  }

  const std::string& Image() const { return image_; }
  // Path as the scan shows it -> original bytes.
  const std::map<std::string, std::vector<uint8_t>>& Deleted() const { return deleted_; }
  TempDir& Dir() { return dir_; }

 private:
  void Mkdir(const std::string& path) {
    ok_ &= Run(std::string(kMtoolsEnv) + "mmd -i " + Quote(image_) + " " + Quote("::" + path)) == 0;
  }
  void Copy(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string source = dir_ / ("src" + std::to_string(counter_++));
    WriteFileBytes(source, bytes);
    contents_[path] = bytes;
    ok_ &= Run(std::string(kMtoolsEnv) + "mcopy -i " + Quote(image_) + " " + Quote(source) + " " + Quote("::" + path)) == 0;
  }
  void Delete(const std::string& path, const std::string& shown) {
    ok_ &= Run(std::string(kMtoolsEnv) + "mdel -i " + Quote(image_) + " " + Quote("::" + path)) == 0;
    deleted_[shown] = contents_[path];
  }

  FatCase case_;
  TempDir dir_;
  std::string image_;
  bool ok_ = true;
  int counter_ = 0;
  std::map<std::string, std::vector<uint8_t>> contents_;
  std::map<std::string, std::vector<uint8_t>> deleted_;
};

// Whether the clusters a contiguous file of size bytes from first would use are all free in the FAT.
bool ClustersFree(const std::string& image, const FatGeometry& g, uint32_t first, uint64_t size) {
  SectorDevice device;
  EXPECT_EQ(OpenImageDevice(device, image), kSuccess);
  FatTable fat;
  fat.Load(&device, g);
  for (uint64_t i = 0; i * g.BytesPerCluster() < size; ++i) {
    uint32_t value = 1;
    if (fat.ReadFatEntry(static_cast<uint32_t>(first + i), &value) != kSuccess || value != 0) return false;
  }
  return true;
}

bool HaveFatTools() {
  return test::HaveTool("mkfs.fat") && test::HaveTool("mcopy") && test::HaveTool("fls");
}

// Every record below a folder, by path, walking folders at their depths as the windows do.
void Collect(CFastFatRecovery& engine, const ResultRecord* folder, uint32_t depth, const std::string& prefix,
             std::map<std::string, ResultRecord>& files, std::map<std::string, ResultRecord>& folders) {
  RecordVector children;
  ASSERT_EQ(engine.GetChildren(folder, depth, children), kSuccess);
  for (const ResultRecord& r : children) {
    std::string path = prefix + std::string(r.Name());
    if (r.isFolder) {
      ASSERT_FALSE(folders.count(path)) << path;
      folders[path] = r;
      Collect(engine, &r, depth + 1, path + "/", files, folders);
    } else {
      files[path] = r;
    }
  }
}

// fls's deleted regular files inside the directory tree.
std::set<std::string> FlsDeletedFiles(const std::string& image) {
  std::string out;
  EXPECT_EQ(test::Run("fls -r -d -p " + Quote(image), &out), 0);
  std::set<std::string> paths;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("r/r * ", 0) != 0 && line.rfind("-/r * ", 0) != 0) continue;
    std::string path = line.substr(line.find('\t') + 1);
    if (path.rfind("$OrphanFiles", 0) == 0) continue;
    paths.insert(path);
  }
  return paths;
}

// fls shows a deleted short name with "_" for its lost first character and in upper case; the scan
// shows "!" and lower case. Long names are compared exactly.
bool SamePath(const std::string& fls, const std::string& ours) {
  if (fls == ours) return true;
  if (fls.size() != ours.size()) return false;
  std::string a = fls, b = ours;
  for (size_t i = 0; i < a.size(); ++i) {
    bool componentStart = i == 0 || a[i - 1] == '/';
    if (componentStart && a[i] == '_' && b[i] == '!') continue;
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

struct RecoverLog {
  std::vector<std::pair<int32_t, int32_t>> calls;  // percent, status
  static int32_t Proc(void* user, int32_t percent, int32_t, int32_t status, const std::string&) {
    static_cast<RecoverLog*>(user)->calls.push_back({percent, status});
    return 0;
  }
};

class FastFatScan : public ::testing::TestWithParam<FatCase> {};

TEST_P(FastFatScan, ListsWhatFlsListsWithTheirNamesAndRecoversIntactFiles) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fls missing";
  test::ScopedDataHome home;
  FatScenario scenario(GetParam());
  ASSERT_TRUE(scenario.Build());

  CFastFatRecovery engine;
  ASSERT_EQ(engine.OpenImage(scenario.Image(), 1001), kSuccess);
  EXPECT_EQ(engine.Geometry().type, GetParam().bits == 12   ? FatType::kFat12
                                    : GetParam().bits == 16 ? FatType::kFat16
                                                            : FatType::kFat32);
  ASSERT_EQ(engine.Scan(nullptr), kSuccess);

  std::map<std::string, ResultRecord> files, folders;
  Collect(engine, nullptr, 0, "", files, folders);

  // Exactly the deleted files, under their folders, with their names; no live file.
  std::set<std::string> listed, expected;
  for (const auto& [path, r] : files) listed.insert(path);
  for (const auto& [path, bytes] : scenario.Deleted()) expected.insert(path);
  EXPECT_EQ(listed, expected);
  // Folders: only those that lead to found files.
  std::set<std::string> folderPaths;
  for (const auto& [path, r] : folders) folderPaths.insert(path);
  const std::string unicode = "Notes/\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 Ordner";
  EXPECT_EQ(folderPaths, (std::set<std::string>{"dcim", "dcim/100canon", "Notes", unicode, "Trip", "Trip/Sub",
                                                  "Trip/Sub/Deeper", "Keep"}));
  EXPECT_TRUE(folders["Trip"].isDeleted && folders["Trip/Sub/Deeper"].isDeleted);
  EXPECT_FALSE(folders["Notes"].isDeleted);

  // fls agrees: every deleted file it lists in the tree is listed here, and nothing else.
  std::set<std::string> fls = FlsDeletedFiles(scenario.Image());
  for (const std::string& path : fls) {
    bool found = std::any_of(listed.begin(), listed.end(), [&](const std::string& ours) { return SamePath(path, ours); });
    EXPECT_TRUE(found) << "fls lists " << path;
  }
  EXPECT_EQ(fls.size(), listed.size());

  // Paths and depths as browsing reports them.
  for (const auto& [path, r] : files) {
    std::string folder;
    ASSERT_EQ(engine.GetFullPath(r, folder), kSuccess);
    EXPECT_EQ(folder + std::string(r.Name()), path);
  }
  uint32_t count = 0;
  ASSERT_EQ(engine.GetFileCount(nullptr, 0, &count), kSuccess);
  EXPECT_EQ(count, expected.size());

  // Every deleted file whose clusters no later file took comes back byte for byte.
  TempDir out;
  RecoverLog log;
  engine.SetCallbacks(nullptr, &RecoverLog::Proc, &log, 100);
  const std::string reused = "Keep/reused clusters.bin";
  for (const auto& [path, bytes] : scenario.Deleted()) {
    std::string dest = out / ("one/" + std::string(files[path].Name()));
    bool intact = ClustersFree(scenario.Image(), engine.Geometry(), files[path].keyLow, files[path].size);
    if (!intact) {
      // A file whose first cluster another file took is listed but cannot come back whole.
      EXPECT_EQ(path, reused);
      engine.Recover(&files[path], dest, 0);
      EXPECT_NE(ReadFileBytes(dest), bytes);
      continue;
    }
    ASSERT_EQ(engine.Recover(&files[path], dest, 0).status, kSuccess) << path;
    EXPECT_EQ(ReadFileBytes(dest), bytes) << path;
  }
  // mtools gives FAT12/16 files the lowest free clusters, so the reuse happened there (FAT32 goes on
  // from its last allocation).
  if (GetParam().bits != 32) {
    EXPECT_FALSE(ClustersFree(scenario.Image(), engine.Geometry(), files[reused].keyLow, files[reused].size));
  }

  // Free ranges: every sector they give lies in a cluster the FAT marks free, and they cover the
  // intact deleted files.
  ASSERT_EQ(engine.LoadAllocationMap(), kSuccess);
  const FatGeometry& g = engine.Geometry();
  std::set<uint64_t> freeClusters;
  for (uint64_t position = 0;;) {
    uint64_t p = position, count = 0;
    ASSERT_EQ(engine.GetNextFreeRange(&p, &count), 1);
    if (count == 0) break;
    ASSERT_GE(p, position);
    for (uint64_t s = p; s < p + count; s += g.sectorsPerCluster) {
      const uint64_t c = (s - g.firstDataSector) / g.sectorsPerCluster + 2;
      if (c < g.DataClusters() + 2) freeClusters.insert(c);
    }
    position = p + count;
  }
  {
    SectorDevice device;
    ASSERT_EQ(OpenImageDevice(device, scenario.Image()), kSuccess);
    FatTable fat;
    fat.Load(&device, g);
    for (uint64_t c : freeClusters) {
      uint32_t value = 1;
      ASSERT_EQ(fat.ReadFatEntry(static_cast<uint32_t>(c), &value), kSuccess);
      ASSERT_EQ(value, 0u) << "cluster " << c << " is in use";
    }
  }
  for (const auto& [path, bytes] : scenario.Deleted()) {
    if (bytes.empty() || !ClustersFree(scenario.Image(), g, files[path].keyLow, bytes.size())) continue;
    EXPECT_TRUE(freeClusters.count(files[path].keyLow)) << path;
  }

  // The deleted tree, chosen as a folder, comes out whole below the destination.
  std::string treeDest = out / "tree/Trip";
  ASSERT_EQ(engine.Recover(&folders["Trip"], treeDest, CountSeparators(out / "tree")).status, kSuccess);
  for (const auto& [path, bytes] : scenario.Deleted()) {
    if (path.rfind("Trip/", 0) != 0) continue;
    EXPECT_EQ(ReadFileBytes(out / ("tree/" + path)), bytes) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, FastFatScan,
                         ::testing::Values(FatCase{"FAT12", 12, 2048}, FatCase{"FAT16", 16, 20480},
                                           FatCase{"FAT32", 32, 34000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ScanLog {
  std::vector<std::pair<int32_t, int32_t>> calls;  // percent, seconds left
  static int32_t Proc(void* user, int32_t percent, int32_t, int32_t secondsLeft, uint64_t done, uint64_t total,
                      uint64_t found, int32_t) {
    EXPECT_EQ(done + total + found, 0u);  // the fast walk reports no sector figures
    static_cast<ScanLog*>(user)->calls.push_back({percent, secondsLeft});
    return 0;
  }
};

// The walk's reports: a start, figures that creep by one per report within their range, the folder
// pass at 80 and the end at 100. With weight 9 (inside the combined scan) they start at 21 without a
// time; with any other weight the walk sends none.
TEST(FastFatScanProgress, ReportsFollowTheProtocolAndStayInRange) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fls missing";
  test::ScopedDataHome home;
  FatScenario scenario(FatCase{"FAT16", 16, 20480});
  ASSERT_TRUE(scenario.Build());
  struct Case {
    int32_t weight;
    int32_t firstPercent, firstLeft;
  };
  for (const Case& c : {Case{100, 2, 99}, Case{9, 21, -1}, Case{50, 0, 0}}) {
    SCOPED_TRACE(c.weight);
    CFastFatRecovery engine;
    ASSERT_EQ(engine.OpenImage(scenario.Image(), 1001), kSuccess);
    engine.SetReportInterval(0);  // a report after every directory
    ScanLog log;
    engine.SetCallbacks(&ScanLog::Proc, nullptr, &log, c.weight);
    ASSERT_EQ(engine.Scan(nullptr), kSuccess);
    ASSERT_GE(log.calls.size(), 3u);
    EXPECT_EQ(log.calls.front(), std::make_pair(1, -1));
    EXPECT_EQ(log.calls[log.calls.size() - 2], std::make_pair(80, 10));
    EXPECT_EQ(log.calls.back(), std::make_pair(100, 0));
    std::vector<std::pair<int32_t, int32_t>> walk(log.calls.begin() + 1, log.calls.end() - 2);
    if (c.weight == 50) {
      EXPECT_TRUE(walk.empty());
      continue;
    }
    ASSERT_GE(walk.size(), 5u);  // the scenario has more directories than that
    for (size_t i = 0; i < walk.size(); ++i) {
      EXPECT_EQ(walk[i].first, std::min<int32_t>(c.firstPercent + static_cast<int32_t>(i), 79));
      EXPECT_EQ(walk[i].second, c.firstLeft < 0 ? -1 : std::max<int32_t>(c.firstLeft - static_cast<int32_t>(i), 10));
    }
  }
}

int32_t CancelAlways(void*, int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t, int32_t) { return kCancelled; }

TEST(FastFatScanCancel, ACancelledScanLeavesWhatItFoundBrowsable) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fls missing";
  test::ScopedDataHome home;
  FatScenario scenario(FatCase{"FAT16", 16, 20480});
  ASSERT_TRUE(scenario.Build());
  CFastFatRecovery engine;
  ASSERT_EQ(engine.OpenImage(scenario.Image(), 1001), kSuccess);
  engine.SetCallbacks(&CancelAlways, nullptr, nullptr, 100);
  EXPECT_EQ(engine.Scan(nullptr), kCancelled);

  // The files are there, at the top level and in their folders' keys; no folder record was written.
  RecordVector top;
  ASSERT_EQ(engine.GetChildren(nullptr, 0, top), kSuccess);
  std::set<std::string> names;
  for (const ResultRecord& r : top) {
    EXPECT_FALSE(r.isFolder);
    names.insert(std::string(r.Name()));
  }
  EXPECT_TRUE(names.count("!ecord.txt") && names.count("Holiday photo \xC3\xA9t\xC3\xA9.jpg"));
  EXPECT_EQ(engine.GetRecordCount(), scenario.Deleted().size());
}

// A deleted file of three clusters whose second cluster another file now holds: only the first
// cluster comes back, and the copy reports that it ended early.
TEST(FastFatScanChains, ADeletedChainStopsAtAClusterInUse) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fls missing";
  test::ScopedDataHome home;
  TempDir dir;
  std::string image = dir / "card.img";
  ASSERT_EQ(test::Run("mkfs.fat -C --invariant -F 16 -s 4 " + Quote(image) + " 20480"), 0);
  std::vector<uint8_t> bytes = RandomBytes(5000, 21);  // three clusters of 2 KiB
  WriteFileBytes(dir / "three", bytes);
  ASSERT_EQ(test::Run(std::string(kMtoolsEnv) + "mcopy -i " + Quote(image) + " " + Quote(dir / "three") + " ::THREE.BIN"), 0);
  ASSERT_EQ(test::Run(std::string(kMtoolsEnv) + "mdel -i " + Quote(image) + " ::THREE.BIN"), 0);

  CFastFatRecovery probe;
  ASSERT_EQ(probe.OpenImage(image, 1), kSuccess);
  const FatGeometry g = probe.Geometry();
  ASSERT_EQ(probe.Scan(nullptr), kSuccess);
  RecordVector top;
  probe.GetChildren(nullptr, 0, top);
  ASSERT_EQ(top.size(), 1u);
  const uint32_t first = top[0].keyLow;
  // Another file's one-cluster chain in the second cluster.
  {
    int fd = ::open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t eoc[2] = {0xFF, 0xFF};
    ASSERT_EQ(::pwrite(fd, eoc, 2, static_cast<off_t>(g.FirstFatSector() * g.sectorSize + (first + 1) * 2)), 2);
    ::close(fd);
  }
  CFastFatRecovery engine;
  ASSERT_EQ(engine.OpenImage(image, 1), kSuccess);
  ASSERT_EQ(engine.Scan(nullptr), kSuccess);
  top.clear();
  engine.GetChildren(nullptr, 0, top);
  ASSERT_EQ(top.size(), 1u);
  RecoverLog log;
  engine.SetCallbacks(nullptr, &RecoverLog::Proc, &log, 100);
  std::string dest = dir / "out/three.bin";
  EXPECT_EQ(engine.Recover(&top[0], dest, 0).status, kErrorReadFault);
  // What is the file's own stays, under a name that says it is incomplete; nothing under its name.
  EXPECT_FALSE(PathExists(dest));
  EXPECT_EQ(ReadFileBytes(dir / "out/three (incomplete).bin"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2048));
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ(log.calls.back(), std::make_pair(100, kErrorReadFault));
}

// Cleared high cluster words of deleted FAT32 entries (as some systems leave them) are found again:
// the folder's by the "." and ".." at the candidate cluster, the photo's by its content.
TEST(FastFatScanChains, Fat32EntriesThatLostTheirHighClusterWord) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fls missing";
  test::ScopedDataHome home;
  TempDir dir;
  std::string image = dir / "card.img";
  ASSERT_EQ(test::Run("mkfs.fat -C --invariant -F 32 -s 1 " + Quote(image) + " 40000"), 0);
  // The FS information sector's next-free hint sends mtools' next allocations past cluster 65,535.
  {
    int fd = ::open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t hint[4] = {0xD0, 0x01, 0x01, 0x00};  // 66,000
    ASSERT_EQ(::pwrite(fd, hint, 4, 512 + 0x1EC), 4);
    ::close(fd);
  }
  std::vector<uint8_t> photo = JpegBytes(3000, 31);
  WriteFileBytes(dir / "photo", photo);
  const std::string m = std::string(kMtoolsEnv);
  ASSERT_EQ(test::Run(m + "mmd -i " + Quote(image) + " ::High"), 0);
  ASSERT_EQ(test::Run(m + "mcopy -i " + Quote(image) + " " + Quote(dir / "photo") + " ::High/photo.jpg"), 0);
  ASSERT_EQ(test::Run(m + "mdeltree -i " + Quote(image) + " ::High"), 0);

  FatGeometry g;
  {
    CFastFatRecovery probe;
    ASSERT_EQ(probe.OpenImage(image, 1), kSuccess);
    g = probe.Geometry();
  }
  // Clears the high word of the deleted entry whose name bytes 1-10 are tail, in the directory at
  // cluster; returns the entry's full cluster.
  auto clearHigh = [&](uint32_t cluster, const std::string& tail) -> uint32_t {
    const uint64_t at = g.ClusterSector(cluster) * g.sectorSize;
    std::vector<uint8_t> bytes(g.BytesPerCluster());
    int fd = ::open(image.c_str(), O_RDWR);
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
    uint32_t full = 0;
    for (size_t e = 0; e + 32 <= bytes.size() && full == 0; e += 32) {
      if (bytes[e] != kFatDeletedMark || std::string(bytes.begin() + e + 1, bytes.begin() + e + 11) != tail) continue;
      full = uint32_t{LoadLE16(bytes, e + 20)} << 16 | LoadLE16(bytes, e + 26);
      uint8_t zero[2] = {0, 0};
      EXPECT_EQ(::pwrite(fd, zero, 2, static_cast<off_t>(at + e + 20)), 2);
    }
    ::close(fd);
    return full;
  };
  uint32_t high = clearHigh(g.rootCluster, "IGH       ");
  ASSERT_GT(high, 65535u);
  uint32_t photoCluster = clearHigh(high, "HOTO   JPG");
  ASSERT_GT(photoCluster, 65535u);

  CFastFatRecovery engine;
  ASSERT_EQ(engine.OpenImage(image, 1), kSuccess);
  ASSERT_EQ(engine.Scan(nullptr), kSuccess);
  std::map<std::string, ResultRecord> files, folders;
  Collect(engine, nullptr, 0, "", files, folders);
  ASSERT_TRUE(folders.count("High"));
  EXPECT_EQ(folders["High"].keyLow, high);
  ASSERT_TRUE(files.count("High/!hoto.jpg"));
  EXPECT_EQ(files["High/!hoto.jpg"].keyLow, photoCluster);
  std::string dest = dir / "out/photo.jpg";
  ASSERT_EQ(engine.Recover(&files["High/!hoto.jpg"], dest, 0).status, kSuccess);
  EXPECT_EQ(ReadFileBytes(dest), photo);
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

// A card image cut to 16 KiB whose boot sector claims 32 KiB sectors, 16 sectors per cluster and
// 0xFFFFFFFF sectors: it still reads as FAT, but holds not one sector of that size. Nothing the
// boot sector counts is believed beyond the device: the open fails instead of building a map of
// 2^28 clusters, and the deep scan walks the 16 KiB it has.
TEST(FastFatBounds, CountsOfTheBootSectorAreBoundedByTheDevice) {
  if (!test::HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  test::ScopedDataHome home;
  TempDir dir;
  const std::string image = dir / "card.img";
  ASSERT_EQ(test::Run("mkfs.fat -C --invariant -F 32 " + Quote(image) + " 40960 >/dev/null"), 0);
  std::vector<uint8_t> bytes = ReadFileBytes(image);
  bytes.resize(16384);
  bytes[11] = 0x00, bytes[12] = 0x80;  // bytes per sector: 32768
  bytes[13] = 16;                      // sectors per cluster
  bytes[19] = bytes[20] = 0;           // the 16-bit total, so that the 32-bit one counts
  for (size_t i = 32; i < 36; ++i) bytes[i] = 0xFF;
  WriteFileBytes(image, bytes);
  ASSERT_EQ(ClassifyVolume(std::span<const uint8_t>(bytes).first(kProbeBytes)), FileSystemKind::kFat);

  CFastFatRecovery engine;
  EXPECT_EQ(engine.OpenImage(image, 1001), kErrorInvalidParameter);
  EXPECT_NE(engine.LoadAllocationMap(), kSuccess);

  // The map itself never reaches past the sectors the volume holds.
  FatGeometry g;
  ASSERT_TRUE(ParseFatGeometry(bytes, 0, &g));
  AllocationMap map;
  map.Reset(g, 0);
  EXPECT_EQ(map.ClusterCount(), 0u);

  auto deep = CreateImageEngine(image, 1001, true);
  auto* walk = dynamic_cast<CProfessionalRecovery*>(deep.get());
  ASSERT_NE(walk, nullptr);
  ASSERT_EQ(deep->Scan(nullptr), kSuccess);
  EXPECT_NE(walk->FastPhaseResult(), kSuccess);
  EXPECT_EQ(walk->SectorsProcessed(), 32u);
}

}  // namespace
}  // namespace tallow
