// The combined deep scan's walk, ranges, progress, resume and merged search, with sub-engines that
// record what they are handed. The real sub-engines run in the integration tests.
#include "signature/deep_recovery.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "engine/recovery_engine_base.h"
#include "jobs/recover_job.h"
#include "engine/result_store.h"
#include "platform/byte_order.h"
#include "platform/file_io.h"
#include "support/memory_device.h"
#include "support/read_counter.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using test::ScopedDataHome;
using test::TempDir;

constexpr uint32_t kSs = 512;

// A store-backed engine whose records carry no bytes; enough for browsing and search.
class StoreEngine : public RecoveryEngineBase {
 public:
  int32_t OpenImage(const std::string&, uint16_t) override { return 0; }
  int32_t OpenDisk(int32_t, uint64_t, uint64_t, uint16_t) override { return 0; }
  int32_t Scan(const char*) override { return 0; }
  RecoverOutcome Recover(const ResultRecord*, const std::string&, int32_t) override {
    ++recovered;
    return RecoverOutcome{};
  }
  void Add(std::string_view name, uint32_t code, uint32_t keyLow, uint64_t entrySector, uint32_t engineValue = 0,
           uint64_t enginePosition = 0) {
    ResultRecord& r = store_.AppendRecord();
    r.engineCode = code;
    r.SetName(name);
    r.keyLow = keyLow;
    r.entrySector = entrySector;
    r.engineValue = engineValue;
    r.enginePosition = enginePosition;
    r.contentOk = 1;
    uint32_t n = r.recordNumber;
    store_.AddChild(0, 0, n, 0, nullptr);
  }
  // A FAT record (4 KiB clusters, data area at sector 32) in the folder (depth, folderKey); a folder
  // record opens the folder (depth + 1, keyLow).
  void AddIn(uint32_t depth, uint32_t folderKey, std::string_view name, uint32_t code, uint32_t keyLow, bool folder) {
    ResultRecord& r = store_.AppendRecord();
    r.engineCode = code;
    r.SetName(name);
    r.keyLow = keyLow;
    r.isFolder = folder;
    r.size = folder ? 0 : 100;
    r.engineValue = 4096;
    r.enginePosition = 32;
    r.contentOk = 1;
    uint32_t n = r.recordNumber;
    std::string nameText(name);
    store_.AddChild(folderKey, depth, n, folder ? keyLow : 0, folder ? nameText.c_str() : nullptr);
  }
  int recovered = 0;

 protected:
  std::unique_ptr<RecordContent> OpenContent(const ResultRecord&, int32_t* status) override {
    *status = 30;
    return nullptr;
  }
};

struct FakeFat : IDeepFatPart {
  StoreEngine engine;
  std::vector<std::pair<char, uint64_t>> seen;  // 'S' directory start, 'D' directory sector
  bool finished = false;
  IFileRecoveryParse& Engine() override { return engine; }
  int32_t CreateResultStore(const std::string* name) override {
    return engine.Store().OpenStore(name ? *name : "Pro_Fat_0_test");
  }
  int32_t LoadBootLayout() override { return 0; }
  void AddDirectoryStart(std::span<const uint8_t>, uint64_t s) override { seen.emplace_back('S', s); }
  void AddDirectorySector(std::span<const uint8_t>, uint64_t s) override { seen.emplace_back('D', s); }
  int32_t FinishScan() override { return finished = true, 0; }
};

struct FakeNtfs : IDeepNtfsPart {
  StoreEngine engine;
  std::vector<uint64_t> seen;
  std::vector<std::vector<uint8_t>> records;
  bool resolved = false;
  IFileRecoveryParse& Engine() override { return engine; }
  int32_t CreateResultStore(const std::string* name) override {
    return engine.Store().OpenStore(name ? *name : "Pro_Ntfs_0_test");
  }
  void AddFileRecord(std::span<const uint8_t> record, uint64_t s) override {
    seen.push_back(s);
    records.emplace_back(record.begin(), record.end());
  }
  int32_t ResolvePendingFolders() override { return resolved = true, 0; }
};

