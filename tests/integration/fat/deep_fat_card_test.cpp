// The deep FAT engine on cards made by mkfs.fat and mtools: every sector of the image goes to the
// engine the way the deep scan's walk hands them out, and every file that comes back is compared
// with the file that was copied onto the card.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fat/deep_fat_recovery.h"
#include "platform/file_io.h"
#include "support/card_builders.h"
#include "support/test_support.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;
using test::RandomBytes;

constexpr uint32_t kSector = 512;

// Original files by path on the card ("Docs/notes.txt").
using Tree = std::map<std::string, std::vector<uint8_t>>;

bool HaveFatTools() { return test::HaveTool("mkfs.fat") && test::HaveTool("mcopy") && test::HaveTool("mmd"); }

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::vector<uint8_t> Photo(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes = RandomBytes(size, seed);
  const uint8_t jfif[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
  std::copy(std::begin(jfif), std::end(jfif), bytes.begin());
  return bytes;
}

// A 72 MiB FAT32 card with 1 KiB clusters: photos in DCIM/100HOLID, letters with long names in a
// folder that grows past one cluster (into clusters that are not adjacent), a nested folder, and a
// deleted photo. Folders with 8.3 names (DCIM, 100HOLID, IMG_0007.JPG) are listed in lower case.
struct Card {
  std::string image;
  Tree live;     // by the path the engine lists them under
  Tree deleted;
  std::map<std::string, std::vector<uint32_t>> clusters;  // folder -> its clusters, first one first
};

Card MakeCard(const test::TempDir& work) {
  Card card;
  card.image = work / "card.img";
  const std::string& image = card.image;
  EXPECT_EQ(test::MakeFatCard(image, 72, "-F 32 -s 2 --invariant -n CARD"), 0);
  std::string m = "MTOOLS_SKIP_CHECK=1 ";
  EXPECT_EQ(test::Run(m + "mmd -i " + image + " ::/DCIM ::/DCIM/100HOLID ::/Docs ::/Docs/Letters ::/Docs/Letters/Old"), 0);
  // One mcopy per folder, files in a fixed order, so that the card is the same on every run.
  auto copy = [&](const std::string& folder, const std::string& listed,
                  const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
    std::string local = work / ("src" + std::to_string(card.live.size()));
    fs::create_directories(local);
    std::string command = m + "mcopy -i " + image;
    for (const auto& [name, bytes] : files) {
      test::WriteFileBytes(local + "/" + name, bytes);
      command += " " + Quote(local + "/" + name);
      std::string listedName = name == "IMG_0007.JPG" ? "img_0007.jpg" : name;
      card.live[listed + listedName] = bytes;
    }
    EXPECT_EQ(test::Run(command + " " + Quote("::/" + folder + "/")), 0) << folder;
  };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> photos, letters;
  for (int i = 1; i <= 6; ++i)
    photos.emplace_back("beach day " + std::to_string(i) + " with the whole family.jpg", Photo(3000 + 4100 * i, i));
  photos.emplace_back("IMG_0007.JPG", Photo(20000, 7));
  photos.emplace_back("blurry picture to delete.jpg", Photo(15000, 8));
  copy("DCIM/100HOLID", "dcim/100holid/", photos);
  for (int i = 1; i <= 24; ++i)
    letters.emplace_back("letter number " + std::to_string(i) + " to grandmother about the summer.txt",
                         RandomBytes(700 * i, 100 + i));
  copy("Docs/Letters", "Docs/Letters/", letters);
  copy("Docs/Letters/Old", "Docs/Letters/Old/", {{"first letter ever written.txt", RandomBytes(5000, 200)}});
  copy("Docs", "Docs/", {{"notes.txt", RandomBytes(1234, 201)}, {"budget for the trip.ods", RandomBytes(9000, 202)}});
  EXPECT_EQ(test::Run(m + "mdel -i " + image + " " + Quote("::/DCIM/100HOLID/blurry picture to delete.jpg")), 0);
  card.deleted.insert(card.live.extract("dcim/100holid/blurry picture to delete.jpg"));
  for (const char* folder : {"DCIM", "Docs", "Docs/Letters"}) card.clusters[folder] = test::FatClusters(image, folder);
  return card;
}

// Feeds every sector of the image to the engine in 64 KiB blocks, as the deep scan's walk does.
void FeedImage(CProfessionalFatRecovery& engine, const std::string& image) {
  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  for (size_t at = 0; at + kSector <= bytes.size(); at += kSector)
    engine.OfferSector(std::span<const uint8_t>(bytes).subspan(at, kSector), at / kSector);
}

// Copies every top-level record out through Recover and reads the result back as a tree.
Tree RecoverAll(CProfessionalFatRecovery& engine, const std::string& out) {
  RecordVector top;
  EXPECT_EQ(engine.GetChildren(nullptr, 0, top), 0);
  for (const ResultRecord& r : top) {
    std::string destination = out + "/" + std::string(r.Name());
    EXPECT_EQ(engine.Recover(&r, destination, 0).status, 0) << r.Name();
  }
  Tree tree;
  if (!fs::exists(out)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(out))
    if (entry.is_regular_file())
      tree[fs::relative(entry.path(), out).string()] = test::ReadFileBytes(entry.path().string());
  return tree;
}

class DeepFatCardTest : public ::testing::Test {
 protected:
  // The card is made once; each test works on its own copy.
  static void SetUpTestSuite() {
    if (!HaveFatTools()) return;
    work_ = new test::TempDir;
    card_ = new Card(MakeCard(*work_));
  }
  static void TearDownTestSuite() {
    delete card_;
    delete work_;
  }
  void SetUp() override {
    if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat and mtools are needed";
    image_ = dir_ / "card.img";
    ASSERT_EQ(test::Run("cp --sparse=always " + card_->image + " " + image_), 0);
  }
  void Scan() {
    ASSERT_EQ(engine_.OpenImage(image_, 1001), 0);
    ASSERT_EQ(engine_.CreateResultStore(nullptr), 0);
    ASSERT_EQ(engine_.LoadBootLayout(), 0);
    FeedImage(engine_, image_);
    ASSERT_EQ(engine_.FinishScan(), 0);
  }
  // Every expected file is back with its bytes, at its path, or, for the letters that lie in a later
  // cluster of their folder that begins with a whole entry (nothing in it names its folder), in
  // LostFolder<that cluster> at the top. Returns how many came back that way.
  size_t ExpectRecovered(const Tree& expected, const Tree& recovered) {
    std::vector<uint32_t> later = card_->clusters["Docs/Letters"];
    later.erase(later.begin());
    size_t relocated = 0;
    for (const auto& [path, bytes] : expected) {
      SCOPED_TRACE(path);
      auto it = recovered.find(path);
      if (it == recovered.end() && path.find("/Letters/letter number") != std::string::npos) {
        std::string name = path.substr(path.rfind('/') + 1);
        for (uint32_t c : later)
          if (auto lost = recovered.find("LostFolder" + std::to_string(c) + "/" + name); lost != recovered.end()) it = lost;
        relocated += it != recovered.end();
      }
      if (it == recovered.end()) {
        ADD_FAILURE() << "not recovered";
        continue;
      }
      EXPECT_TRUE(it->second == bytes);
    }
    EXPECT_EQ(recovered.size(), expected.size());
    return relocated;
  }

  static inline test::TempDir* work_ = nullptr;
  static inline Card* card_ = nullptr;
  test::ScopedDataHome home_;
  test::TempDir dir_;
  std::string image_;
  CProfessionalFatRecovery engine_;
};

// A quick format writes a new boot sector, new FATs and an empty root over the old card. The old
// root's entries are gone, so its folders come back as LostFolder<cluster>; everything below them
// keeps its names, the deleted photo included.
TEST_F(DeepFatCardTest, QuickFormattedCardGivesBackItsFoldersAndFiles) {
  ASSERT_EQ(test::Run("mkfs.fat -F 32 -s 2 --invariant -n CARD " + image_ + " >/dev/null"), 0);
  Scan();
  EXPECT_TRUE(engine_.HasBootLayout());
  Tree expected;
  auto lost = [&](const std::string& path) {
    size_t slash = path.find('/');
    std::string top = path.substr(0, slash) == "dcim" ? "DCIM" : path.substr(0, slash);
    return "LostFolder" + std::to_string(card_->clusters[top].front()) + path.substr(slash);
  };
  for (const auto& [path, bytes] : card_->live) expected[lost(path)] = bytes;
  for (const auto& [path, bytes] : card_->deleted) expected[lost(path)] = bytes;
  EXPECT_LE(ExpectRecovered(expected, RecoverAll(engine_, dir_ / "out")), 12u);
}

// With the boot sector, its backup and the start of the first FAT zeroed, the data area is found
// from where directories start, and the whole tree comes back with its names, root included.
TEST_F(DeepFatCardTest, CardWithoutBootSectorGetsItsLayoutFromDirectoryStarts) {
  std::string root = dir_ / "read me first.txt";
  test::WriteFileBytes(root, RandomBytes(4000, 300));
  ASSERT_EQ(test::Run("MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + " " + Quote(root) + " ::/"), 0);
  ASSERT_EQ(test::Run("dd if=/dev/zero of=" + image_ + " bs=64k count=1 conv=notrunc status=none"), 0);

  Scan();
  EXPECT_FALSE(engine_.HasBootLayout());
  ASSERT_FALSE(engine_.Layouts().empty());
  EXPECT_EQ(engine_.Layouts()[0].sectorsPerCluster, 2u);
  Tree expected = card_->live;
  expected.insert(card_->deleted.begin(), card_->deleted.end());
  expected["read me first.txt"] = test::ReadFileBytes(root);
  EXPECT_LE(ExpectRecovered(expected, RecoverAll(engine_, dir_ / "out")), 12u);
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

// A deleted file whose later clusters a newer file took ends where they begin, as the fast engine
// reads it: the deep engine keeps what is the file's own, marked incomplete, and says why, instead
// of writing the newer file's bytes into it as if it were whole.
TEST(DeepFatReusedClustersTest, ADeletedFileEndsWhereAnotherFileTookItsClusters) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat and mtools are needed";
  test::ScopedDataHome home;
  test::TempDir dir;
  std::vector<uint8_t> notes(4600);
  for (size_t i = 0; i < notes.size(); ++i) notes[i] = static_cast<uint8_t>('a' + i % 26);
  const std::string image = dir / "card.img";
  ASSERT_EQ(test::MakeReusedClustersCard(image, dir.Path(), notes), 0);
  CProfessionalFatRecovery engine;
  ASSERT_EQ(engine.OpenImage(image, 1001), 0);
  ASSERT_EQ(engine.CreateResultStore(nullptr), 0);
  ASSERT_EQ(engine.LoadBootLayout(), 0);
  FeedImage(engine, image);
  ASSERT_EQ(engine.FinishScan(), 0);
  RecordVector found;
  engine.Search("*.txt|", found);
  const ResultRecord* record = nullptr;
  for (const ResultRecord& r : found)
    if (r.size == notes.size()) record = &r;
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(record->isDeleted);
  const std::string dest = dir / "out/notes.txt";
  const RecoverOutcome outcome = engine.Recover(record, dest, 0);
  EXPECT_EQ(outcome.status, kErrorReadFault);
  EXPECT_EQ(outcome.cause, ContentEnd::kClustersReused);
  EXPECT_EQ(outcome.path, dir / "out/notes (incomplete).txt");
  EXPECT_EQ(outcome.bytesWritten, 512u);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_EQ(test::ReadFileBytes(dir / "out/notes (incomplete).txt"),
            std::vector<uint8_t>(notes.begin(), notes.begin() + 512));
}

}  // namespace
}  // namespace tallow
