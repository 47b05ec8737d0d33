#include "fat/deep_fat_recovery.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fat/fat_structures.h"
#include "platform/byte_order.h"
#include "platform/file_io.h"
#include "platform/text_encoding.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using Entry = std::array<uint8_t, 32>;
constexpr uint32_t kSector = 512;

// A short entry dated 2021-06-15 10:20:30 (times inside the window every live entry must meet).
Entry ShortEntry(const char* name11, uint8_t attributes, uint32_t cluster, uint32_t size) {
  Entry e{};
  std::memcpy(e.data(), name11, 11);
  e[11] = attributes;
  std::span<uint8_t> s(e);
  uint16_t date = (2021 - 1980) << 9 | 6 << 5 | 15;
  uint16_t time = 10 << 11 | 20 << 5 | 15;
  StoreLE16(s, 14, time);
  StoreLE16(s, 16, date);
  StoreLE16(s, 18, date);
  StoreLE16(s, 20, static_cast<uint16_t>(cluster >> 16));
  StoreLE16(s, 22, time);
  StoreLE16(s, 24, date);
  StoreLE16(s, 26, static_cast<uint16_t>(cluster));
  StoreLE32(s, 28, size);
  return e;
}

// The long-name entries of name for the short name name11, in directory order (last part first).
std::vector<Entry> LongEntries(const std::u16string& name, const char* name11) {
  uint8_t checksum = ShortNameChecksum(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name11), 11));
  size_t parts = (name.size() + 12) / 13;
  std::vector<Entry> entries;
  for (size_t p = parts; p >= 1; --p) {
    Entry e{};
    e[0] = static_cast<uint8_t>(p | (p == parts ? 0x40 : 0));
    e[11] = 0x0F;
    e[13] = checksum;
    static constexpr size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t i = 0; i < 13; ++i) {
      size_t at = (p - 1) * 13 + i;
      uint16_t unit = at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF;
      StoreLE16(std::span<uint8_t>(e), kOffsets[i], unit);
    }
    entries.push_back(e);
  }
  return entries;
}

// A sparse image with a FAT32-like data area: cluster n at sector 62 + n (one sector per cluster),
// no boot sector, so the engine has to infer the layout from directory starts.
class CraftedVolume {
 public:
  static constexpr uint64_t kDataStart = 64;
  static uint64_t SectorOf(uint32_t cluster) { return kDataStart + cluster - 2; }

  void Put(uint64_t sector, size_t slot, const Entry& e) { std::memcpy(Bytes(sector) + slot * 32, e.data(), 32); }
  void Put(uint64_t sector, size_t slot, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) Put(sector, slot++, e);
  }
  void DirectoryStart(uint32_t cluster, uint32_t parent) {
    Put(SectorOf(cluster), 0, ShortEntry(".          ", 0x10, cluster, 0));
    Put(SectorOf(cluster), 1, ShortEntry("..         ", 0x10, parent, 0));
  }
  void Content(uint32_t cluster, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) Bytes(SectorOf(cluster) + i / kSector)[i % kSector] = bytes[i];
  }
  uint8_t* Bytes(uint64_t sector) {
    std::vector<uint8_t>& s = sectors_[sector];
    s.resize(kSector);
    return s.data();
  }
  // Writes the image (sparse) and feeds every written sector to the engine in device order.
  void Feed(CProfessionalFatRecovery& engine) {
    for (auto& [number, bytes] : sectors_) engine.OfferSector(bytes, number);
  }
  // The same for the written sectors with index first .. last - 1 in device order.
  void Feed(CProfessionalFatRecovery& engine, size_t first, size_t last) {
    size_t i = 0;
    for (auto& [number, bytes] : sectors_)
      if (i >= first && i++ < last) engine.OfferSector(bytes, number);
      else if (i < first) ++i;
  }
  size_t Count() const { return sectors_.size(); }
  void Write(const std::string& path, uint64_t sectors) {
    UniqueFd fd = OpenForWriting(path, CreateMode::kCreateAlways);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.Get(), static_cast<off_t>(sectors * kSector)), 0);
    for (auto& [number, bytes] : sectors_)
      ASSERT_EQ(::pwrite(fd.Get(), bytes.data(), kSector, static_cast<off_t>(number * kSector)), kSector);
  }

 private:
  std::map<uint64_t, std::vector<uint8_t>> sectors_;
};