// Carves "CARV" sectors: bytes 4-7 the length in sectors, bytes 8-11 the extension. Every sector it
// is offered is listed, with the bytes handed over with it; it can be told to cancel at its n-th
// sector.
struct FakeCarving : ICarvingPart {
  StoreEngine engine;
  CarvingContext context;
  std::vector<uint64_t> seen;
  std::map<uint64_t, size_t> handed;
  size_t cancelAt = SIZE_MAX;
  std::string opened;  // "open" or "reopen:<name>"
  IFileRecoveryParse& Engine() override { return engine; }
  int32_t OpenDisk(int32_t, uint64_t, uint64_t, uint16_t) override { return Open("open", "File_Type_0_test"); }
  int32_t OpenImage(const std::string&, uint16_t) override { return Open("open", "File_Type_0_test"); }
  int32_t ReopenDisk(uint32_t, int32_t, uint64_t, uint64_t, const std::string& n, uint16_t) override {
    return Open("reopen:" + n, n);
  }
  int32_t ReopenImage(uint32_t, const std::string& n, uint16_t, const std::string&) override {
    return Open("reopen:" + n, n);
  }
  int32_t Open(std::string how, const std::string& name) {
    opened = std::move(how);
    return engine.Store().OpenStore(name);
  }
  CarvingContext& Context() override { return context; }
  int32_t CarveSector(uint32_t, std::span<const uint8_t> sector, uint64_t number, WalkProgress& progress,
                      const SectorDevice&, uint64_t* consumed) override {
    if (seen.size() == cancelAt) return kCancelled;
    seen.push_back(number);
    handed[number] = sector.size();
    if (std::memcmp(sector.data(), "CARV", 4) != 0) return 87;
    *consumed = LoadLE32(sector, 4);
    std::string ext(reinterpret_cast<const char*>(sector.data()) + 8, 3);
    engine.Add(std::to_string(number) + "." + ext, kEngineCarving, 0, number, 0xFFFFFFFF);
    ++progress.filesFound;
    return 0;
  }
};

// A fast engine with an allocation map given as allocated sector ranges.
class FakeFast : public StoreEngine {
 public:
  std::vector<std::pair<uint64_t, uint64_t>> allocated;  // [first, last)
  uint64_t sectors = 0;
  int32_t scanResult = 0;
  int scans = 0;
  std::string scanName;
  int32_t LoadAllocationMap() override { return 0; }
  int32_t Scan(const char* name) override {
    ++scans;
    scanName = name ? name : "";
    if (scanResult) return scanResult;
    return store_.OpenStore(name ? name : "Fast_0_test");
  }
  int32_t GetNextFreeRange(uint64_t* position, uint64_t* count) override {
    uint64_t p = *position;
    *count = 0;
    if (p >= sectors) return *position = sectors, 1;
    for (bool moved = true; moved;) {
      moved = false;
      for (auto [a, b] : allocated)
        if (p >= a && p < b) p = b, moved = true;
    }
    if (p >= sectors) return *position = sectors, 1;
    uint64_t end = sectors;
    for (auto [a, b] : allocated)
      if (a > p) end = std::min(end, a);
    *position = p;
    *count = end - p;
    return 1;
  }
};

struct Parts {
  FakeFat* fat;
  FakeNtfs* ntfs;
  FakeCarving* carving;
  FakeFast* fast = nullptr;
};

bool DotPair(std::span<const uint8_t> b) { return b.size() >= 64 && b[0] == '.' && b[32] == '.' && b[33] == '.'; }
bool DirLike(std::span<const uint8_t> b) { return b.size() >= 4 && std::memcmp(b.data(), "DIR!", 4) == 0; }

std::unique_ptr<CProfessionalRecovery> MakeEngine(Parts* out, FakeFast* fastTemplate = nullptr) {
  DeepSubEngines parts;
  auto fat = std::make_unique<FakeFat>();
  auto ntfs = std::make_unique<FakeNtfs>();
  auto carving = std::make_unique<FakeCarving>();
  *out = Parts{fat.get(), ntfs.get(), carving.get()};
  parts.fat = std::move(fat);
  parts.ntfs = std::move(ntfs);
  parts.carving = std::move(carving);
  parts.isDotPair = DotPair;
  parts.dirBlockLooksValid = DirLike;
  if (fastTemplate) {
    parts.makeFast = [out, fastTemplate](const DeepVolume& v) {
      auto fast = std::make_unique<FakeFast>();
      fast->allocated = fastTemplate->allocated;
      fast->scanResult = fastTemplate->scanResult;
      fast->sectors = v.sectorCount;
      out->fast = fast.get();
      return std::unique_ptr<IFileRecoveryParse>(std::move(fast));
    };
  }
  return std::make_unique<CProfessionalRecovery>(std::move(parts));
}

