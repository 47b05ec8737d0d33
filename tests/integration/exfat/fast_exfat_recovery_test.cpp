/*
 * Builds a real exFAT card through FUSE, writes a mix of files and folders, deletes some, and
 * opens the image with the fast exFAT engine. The engine must list exactly the deleted files and
 * their folders, with correct paths, flags, times and bytes. It must also recover a deleted folder
 * as a tree and report the deleted files' clusters as free in its allocation map. Collect walks
 * the engine's tree depth-first into a map keyed by path. FlsDeletedFiles cross-checks the listing
 * against The Sleuth Kit when fls is installed.
 */
#include "exfat/fast_exfat_recovery.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <unistd.h>
#include <map>
#include <set>
#include <sstream>

#include "platform/file_time.h"
#include "signature/engine_factory.h"
#include "support/exfat_card.h"
#include "support/media_samples.h"
#include "support/test_support.h"

namespace tallow {
namespace {

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  test::WriteFileBytes(path, bytes);
}

// Two files written a cluster at a time in turns, so that each one's clusters are interleaved with
// the other's and both need the FAT.
void WriteInterleaved(const std::string& a, const std::vector<uint8_t>& bytesA, const std::string& b,
                      const std::vector<uint8_t>& bytesB, size_t piece) {
  FILE* fa = std::fopen(a.c_str(), "wb");
  FILE* fb = std::fopen(b.c_str(), "wb");
  ASSERT_TRUE(fa && fb);
  // The loop runs to the longer file's length, and the shorter file simply stops getting pieces.
  for (size_t at = 0; at < std::max(bytesA.size(), bytesB.size()); at += piece) {
    // fflush and fsync after each piece push it to the card before the other file's next piece, so
    // the two files' clusters alternate on disk.
    if (at < bytesA.size()) std::fwrite(bytesA.data() + at, 1, std::min(piece, bytesA.size() - at), fa), std::fflush(fa), fsync(fileno(fa));
    if (at < bytesB.size()) std::fwrite(bytesB.data() + at, 1, std::min(piece, bytesB.size() - at), fb), std::fflush(fb), fsync(fileno(fb));
  }
  std::fclose(fa);
  std::fclose(fb);
}

// Every record below a folder, by its path.
void Collect(IFileRecoveryParse& engine, const ResultRecord* folder, uint32_t depth, const std::string& prefix,
             std::map<std::string, ResultRecord>& out) {
  RecordVector children;
  ASSERT_EQ(engine.GetChildren(folder, depth, children), 0);
  for (const ResultRecord& r : children) {
    const std::string path = prefix + std::string(r.Name());
    // Folder keys end in "/", so a folder and a file of the same name stay apart and folder checks
    // can name them that way.
    out[path + (r.isFolder ? "/" : "")] = r;
    if (r.isFolder) Collect(engine, &r, depth + 1, path + "/", out);
  }
}

// The deleted regular files `fls -r -d` lists, by path.
std::set<std::string> FlsDeletedFiles(const std::string& image) {
  std::string out;
  std::set<std::string> files;
  if (test::Run("fls -r -d -p '" + image + "'", &out) != 0) return files;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // Deleted regular files show as lines starting "r/r * ", and their path follows the tab.
    if (line.rfind("r/r * ", 0) != 0) continue;
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) files.insert(line.substr(tab + 1));
  }
  return files;
}