struct Listing {
  std::map<std::string, ResultRecord> byName;
};

Listing List(CProfessionalFatRecovery& engine, const ResultRecord* folder) {
  RecordVector children;
  uint32_t depth = 0;
  if (folder) {
    uint64_t key = 0;
    EXPECT_TRUE(engine.Store().ParentKeyOf(folder->recordNumber, &key));
    depth = KeyDepth(key) + 1;
  }
  EXPECT_EQ(engine.GetChildren(folder, depth, children), 0);
  Listing listing;
  for (const ResultRecord& r : children) listing.byName[std::string(r.Name())] = r;
  return listing;
}

class DeepFatTest : public ::testing::Test {
 protected:
  void Open(CraftedVolume& volume, uint64_t sectors) {
    volume.Write(dir_ / "card.img", sectors);
    ASSERT_EQ(engine_.OpenImage(dir_ / "card.img", 1001), 0);
    ASSERT_EQ(engine_.CreateResultStore(nullptr), 0);
    ASSERT_EQ(engine_.LoadBootLayout(), 0);
    EXPECT_FALSE(engine_.HasBootLayout());
  }

  test::ScopedDataHome home_;
  test::TempDir dir_;
  CProfessionalFatRecovery engine_;
};

TEST(FatLayoutInference, PowerOfTwoSectorStepsGiveALayout) {
  struct Case {
    const char* name;
    uint32_t c1;
    uint64_t s1;
    uint32_t c2;
    uint64_t s2;
    bool found;
    uint32_t spc;
    uint64_t dataStart;
  } cases[] = {
      {"clusters 5 and 9 at 1000 and 1032: 8 per cluster", 5, 1000, 9, 1032, true, 8, 976},
      {"found in falling order", 9, 1032, 5, 1000, true, 8, 976},
      {"step of 9 sectors is no cluster size", 5, 1000, 9, 1036, false, 0, 0},
      {"step of 256 sectors is too large", 5, 1000, 6, 1256, false, 0, 0},
      {"larger cluster at the smaller sector", 5, 1032, 9, 1000, false, 0, 0},
      {"data area before the device start", 500, 100, 501, 101, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedDataHome home;
    test::TempDir dir;
    test::WriteFileBytes(dir / "img", std::vector<uint8_t>(2048 * kSector));
    CProfessionalFatRecovery engine;
    ASSERT_EQ(engine.OpenImage(dir / "img", 1001), 0);
    ASSERT_EQ(engine.CreateResultStore(nullptr), 0);
    std::vector<uint8_t> sector(kSector);
    for (auto [cluster, number] : {std::pair{c.c1, c.s1}, std::pair{c.c2, c.s2}}) {
      std::memset(sector.data(), 0, kSector);
      Entry dot = ShortEntry(".          ", 0x10, cluster, 0), dotDot = ShortEntry("..         ", 0x10, 0, 0);
      std::memcpy(sector.data(), dot.data(), 32);
      std::memcpy(sector.data() + 32, dotDot.data(), 32);
      engine.AddDirectoryStart(sector, number);
    }
    ASSERT_EQ(engine.Layouts().size(), c.found ? 1u : 0u);
    if (c.found) {
      EXPECT_EQ(engine.Layouts()[0].sectorsPerCluster, c.spc);
      EXPECT_EQ(engine.Layouts()[0].DataStart(), c.dataStart);
    }
  }
}

// One crafted volume shows the naming rules: lost directories, names split across sectors that are
// not adjacent, deleted short names, entries that are not files, and a cleared cluster high word.
TEST_F(DeepFatTest, RebuildsTreeAndNamesFromDirectorySectors) {
  CraftedVolume v;
  // Directory 3: its own entry was never seen. Directory 10 lies in it, but its entry there is gone.
  v.DirectoryStart(3, 0);
  v.Put(v.SectorOf(3), 2, ShortEntry("NOTES   TXT", 0x20, 40, 700));
  v.Put(v.SectorOf(3), 3, ShortEntry("NOARCH  TXT", 0x00, 41, 10));
  v.Put(v.SectorOf(3), 4, ShortEntry("READONLYTXT", 0x01, 42, 10));
  v.Put(v.SectorOf(3), 5, ShortEntry("TRIP       ", 0x10, 12, 0));
  // A long name fills the rest of directory 3's sector and ends in cluster 20, where the directory
  // goes on (a non-adjacent cluster).
  const std::u16string kLong = u"a long holiday name from the beach, day one to day three of the trip, with everyone in it "
                               u"and the dog as well, again.txt";
  std::vector<Entry> longName = LongEntries(kLong, "ALONGH~1TXT");
  ASSERT_EQ(longName.size(), 10u);
  v.Put(v.SectorOf(3), 6, ShortEntry("MORE    TXT", 0x20, 0, 0));
  v.Put(v.SectorOf(3), 7, std::vector<Entry>(longName.begin(), longName.end() - 1));
  v.Put(v.SectorOf(20), 0, longName.back());
  v.Put(v.SectorOf(20), 1, ShortEntry("ALONGH~1TXT", 0x20, 50, 1000));
  v.DirectoryStart(10, 3);
  v.Put(v.SectorOf(10), 2, ShortEntry("DATA    BIN", 0x20, 60, 1500));
  Entry deleted = ShortEntry("\xE5HOTO   JPG", 0x20, 5, 600);  // high word cleared: really 0x10005
  v.Put(v.SectorOf(10), 3, deleted);
  v.DirectoryStart(12, 3);
  v.Put(v.SectorOf(12), 2, ShortEntry("MAP     PNG", 0x20, 70, 100));
  // A damaged start whose "." names cluster 0: its file goes to the top level, which it must not
  // replace (folder key 0 would be taken for the top level).
  v.Put(v.SectorOf(25), 0, ShortEntry(".          ", 0x10, 0, 0));
  v.Put(v.SectorOf(25), 1, ShortEntry("..         ", 0x10, 0, 0));
  v.Put(v.SectorOf(25), 2, ShortEntry("STRAY   TXT", 0x20, 80, 10));

  std::vector<uint8_t> notes = test::RandomBytes(700, 1), data = test::RandomBytes(1500, 2);
  std::vector<uint8_t> photo = test::RandomBytes(600, 3);
  const uint8_t jfif[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
  std::memcpy(photo.data(), jfif, sizeof jfif);
  v.Content(40, notes);
  v.Content(60, data);
  v.Content(0x10005, photo);
  v.Content(5, std::vector<uint8_t>(kSector, 0x11));
  Open(v, CraftedVolume::SectorOf(0x10005) + 8);
  v.Feed(engine_);
  ASSERT_EQ(engine_.FinishScan(), 0);

  ASSERT_EQ(engine_.Layouts().size(), 1u);
  EXPECT_EQ(engine_.Layouts()[0].DataStart(), CraftedVolume::kDataStart);

  Listing top = List(engine_, nullptr);
  ASSERT_EQ(top.byName.size(), 2u);
  ASSERT_TRUE(top.byName.count("LostFolder3"));
  EXPECT_TRUE(top.byName.count("stray.txt"));
  Listing lost = List(engine_, &top.byName["LostFolder3"]);
  std::vector<std::string> names;
  for (auto& [name, r] : lost.byName) names.push_back(name);
  // Entries without the archive bit are not listed (nor is trip's map.png, whose content check
  // failed, but the folder is).
  EXPECT_EQ(names, (std::vector<std::string>{"LostFolder10", Utf16ToUtf8(kLong), "more.txt", "notes.txt", "trip"}));
  Listing ten = List(engine_, &lost.byName["LostFolder10"]);
  ASSERT_TRUE(ten.byName.count("!hoto.jpg"));
  EXPECT_EQ(ten.byName["!hoto.jpg"].keyLow, 0x10005u);
  EXPECT_EQ(ten.byName["!hoto.jpg"].isDeleted, 1u);
  EXPECT_EQ(ten.byName["!hoto.jpg"].contentOk, 1u);

  // Files come back byte for byte from their clusters.
  for (auto [name, folder, expected] : {std::tuple{"notes.txt", &lost, &notes}, std::tuple{"data.bin", &ten, &data},
                                        std::tuple{"!hoto.jpg", &ten, &photo}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(folder->byName.count(name));
    std::string out = dir_ / ("out_" + std::string(name));
    ASSERT_EQ(engine_.Recover(&folder->byName[name], out, 0).status, 0);
    EXPECT_EQ(test::ReadFileBytes(out), *expected);
  }
}

TEST_F(DeepFatTest, SectorsBeforeAnyLayoutArePlacedWhenTheScanEnds) {
  CraftedVolume v;
  // Directory 7 goes on in the two sectors after its start; neither can be placed when it is met
  // (no layout yet). The second one also ends in a long name whose short entry opens the third.
  v.DirectoryStart(7, 0);
  v.Put(v.SectorOf(7), 2, ShortEntry("EARLY   TXT", 0x20, 30, 20));
  const std::u16string kLong = u"sunset over the harbour at dusk, taken from the hill behind the old lighthouse on the "
                               u"last evening of the holiday, with the ferry just leaving the quay and gulls all around the boats.text";
  v.Put(v.SectorOf(7) + 1, 0, ShortEntry("LATE    TXT", 0x20, 31, 20));
  std::vector<Entry> longName = LongEntries(kLong, "SUNSET~1TEX");
  ASSERT_EQ(longName.size(), 15u);
  v.Put(v.SectorOf(7) + 1, 1, longName);
  v.Put(v.SectorOf(7) + 2, 0, ShortEntry("SUNSET~1TEX", 0x20, 32, 20));
  v.Put(v.SectorOf(7) + 2, 1, ShortEntry("END     TXT", 0x20, 33, 20));
  v.DirectoryStart(15, 0);  // the second start gives the layout
  Open(v, 256);
  v.Feed(engine_);
  EXPECT_EQ(engine_.GetUsage().orphans, 2u);
  ASSERT_EQ(engine_.FinishScan(), 0);
  EXPECT_EQ(engine_.GetUsage().orphans, 0u);

  Listing top = List(engine_, nullptr);
  ASSERT_TRUE(top.byName.count("LostFolder7"));
  std::vector<std::string> names;
  for (auto& [name, r] : List(engine_, &top.byName["LostFolder7"]).byName) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"early.txt", "end.txt", "late.txt", Utf16ToUtf8(kLong)}));
}