// An NTFS file record of 1024 bytes (two sectors) with a matching update sequence number.
void PutNtfsRecord(std::vector<uint8_t>& image, uint64_t sector, bool directory = false) {
  uint8_t* r = image.data() + sector * kSs;
  std::memcpy(r, "FILE", 4);
  StoreLE16(std::span<uint8_t>(r, 1024), 22, directory ? 3 : 1);
  StoreLE32(std::span<uint8_t>(r, 1024), 24, 400);
  StoreLE32(std::span<uint8_t>(r, 1024), 28, 1024);
  StoreLE16(std::span<uint8_t>(r, 1024), 48, 0x1234);
  StoreLE16(std::span<uint8_t>(r, 1024), 510, 0x1234);
}

void PutCarvable(std::vector<uint8_t>& image, uint64_t sector, uint32_t sectors, const char* ext = "jpg") {
  uint8_t* s = image.data() + sector * kSs;
  std::memcpy(s, "CARV", 4);
  StoreLE32(std::span<uint8_t>(s, 8), 4, sectors);
  std::memcpy(s + 8, ext, 3);
}

struct Progress {
  std::vector<int32_t> percents;
  std::vector<uint64_t> totals;
  uint64_t lastDone = 0;
  int cancelAfter = -1;
  static int32_t Proc(void* user, int32_t percent, int32_t weight, int32_t, uint64_t done, uint64_t total, uint64_t,
                      int32_t) {
    auto* p = static_cast<Progress*>(user);
    if (weight != 90 && weight != 100) return 0;
    p->percents.push_back(percent);
    p->totals.push_back(total);
    if (total) p->lastDone = done;
    if (p->cancelAfter >= 0 && static_cast<int>(p->percents.size()) > p->cancelAfter) return kCancelled;
    return 0;
  }
};

// A random-looking image (no "CARV", "FILE", dot pairs or "DIR!" by chance) of the given sectors.
std::vector<uint8_t> NoiseImage(uint64_t sectors) {
  std::vector<uint8_t> image = test::RandomBytes(sectors * kSs, 7);
  for (uint64_t s = 0; s < sectors; ++s) image[s * kSs] = 0x5A;
  return image;
}

TEST(ClassifyBlock, EachSectorGoesToOneConsumer) {
  // A record in the last sector of a block is read again from the device; a directory record is not
  // handed on; a carved file reaching past the block makes an overrun.
  std::vector<uint8_t> image = NoiseImage(140);
  PutNtfsRecord(image, 2);
  PutNtfsRecord(image, 6, /*directory=*/true);
  std::memcpy(image.data() + 10 * kSs, "..", 2);  // a dot pair: "." then ".." at byte 32
  image[10 * kSs + 1] = ' ';
  std::memcpy(image.data() + 10 * kSs + 32, "..", 2);
  std::memcpy(image.data() + 11 * kSs, "DIR!", 4);
  PutCarvable(image, 20, 5);        // sectors 20-24: only 20 is looked at
  PutNtfsRecord(image, 127);        // straddles into the next block
  PutCarvable(image, 120, 0);       // consumed 0 counts as one sector
  PutCarvable(image, 125, 1);
  // Device: the whole image in memory behind a real descriptor.
  test::MemoryDevice memory(image);
  ASSERT_TRUE(memory.Valid());
  const SectorDevice& device = memory.Device();

  FakeFat fat;
  FakeNtfs ntfs;
  FakeCarving carving;
  BlockConsumers consumers{DotPair, DirLike, &fat, &ntfs, &carving};
  WalkProgress progress;
  std::vector<uint8_t> recordBuffer;
  BlockOutcome o = ClassifyBlock(std::span(image).first(128 * kSs), kSs, 0, consumers, device, progress, recordBuffer);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.overrun, 0u);
  EXPECT_EQ(ntfs.seen, (std::vector<uint64_t>{2, 127}));
  ASSERT_EQ(ntfs.records.size(), 2u);
  EXPECT_EQ(ntfs.records[1].size(), 1024u);
  EXPECT_EQ(LoadLE16(ntfs.records[1], 510), 0x1234);  // the copy read from the device, both sectors
  EXPECT_EQ(fat.seen, (std::vector<std::pair<char, uint64_t>>{{'S', 10}, {'D', 11}}));
  std::set<uint64_t> carved(carving.seen.begin(), carving.seen.end());
  EXPECT_FALSE(carved.count(2));  // the NTFS record's first sector went to deep NTFS
  EXPECT_TRUE(carved.count(3));   // its second sector is an ordinary sector
  EXPECT_FALSE(carved.count(6));  // a folder's record is skipped (pending folders are read later)
  EXPECT_TRUE(carved.count(20) && !carved.count(21) && !carved.count(24) && carved.count(25));
  EXPECT_TRUE(carved.count(120) && carved.count(121));
  EXPECT_EQ(progress.filesFound, 3u);

  // A file that runs 30 sectors into the next block.
  FakeCarving second;
  consumers.carving = &second;
  std::vector<uint8_t> block = NoiseImage(128);
  PutCarvable(block, 120, 38);
  o = ClassifyBlock(block, kSs, 0, consumers, device, progress, recordBuffer);
  EXPECT_EQ(o.overrun, 30u);
  EXPECT_EQ(second.seen.back(), 120u);

  // A cancel inside carving stops at that sector; the sectors before it count as classified.
  FakeCarving cancelling;
  cancelling.cancelAt = 5;
  consumers.carving = &cancelling;
  o = ClassifyBlock(NoiseImage(128), kSs, 0, consumers, device, progress, recordBuffer);
  EXPECT_EQ(o.result, kCancelled);
  EXPECT_EQ(o.classified, 5u);
}