TEST(FastExfatRecoveryTest, DeletedFilesAndFoldersComeBackByNameAndByteExact) {
  if (!test::CanMakeExfatCards()) GTEST_SKIP() << "needs root, loop devices, FUSE, exfatprogs and exfat-fuse";
  test::ScopedDataHome home;
  test::TempDir dir;
  const std::string image = dir / "card.img";
  test::ExfatCard card(image, 64);
  ASSERT_TRUE(card.Ok());
  ASSERT_TRUE(card.Mount());

  std::map<std::string, std::vector<uint8_t>> deleted;
  const std::vector<uint8_t>& jpeg = test::Sample("jpg");
  std::vector<uint8_t> photo = jpeg.empty() ? test::RandomBytes(300000, 1) : jpeg;
  deleted["DCIM/100CAM/IMG_0001.JPG"] = photo;
  deleted["DCIM/100CAM/clip.bin"] = test::RandomBytes(300000, 2);
  // 20 * 4096 + 100 = 82020 bytes, interleaved in 4096-byte pieces with an 81920-byte live file.
  deleted["frag1.bin"] = test::RandomBytes(20 * 4096 + 100, 3);
  deleted["Docs/Ärger.txt"] = test::RandomBytes(5000, 4);
  deleted["Docs/sub/Grüße aus Köln – ein sehr langer Dateiname.txt"] = test::RandomBytes(700, 5);
  for (const auto& [path, bytes] : deleted)
    if (path != "frag1.bin") WriteFile(card / path, bytes);
  WriteInterleaved(card / "frag1.bin", deleted["frag1.bin"], card / "frag2.bin", test::RandomBytes(20 * 4096, 6), 4096);
  WriteFile(card / "DCIM/100CAM/IMG_0002.JPG", photo);  // stays
  // Taken after every write and before the deletions, as the reference for the recorded times
  // checked below.
  const uint64_t written = NowAsFileTime();
  std::filesystem::remove(card / "DCIM/100CAM/IMG_0001.JPG");
  std::filesystem::remove(card / "DCIM/100CAM/clip.bin");
  std::filesystem::remove(card / "frag1.bin");
  // Removing Docs deletes the folder and its sub-folder. DCIM stays live because IMG_0002.JPG
  // remains in it.
  std::filesystem::remove_all(card / "Docs");
  card.Unmount();

  std::unique_ptr<IFileRecoveryParse> engine = CreateImageEngine(image, 1001, false);
  auto* exfat = dynamic_cast<CFastExfatRecovery*>(engine.get());
  ASSERT_NE(exfat, nullptr) << "the factory did not take the card for exFAT";
  ASSERT_TRUE(exfat->IsOpen());
  ASSERT_EQ(engine->Scan(nullptr), 0);

  std::map<std::string, ResultRecord> found;
  Collect(*engine, nullptr, 0, "", found);
  std::set<std::string> files, folders;
  for (const auto& [path, r] : found) (r.isFolder ? folders : files).insert(path);
  std::set<std::string> expected;
  for (const auto& [path, bytes] : deleted) expected.insert(path);
  EXPECT_EQ(files, expected) << "live files (frag2.bin, IMG_0002.JPG) are not listed";
  EXPECT_EQ(folders, (std::set<std::string>{"DCIM/", "DCIM/100CAM/", "Docs/", "Docs/sub/"}));
  EXPECT_EQ(found["DCIM/"].isDeleted, 0u);
  EXPECT_EQ(found["Docs/"].isDeleted, 1u);
  EXPECT_EQ(found["Docs/sub/"].isDeleted, 1u);
  // The count is the 5 deleted files plus the 4 folders, 9 records.
  EXPECT_EQ(engine->GetRecordCount(), expected.size() + folders.size());

  // The Sleuth Kit lists the same deleted files.
  if (test::HaveTool("fls")) {
    // The check runs one way: every deleted file fls lists must be among the engine's files.
    for (const std::string& path : FlsDeletedFiles(image)) EXPECT_TRUE(files.count(path)) << path;
  }

  const ResultRecord& frag = found["frag1.bin"];
  // frag1.bin alternates clusters with frag2.bin, so it must not be marked contiguous. clip.bin
  // was written alone and must be.
  EXPECT_EQ(frag.engineValue & kExfatRecordContiguous, 0u) << "the interleaved file needs the FAT";
  EXPECT_EQ(frag.engineCode, uint32_t{kEngineFastExfat});
  EXPECT_NE(found["DCIM/100CAM/clip.bin"].engineValue & kExfatRecordContiguous, 0u);
  EXPECT_EQ(found["DCIM/100CAM/IMG_0001.JPG"].contentOk, 1u);
  // Times are UTC (the driver writes a valid offset) and keep their 10 ms part.
  const ResultRecord& clip = found["DCIM/100CAM/clip.bin"];
  // The window allows the modification time to be up to 5 seconds after and 60 seconds before the
  // reference.
  EXPECT_LE(clip.modified, written + kTicksPerSecond * 5);
  EXPECT_GE(clip.modified + kTicksPerSecond * 60, written);
  EXPECT_GE(clip.created + kTicksPerSecond * 60, written);

  for (const auto& [path, bytes] : deleted) {
    SCOPED_TRACE(path);
    std::string parent;
    // GetFullPath gives the parent folder path with a trailing slash, so adding the name must
    // rebuild the map key.
    ASSERT_EQ(engine->GetFullPath(found[path], parent), 0);
    EXPECT_EQ(parent + std::string(found[path].Name()), path);
    // Output files are named by record number, so no two recovered files share a name.
    const std::string out = dir / ("out/" + std::to_string(found[path].recordNumber));
    ASSERT_EQ(engine->Recover(&found[path], out, 0).status, 0);
    EXPECT_EQ(test::ReadFileBytes(out), bytes);
  }
  // A deleted folder comes back as a tree.
  ASSERT_EQ(engine->Recover(&found["Docs/"], dir / "tree/Docs", 0).status, 0);
  EXPECT_EQ(test::ReadFileBytes(dir / "tree/Docs/Ärger.txt"), deleted["Docs/Ärger.txt"]);
  EXPECT_EQ(test::ReadFileBytes(dir / "tree/Docs/sub/Grüße aus Köln – ein sehr langer Dateiname.txt"),
            deleted["Docs/sub/Grüße aus Köln – ein sehr langer Dateiname.txt"]);

  // The allocation bitmap: the deleted files' clusters are free, the live ones' are not.
  ASSERT_EQ(engine->LoadAllocationMap(), 0);
  std::vector<std::pair<uint64_t, uint64_t>> free;
  // Each call advances p to a free range and sets count; a count of 0 ends the walk, and p then
  // moves past the range for the next call.
  for (uint64_t p = 0;;) {
    uint64_t count = 0;
    ASSERT_EQ(engine->GetNextFreeRange(&p, &count), 1);
    if (count == 0) break;
    free.emplace_back(p, p + count);
    p += count;
  }
  auto isFree = [&](uint64_t sector) {
    for (auto [from, to] : free)
      if (sector >= from && sector < to) return true;
    return false;
  };
  const ExfatGeometry& g = exfat->Geometry();
  EXPECT_TRUE(isFree(g.ClusterSector(clip.keyLow)));
  EXPECT_TRUE(isFree(g.ClusterSector(frag.keyLow)));
  // With interleaved writes, the cluster right after frag1.bin's first one belongs to the live
  // frag2.bin.
  EXPECT_FALSE(isFree(g.ClusterSector(frag.keyLow + 1))) << "frag2.bin's cluster between frag1.bin's";
  EXPECT_FALSE(isFree(g.ClusterSector(g.rootCluster)));
  // Sector 0 holds the boot sector and must never be free.
  EXPECT_FALSE(isFree(0));
}

}  // namespace
}  // namespace tallow