// Every record of an engine's store with the folder that lists it, as sortable text.
std::vector<std::string> StoredRecords(CProfessionalFatRecovery& engine) {
  engine.Store().Flush();
  std::vector<std::string> out;
  for (uint32_t n = 1; n <= engine.Store().RecordCount(); ++n) {
    ResultRecord r;
    EXPECT_EQ(engine.Store().ReadRecord(n, &r), 0);
    uint64_t key = 0;
    engine.Store().ParentKeyOf(n, &key);
    out.push_back(std::string(r.Name()) + "|" + std::to_string(key) + "|" + std::to_string(r.keyLow) + "|" +
                  std::to_string(r.entrySector) + "|" + std::to_string(r.enginePosition) + "|" +
                  std::to_string(r.engineValue));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(DeepFatTest, AStateSavedBetweenTwoSectorsContinuesInANewEngineAsIfNeverStopped) {
  CraftedVolume v;
  // Sectors that wait for a layout (orphans, a long name left open) when the state is saved, and the
  // directory start that gives the layout after it.
  v.DirectoryStart(7, 0);
  v.Put(v.SectorOf(7), 2, ShortEntry("EARLY   TXT", 0x20, 30, 20));
  v.Put(v.SectorOf(7) + 1, 0, ShortEntry("LATE    TXT", 0x20, 31, 20));
  std::vector<Entry> longName = LongEntries(u"a name that runs on into the next sector of its directory.txt", "ANAMET~1TXT");
  v.Put(v.SectorOf(7) + 1, 16 - longName.size(), longName);
  v.Put(v.SectorOf(7) + 2, 0, ShortEntry("ANAMET~1TXT", 0x20, 32, 20));
  v.DirectoryStart(9, 7);
  v.Put(v.SectorOf(9), 2, ShortEntry("INNER   TXT", 0x20, 34, 20));
  v.DirectoryStart(15, 0);
  v.Put(v.SectorOf(15), 2, ShortEntry("LAST    TXT", 0x20, 35, 20));
  Open(v, 256);
  v.Feed(engine_);
  ASSERT_EQ(engine_.FinishScan(), 0);
  const std::vector<std::string> ranThrough = StoredRecords(engine_);
  ASSERT_GE(ranThrough.size(), 6u);

  for (size_t stop = 1; stop < v.Count(); ++stop) {
    SCOPED_TRACE(stop);
    CProfessionalFatRecovery first, second;
    ASSERT_EQ(first.OpenImage(dir_ / "card.img", 1001), 0);
    ASSERT_EQ(first.Store().OpenStoreIn(dir_ / "a", "Pro_Fat_" + std::to_string(stop)), 0);
    first.LoadBootLayout();
    v.Feed(first, 0, stop);
    std::vector<uint8_t> state;
    first.SaveWalkState(state);
    first.Store().CloseStore();
    // The saved bytes cut anywhere are refused and change nothing.
    for (size_t cut : {size_t{0}, size_t{3}, state.size() / 2, state.size() - 1}) {
      EXPECT_FALSE(second.LoadWalkState(std::span<const uint8_t>(state.data(), cut))) << cut;
    }
    ASSERT_EQ(second.OpenImage(dir_ / "card.img", 1001), 0);
    ASSERT_EQ(second.Store().OpenStoreIn(dir_ / "a", "Pro_Fat_" + std::to_string(stop)), 0);  // the same file
    second.LoadBootLayout();
    ASSERT_TRUE(second.LoadWalkState(state));
    std::vector<uint8_t> again;
    second.SaveWalkState(again);
    EXPECT_EQ(again, state);
    v.Feed(second, stop, v.Count());
    ASSERT_EQ(second.FinishScan(), 0);
    EXPECT_EQ(StoredRecords(second), ranThrough);
  }
}

TEST_F(DeepFatTest, CeilingsBoundWhatIsKept) {
  DeepFatLimits limits;
  limits.maxOrphans = 4;
  limits.maxPendingBytes = 600;  // room for a few entries
  CProfessionalFatRecovery engine(limits);
  test::WriteFileBytes(dir_ / "small.img", std::vector<uint8_t>(64 * kSector));
  ASSERT_EQ(engine.OpenImage(dir_ / "small.img", 1001), 0);
  ASSERT_EQ(engine.CreateResultStore(nullptr), 0);
  // No layout ever: every directory sector waits, every file entry is pending.
  std::vector<uint8_t> sector(kSector);
  for (uint64_t n = 0; n < 20; ++n) {
    std::memset(sector.data(), 0, kSector);
    Entry file = ShortEntry("FILE    TXT", 0x20, 100 + static_cast<uint32_t>(n), 10);
    std::memcpy(sector.data(), file.data(), 32);
    engine.AddDirectorySector(sector, 1000 + n * 7);
    Entry dot = ShortEntry(".          ", 0x10, 100 + static_cast<uint32_t>(n), 0),
          dotDot = ShortEntry("..         ", 0x10, 0, 0);
    std::memcpy(sector.data(), dot.data(), 32);
    std::memcpy(sector.data() + 32, dotDot.data(), 32);
    std::memcpy(sector.data() + 64, file.data(), 32);
    engine.AddDirectoryStart(sector, 5000 + n * 1000 + n * n * 3);
  }
  CProfessionalFatRecovery::Usage usage = engine.GetUsage();
  EXPECT_LE(usage.orphans, 4u);
  EXPECT_LE(usage.pendingFiles, 6u);
  EXPECT_GT(usage.pendingFiles, 0u);
  EXPECT_GT(usage.dropped, 0u);
  EXPECT_EQ(engine.FinishScan(), 0);
}

}  // namespace
}  // namespace tallow