class DeepScan : public ::testing::Test {
 protected:
  ScopedDataHome home;
  TempDir dir;
  std::string imagePath = dir / "card.img";
  void WriteImage(const std::vector<uint8_t>& image) { test::WriteFileBytes(imagePath, image); }
};

TEST_F(DeepScan, WholeVolumeWithoutFastEngine) {
  std::vector<uint8_t> image = NoiseImage(300);
  PutCarvable(image, 120, 38);   // runs 30 sectors into the second block
  PutCarvable(image, 200, 2, "png");
  WriteImage(image);
  Parts p;
  auto engine = MakeEngine(&p);
  ASSERT_EQ(engine->OpenImage(imagePath, 1001), 0);
  Progress progress;
  engine->SetCallbacks(Progress::Proc, nullptr, &progress, 50);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  // The walk starts at 10 percent of its share, reports the volume's sectors and ends at 100.
  ASSERT_GE(progress.percents.size(), 3u);
  EXPECT_GE(progress.percents.front(), 10);
  EXPECT_EQ(progress.totals.front(), 300u);
  EXPECT_EQ(progress.percents.back(), 100);
  EXPECT_EQ(progress.lastDone, 300u);
  // The 37 sectors behind the file's start are skipped, the 30 of them in the next block included.
  std::set<uint64_t> seen(p.carving->seen.begin(), p.carving->seen.end());
  EXPECT_EQ(seen.size(), 300u - 37u - 1u);
  EXPECT_TRUE(seen.count(119) && seen.count(120) && !seen.count(128) && !seen.count(157) && seen.count(158));
  // Each sector goes with the rest of its block; the block after the file starts behind it.
  EXPECT_EQ(p.carving->handed[0], 128 * kSs);
  EXPECT_EQ(p.carving->handed[119], 9 * kSs);
  EXPECT_EQ(p.carving->handed[158], 128 * kSs);
  EXPECT_EQ(p.carving->handed[286], 14 * kSs);
  EXPECT_TRUE(p.fat->finished);
  EXPECT_TRUE(p.ntfs->resolved);
  EXPECT_EQ(engine->GetRecordCount(), 2u);
  EXPECT_EQ(engine->CarvedCount(), 2u);
}

TEST_F(DeepScan, FreeSpaceModeWalksOnlyFreeRanges) {
  std::vector<uint8_t> image = NoiseImage(1000);
  FakeFast map;
  map.allocated = {{0, 40}, {100, 350}, {600, 610}, {990, 1000}};
  for (auto [a, b] : map.allocated)
    for (uint64_t s = a; s < b; ++s) PutCarvable(image, s, 1);  // would be carved if it were walked
  WriteImage(image);
  Parts p;
  auto engine = MakeEngine(&p, &map);
  ASSERT_EQ(engine->OpenImage(imagePath, 1001), 0);
  Progress progress;
  engine->SetCallbacks(Progress::Proc, nullptr, &progress, 100);
  test::ReadCounter counter(engine->Device().fd.Get());
  ASSERT_EQ(engine->Scan(nullptr), 0);
  counter.Stop();
  const auto reads = counter.Reads();
  EXPECT_TRUE(engine->FreeSpaceMode());
  // No read of the walk's device touches an allocated sector.
  ASSERT_FALSE(reads.empty());
  uint64_t sectorsRead = 0;
  for (auto [offset, bytes] : reads) {
    sectorsRead += bytes / kSs;
    for (auto [a, b] : map.allocated) EXPECT_TRUE(offset + bytes <= a * kSs || offset >= b * kSs) << offset;
  }
  EXPECT_EQ(sectorsRead, 60u + 250u + 380u);
  const uint64_t freeSectors = 60 + 250 + 380;
  EXPECT_EQ(engine->SectorsTotal(), freeSectors);
  EXPECT_EQ(engine->SectorsProcessed(), freeSectors);
  EXPECT_EQ(p.carving->seen.size(), freeSectors);
  for (uint64_t s : p.carving->seen)
    for (auto [a, b] : map.allocated) EXPECT_FALSE(s >= a && s < b) << s;
  EXPECT_EQ(engine->CarvedCount(), 0u);
  EXPECT_EQ(p.fast->scans, 1);
}

TEST_F(DeepScan, FailingFastScanStillWalksTheWholeVolume) {
  // A file-system pass that fails is reported, and the whole volume is walked (its map is not
  // trusted); only a cancel ends the scan before the walk. Either way the scan is recorded under the
  // folder it wrote.
  struct Case {
    const char* what;
    int32_t fastResult;
  };
  for (const Case& t : {Case{"read fault", 30}, Case{"invalid handle", 6}, Case{"bad parameter", 87},
                        Case{"cancelled", kCancelled}}) {
    SCOPED_TRACE(t.what);
    WriteImage(NoiseImage(64));
    FakeFast map;
    map.allocated = {{0, 40}};
    map.scanResult = t.fastResult;
    Parts p;
    auto engine = MakeEngine(&p, &map);
    ASSERT_EQ(engine->OpenImage(imagePath, 1001), 0);
    const uint64_t counter = ScanHistory::Get().Counter();
    const size_t recordsBefore = ScanHistory::Get().Records().size();
    if (t.fastResult == kCancelled) {
      EXPECT_EQ(engine->Scan(nullptr), kCancelled);
      EXPECT_TRUE(p.carving->seen.empty());
      EXPECT_EQ(p.carving->opened, "");
      // The folder number stays taken; the scan is not finished, so it is taken up again.
      EXPECT_EQ(ScanHistory::Get().Counter(), counter + 1);
      ASSERT_EQ(ScanHistory::Get().Records().size(), recordsBefore + 1);
      EXPECT_EQ(ScanHistory::Get().Records().back().scanFolder, engine->ScanFolder());
      EXPECT_NE(ScanHistory::Get().Records().back().rangeLength, 0u);
      ScanHistory::Get().Forget(ScanHistory::Get().Records().back().scanFolder);
      continue;
    }
    EXPECT_EQ(engine->Scan(nullptr), 0);
    EXPECT_EQ(engine->FastPhaseResult(), t.fastResult);
    EXPECT_FALSE(engine->FreeSpaceMode());
    EXPECT_EQ(p.carving->seen.size(), 64u);
    EXPECT_EQ(engine->SectorsProcessed(), 64u);
    EXPECT_TRUE(p.fat->finished);
    EXPECT_TRUE(p.ntfs->resolved);
    EXPECT_EQ(ScanHistory::Get().Records().size(), recordsBefore + 1);
    ScanHistory::Get().Forget(ScanHistory::Get().Records().back().scanFolder);
  }
}

TEST_F(DeepScan, AScanWhoseFastPassFailedIsContinuedOverTheWholeVolume) {
  // The first run's fast pass failed, so it walked the whole volume and its position counts there.
  // When it is continued and the fast store reopens fine, the walk still goes on over the whole
  // volume, not over the free ranges of a map the first run never used.
  WriteImage(NoiseImage(1024));
  FakeFast map;
  map.allocated = {{0, 512}};
  map.scanResult = 30;
  uint64_t stoppedAt = 0;
  {
    Parts p;
    auto engine = MakeEngine(&p, &map);
    ASSERT_EQ(engine->OpenImage(imagePath, 1001), 0);
    Progress progress;
    progress.cancelAfter = 1;
    engine->SetCallbacks(Progress::Proc, nullptr, &progress, 90);
    EXPECT_EQ(engine->Scan(nullptr), kCancelled);
    EXPECT_FALSE(engine->FreeSpaceMode());
    stoppedAt = engine->SectorsProcessed();
    ASSERT_GT(stoppedAt, 0u);
  }
  map.scanResult = 0;
  Parts p;
  auto engine = MakeEngine(&p, &map);
  ASSERT_EQ(engine->OpenImage(imagePath, 1001), 0);
  ASSERT_TRUE(engine->CanResume());
  ASSERT_EQ(engine->Scan(nullptr), 0);
  EXPECT_TRUE(engine->Resumed());
  EXPECT_FALSE(engine->FreeSpaceMode());
  ASSERT_FALSE(p.carving->seen.empty());
  EXPECT_EQ(p.carving->seen.front(), stoppedAt);
  EXPECT_EQ(p.carving->seen.size(), 1024u - stoppedAt);
  EXPECT_EQ(engine->SectorsTotal(), 1024u);
  EXPECT_EQ(engine->SectorsProcessed(), 1024u);
}

TEST_F(DeepScan, CancelledScanContinuesWhereItStopped) {
  std::vector<uint8_t> image = NoiseImage(1024);
  PutCarvable(image, 10, 4);
  PutCarvable(image, 900, 4, "png");
  WriteImage(image);
  uint64_t stoppedAt = 0;
  std::string folder;
  {
    Parts p;
    auto engine = MakeEngine(&p);
    ASSERT_EQ(engine->OpenImage(imagePath, 1001), 0);
    EXPECT_FALSE(engine->CanResume());
    Progress progress;
    progress.cancelAfter = 3;  // stop after four blocks
    engine->SetCallbacks(Progress::Proc, nullptr, &progress, 90);
    EXPECT_EQ(engine->Scan(nullptr), kCancelled);
    stoppedAt = engine->SectorsProcessed();
    EXPECT_EQ(stoppedAt, 4u * 128u);
    EXPECT_EQ(engine->CarvedCount(), 1u);
    ASSERT_EQ(ScanHistory::Get().Records().size(), 1u);
    folder = ScanHistory::Get().Records()[0].scanFolder;
  }
  {
    Parts p;
    auto engine = MakeEngine(&p);
    ASSERT_EQ(engine->OpenImage(imagePath, 1001), 0);
    ASSERT_TRUE(engine->CanResume());
    EXPECT_EQ(engine->ResumeRecord().offset, stoppedAt);
    Progress progress;
    engine->SetCallbacks(Progress::Proc, nullptr, &progress, 90);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    EXPECT_TRUE(engine->Resumed());
    EXPECT_EQ(p.carving->opened.rfind("reopen:File_Type_", 0), 0u);
    EXPECT_EQ(p.carving->seen.front(), stoppedAt);  // the walk goes on at the saved offset
    EXPECT_EQ(engine->SectorsProcessed(), 1024u);
    // Earlier findings are still listed, the new ones beside them.
    RecordVector top;
    engine->GetChildren(nullptr, 0, top);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(engine->CarvedCount(), 2u);
    EXPECT_EQ(ScanHistory::Get().Records().size(), 1u);
    EXPECT_EQ(ScanHistory::Get().Records()[0].rangeLength, 0u);  // finished
    EXPECT_EQ(ScanHistory::Get().Records()[0].scanFolder, folder);
  }
  {
    // A finished scan only reopens its results.
    Parts p;
    auto engine = MakeEngine(&p);
    ASSERT_EQ(engine->OpenImage(imagePath, 1001), 0);
    ASSERT_TRUE(engine->CanResume());
    ASSERT_EQ(engine->Scan(nullptr), 0);
    EXPECT_TRUE(p.carving->seen.empty());
    EXPECT_EQ(engine->CarvedCount(), 2u);
  }
}

TEST_F(DeepScan, CancelInsideCarvingKeepsTheFileForTheNextRun) {
  std::vector<uint8_t> image = NoiseImage(256);
  PutCarvable(image, 50, 4);
  WriteImage(image);
  {
    Parts p;
    auto engine = MakeEngine(&p);
    engine->OpenImage(imagePath, 1001);
    p.carving->cancelAt = 50;  // the callback cancels while the file at sector 50 is measured
    EXPECT_EQ(engine->Scan(nullptr), kCancelled);
    EXPECT_EQ(engine->SectorsProcessed(), 50u);
  }
  Parts p;
  auto engine = MakeEngine(&p);
  engine->OpenImage(imagePath, 1001);
  ASSERT_TRUE(engine->CanResume());
  ASSERT_EQ(engine->Scan(nullptr), 0);
  EXPECT_EQ(p.carving->seen.front(), 50u);
  EXPECT_EQ(engine->CarvedCount(), 1u);
}

TEST_F(DeepScan, DecliningOrTouchingTheImageStartsOver) {
  WriteImage(NoiseImage(512));
  auto stopHalfWay = [&] {
    Parts p;
    auto engine = MakeEngine(&p);
    engine->OpenImage(imagePath, 1001);
    Progress progress;
    progress.cancelAfter = 1;
    engine->SetCallbacks(Progress::Proc, nullptr, &progress, 90);
    EXPECT_EQ(engine->Scan(nullptr), kCancelled);
    return ScanHistory::Get().Records().at(0).scanFolder;
  };
  const std::string first = stopHalfWay();
  ASSERT_TRUE(IsDirectory(first));
  {
    Parts p;
    auto engine = MakeEngine(&p);
    engine->OpenImage(imagePath, 1001);
    ASSERT_TRUE(engine->CanResume());
    engine->DeclineResume();
    EXPECT_FALSE(IsDirectory(first));  // the old results are gone
    ASSERT_EQ(engine->Scan(nullptr), 0);
    EXPECT_FALSE(engine->Resumed());
    EXPECT_EQ(p.carving->seen.front(), 0u);
    EXPECT_NE(ScanHistory::Get().CurrentScanFolder(), first);
  }
  ScanHistory::Get().Forget(ScanHistory::Get().Records().at(0).scanFolder);
  const std::string second = stopHalfWay();
  // Touching the image (a new write time) makes the record stale.
  std::string command = "touch -d '2030-01-01 00:00:00' " + imagePath;
  ASSERT_EQ(test::Run(command), 0);
  Parts p;
  auto engine = MakeEngine(&p);
  engine->OpenImage(imagePath, 1001);
  EXPECT_FALSE(engine->CanResume());
  EXPECT_FALSE(IsDirectory(second));
  ASSERT_EQ(engine->Scan(nullptr), 0);
  EXPECT_EQ(p.carving->seen.front(), 0u);
}

TEST_F(DeepScan, MergedSearchDropsFilesFoundTwice) {
  WriteImage(NoiseImage(64));
  Parts p;
  auto engine = MakeEngine(&p);
  engine->OpenImage(imagePath, 1001);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  // Deep FAT: 4 KiB clusters, data area at sector 32: cluster 5 starts at sector 32 + 3 x 8 = 56.
  p.fat->engine.Add("IMG_0001.JPG", kEngineDeepFat, 5, 0, 4096, 32);
  p.fat->engine.Add("IMG_0002.THM", kEngineDeepFat, 6, 0, 4096, 32);   // sector 64
  p.fat->engine.Add("notes.txt", kEngineDeepFat, 7, 0, 4096, 32);      // sector 72
  p.fat->engine.Add("empty.jpg", kEngineDeepFat, 0, 0, 4096, 32);      // no cluster
  p.carving->engine.Add("56.jpg", kEngineCarving, 0, 56, 0xFFFFFFFF);  // the same photo
  p.carving->engine.Add("64.jpg", kEngineCarving, 0, 64, 0xFFFFFFFF);  // the thumbnail as a JPEG
  p.carving->engine.Add("72.png", kEngineCarving, 0, 72, 0xFFFFFFFF);  // another type at that sector
  p.carving->engine.Add("0.jpg", kEngineCarving, 0, 0, 0xFFFFFFFF);
  p.carving->engine.Add("30.jpg", kEngineCarving, 0, 30, 0xFFFFFFFF);
  // Carving names every MPEG .mpeg and every TIFF .tif: the file system's other names of one format.
  p.fat->engine.Add("CLIP.MPG", kEngineDeepFat, 8, 0, 4096, 32);      // sector 80
  p.fat->engine.Add("SCAN.TIFF", kEngineDeepFat, 9, 0, 4096, 32);     // sector 88
  p.carving->engine.Add("80.mpeg", kEngineCarving, 0, 80, 0xFFFFFFFF);
  p.carving->engine.Add("88.tif", kEngineCarving, 0, 88, 0xFFFFFFFF);
  // One entry listed twice (a damaged directory or attribute list) is one file.
  p.fat->engine.Add("IMG_0001.JPG", kEngineDeepFat, 5, 0, 4096, 32);
  RecordVector found;
  EXPECT_EQ(engine->Search("*.jpg|*.thm|*.png|*.txt|*.mpg|*.mpeg|*.tif|*.tiff|", found), 0);
  std::multiset<std::string> names;
  for (const ResultRecord& r : found) names.insert(std::string(r.Name()));
  EXPECT_EQ(names, (std::multiset<std::string>{"IMG_0001.JPG", "IMG_0002.THM", "notes.txt", "empty.jpg", "72.png",
                                               "0.jpg", "30.jpg", "CLIP.MPG", "SCAN.TIFF"}));
}

// Recovering every folder walks each engine's folders on its own: the fast scan's deleted folder and
// the deep FAT engine's LostFolder of the same cluster each hold a file the other lacks.
TEST_F(DeepScan, EveryFolderOfEveryEngineIsRecovered) {
  WriteImage(NoiseImage(64));
  FakeFast map;
  Parts p;
  auto engine = MakeEngine(&p, &map);
  engine->OpenImage(imagePath, 1001);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  ASSERT_NE(p.fast, nullptr);
  p.fast->AddIn(0, 0, "!LD", kEngineFastFat, 3, true);
  p.fast->AddIn(1, 3, "A.TXT", kEngineFastFat, 10, false);
  p.fat->engine.AddIn(0, 0, "LostFolder3", kEngineDeepFat, 3, true);
  p.fat->engine.AddIn(1, 3, "B.TXT", kEngineDeepFat, 20, false);
  p.fat->engine.AddIn(1, 3, "A.TXT", kEngineDeepFat, 10, false);  // the fast scan's file again
  TypeSelection all;
  all.all = true;
  RecordVector records;
  ASSERT_EQ(CollectRecords(*engine, all, records), 0);
  std::multiset<std::string> names;
  for (const ResultRecord& r : records) names.insert(std::string(r.Name()) + "/" + std::to_string(r.engineCode));
  EXPECT_EQ(names, (std::multiset<std::string>{"A.TXT/1", "B.TXT/3"}));
}

TEST_F(DeepScan, DispatchByEngineCode) {
  WriteImage(NoiseImage(64));
  Parts p;
  auto engine = MakeEngine(&p);
  engine->OpenImage(imagePath, 1001);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  p.carving->engine.Add("3.jpg", kEngineCarving, 0, 3, 0xFFFFFFFF);
  p.fat->engine.Add("A.JPG", kEngineDeepFat, 5, 0, 4096, 32);
  RecordVector top;
  EXPECT_EQ(engine->GetChildren(nullptr, 0, top), 0);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(engine->GetChildren(nullptr, 1, top), 87);
  RecordVector children;
  EXPECT_EQ(engine->GetChildren(&top[0], 1, children), 0);
  ResultRecord odd = top[0];
  odd.engineCode = 7;
  EXPECT_EQ(engine->Recover(&odd, dir / "out.jpg", 0).status, 0);
  EXPECT_EQ(engine->Recover(nullptr, dir / "out.jpg", 0).status, 87);
  EXPECT_EQ(p.fat->engine.recovered + p.carving->engine.recovered, 0);
  for (const ResultRecord& r : top) engine->Recover(&r, dir / "out", 0);
  EXPECT_EQ(p.fat->engine.recovered, 1);
  EXPECT_EQ(p.carving->engine.recovered, 1);
  uint32_t count = 0;
  engine->GetFileCount(nullptr, 0, &count);
  EXPECT_EQ(count, 2u);
}

}  // namespace
}  // namespace tallow
