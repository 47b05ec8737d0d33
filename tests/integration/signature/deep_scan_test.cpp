// The deep scan on card images made by the real tools: every file that went onto the card is
// recovered and compared with its original, byte for byte.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include <map>
#include <set>

#include "engine/result_store.h"
#include "signature/deep_recovery.h"
#include "signature/engine_factory.h"
#include "support/media_samples.h"
#include "support/test_support.h"

// Every pread of the watched descriptor is listed (offset, bytes); other reads pass straight through.
namespace {
int gWatchedFd = -1;
std::vector<std::pair<uint64_t, uint64_t>> gReads;
ssize_t CountedPread(int fd, void* buffer, size_t count, off_t offset) {
  if (fd == gWatchedFd && fd >= 0) gReads.emplace_back(static_cast<uint64_t>(offset), count);
  return syscall(SYS_pread64, fd, buffer, count, offset);
}
}  // namespace
extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) noexcept {
  return CountedPread(fd, buffer, count, offset);
}
extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) noexcept {
  return CountedPread(fd, buffer, count, offset);
}

namespace tallow {
namespace {

using test::ReadFileBytes;
int Shell(const std::string& c) { return test::Run(c); }
using test::TempDir;

bool HaveTools() {
  for (const char* tool : {"mkfs.fat", "mcopy", "sfdisk", "convert"})
    if (!test::HaveTool(tool)) return false;
  return true;
}

// Photos and pictures of distinct content, written into folder; name -> bytes.
std::map<std::string, std::vector<uint8_t>> MakePictures(const std::string& folder, int count) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (int i = 0; i < count; ++i) {
    const std::string jpg = "IMG_" + std::to_string(1000 + i) + ".JPG";
    const std::string png = "PIC" + std::to_string(i) + ".PNG";
    Shell("convert -size " + std::to_string(320 + 40 * i) + "x240 -seed " + std::to_string(i + 1) +
        " plasma:fractal -quality 90 " + folder + "/" + jpg);
    Shell("convert -size 160x" + std::to_string(100 + 10 * i) + " -seed " + std::to_string(i + 1) +
        " plasma:fractal " + folder + "/" + png);
    files[jpg] = ReadFileBytes(folder + "/" + jpg);
    files[png] = ReadFileBytes(folder + "/" + png);
  }
  return files;
}

// Recovers every found file record and answers which originals came back whole, and how often.
std::map<std::string, int> RecoveredOriginals(IFileRecoveryParse& engine, const std::string& list,
                                              const std::map<std::string, std::vector<uint8_t>>& originals,
                                              const std::string& out, RecordVector* found) {
  engine.Search(list, *found);
  std::map<std::string, int> matched;
  int n = 0;
  for (const ResultRecord& r : *found) {
    const std::string path = out + "/" + std::to_string(n++) + "_" + std::string(r.Name());
    if (engine.Recover(&r, path, 0) != 0) continue;
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    for (const auto& [name, original] : originals)
      if (bytes == original) ++matched[name];
  }
  return matched;
}

TEST(DeepScanImages, CardWithPartitionTableScannedWhole) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, mtools, sfdisk or ImageMagick missing";
  test::ScopedDataHome home;
  TempDir dir;
  const std::string image = dir / "card.img";
  ASSERT_EQ(Shell("truncate -s 40M " + image), 0);
  ASSERT_EQ(Shell("printf 'start=2048, type=c\\n' | sfdisk -q " + image), 0);
  ASSERT_EQ(Shell("mkfs.fat -F 32 --invariant --offset 2048 " + image + " 79872 >/dev/null"), 0);
  const std::string fs = image + "@@1M";
  auto originals = MakePictures(dir.Path(), 4);
  ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mmd -i " + fs + " ::DCIM"), 0);
  for (const auto& [name, bytes] : originals)
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + fs + " " + dir / name + " ::DCIM/" + name), 0);
  // Half of them deleted, as a user would before noticing.
  ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mdel -i " + fs + " ::DCIM/IMG_1000.JPG ::DCIM/IMG_1002.JPG ::DCIM/PIC1.PNG"), 0);

  auto engine = CreateImageEngine(image, 1001, true);
  ASSERT_NE(dynamic_cast<CProfessionalRecovery*>(engine.get()), nullptr);
  auto* deep = static_cast<CProfessionalRecovery*>(engine.get());
  EXPECT_EQ(deep->FastCount(), 0u);  // the image starts with a partition table: no fast engine
  ASSERT_EQ(engine->Scan(nullptr), 0);
  EXPECT_FALSE(deep->FreeSpaceMode());
  EXPECT_EQ(deep->SectorsProcessed(), 40u * 2048u);
  EXPECT_EQ(deep->SectorsTotal(), 40u * 2048u);

  TempDir out;
  RecordVector found;
  auto matched = RecoveredOriginals(*engine, "*.jpg|*.png|", originals, out.Path(), &found);
  for (const auto& [name, bytes] : originals) EXPECT_EQ(matched[name], 1) << name << " not recovered once";
}

TEST(DeepScanImages, FreeSpaceOfAFatCardAndOneAnswerPerPhoto) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, mtools, sfdisk or ImageMagick missing";
  test::ScopedDataHome home;
  TempDir dir;
  const std::string image = dir / "card.img";
  ASSERT_EQ(Shell("truncate -s 40M " + image + " && mkfs.fat -F 32 --invariant " + image + " >/dev/null"), 0);
  auto originals = MakePictures(dir.Path(), 3);
  ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mmd -i " + image + " ::DCIM"), 0);
  for (const auto& [name, bytes] : originals)
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + image + " " + dir / name + " ::DCIM/" + name), 0);
  const std::set<std::string> deleted{"IMG_1000.JPG", "IMG_1002.JPG", "PIC1.PNG"};
  for (const std::string& name : deleted) ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mdel -i " + image + " ::DCIM/" + name), 0);
  // Where the live files lie: their bytes, found in the image.
  std::vector<uint8_t> bytes = ReadFileBytes(image);
  std::vector<std::pair<uint64_t, uint64_t>> live;
  for (const auto& [name, original] : originals) {
    if (deleted.count(name)) continue;
    auto at = std::search(bytes.begin(), bytes.end(), original.begin(), original.end());
    ASSERT_NE(at, bytes.end()) << name;
    uint64_t offset = static_cast<uint64_t>(at - bytes.begin());
    live.emplace_back(offset, offset + original.size());
  }

  auto engine = CreateImageEngine(image, 1001, true);
  auto* deep = dynamic_cast<CProfessionalRecovery*>(engine.get());
  ASSERT_NE(deep, nullptr);
  gReads.clear();
  gWatchedFd = deep->Device().fd.Get();
  ASSERT_EQ(engine->Scan(nullptr), 0);
  gWatchedFd = -1;
  ASSERT_TRUE(deep->FreeSpaceMode());
  EXPECT_LT(deep->SectorsTotal(), 40u * 2048u);
  EXPECT_EQ(deep->SectorsProcessed(), deep->SectorsTotal());
  // No read starts inside a live file. (Measuring a deleted photo reads ahead in 64 KiB pieces from
  // its start until its end marker, and such a piece may reach into the live file behind it.)
  ASSERT_FALSE(gReads.empty());
  for (auto [offset, length] : gReads)
    for (auto [a, b] : live) EXPECT_FALSE(offset >= a && offset < b) << "read at " << offset;

  // The deleted photos, found by the fast FAT engine and again by carving, are listed once each.
  TempDir out;
  RecordVector found;
  auto matched = RecoveredOriginals(*engine, "*.jpg|*.png|", originals, out.Path(), &found);
  for (const std::string& name : deleted) EXPECT_EQ(matched[name], 1) << name;
  EXPECT_EQ(deep->CarvedCount(), deleted.size());
  EXPECT_EQ(found.size(), deleted.size());
}

TEST(DeepScanImages, FatCardFormattedAgainGivesBackItsOldFolders) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, mtools, sfdisk or ImageMagick missing";
  test::ScopedDataHome home;
  TempDir dir;
  const std::string image = dir / "card.img";
  ASSERT_EQ(Shell("truncate -s 40M " + image + " && mkfs.fat -F 32 --invariant " + image + " >/dev/null"), 0);
  auto originals = MakePictures(dir.Path(), 3);
  ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mmd -i " + image + " ::DCIM ::DCIM/100CANON"), 0);
  for (const auto& [name, bytes] : originals)
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + image + " " + dir / name + " ::DCIM/100CANON/" + name), 0);
  // A quick format: a new boot sector and empty FATs and root, the old clusters left as they were.
  ASSERT_EQ(Shell("mkfs.fat -F 32 --invariant " + image + " >/dev/null"), 0);

  auto engine = CreateImageEngine(image, 1001, true);
  auto* deep = dynamic_cast<CProfessionalRecovery*>(engine.get());
  ASSERT_NE(deep, nullptr);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  EXPECT_TRUE(deep->FreeSpaceMode());
  EXPECT_GT(deep->DeepFatCount(), 0u);
  TempDir out;
  RecordVector found;
  auto matched = RecoveredOriginals(*engine, "*.jpg|*.png|", originals, out.Path(), &found);
  for (const auto& [name, bytes] : originals) EXPECT_EQ(matched[name], 1) << name << " not recovered once";
  // Those the deep FAT engine placed keep their names and their folder (below a lost folder, since
  // the root that held DCIM is gone).
  auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  size_t named = 0;
  for (const ResultRecord& r : found) {
    if (r.engineCode != kEngineDeepFat) continue;
    std::string path;
    engine->GetFullPath(r, path);
    EXPECT_TRUE(originals.count(upper(std::string(r.Name())))) << r.Name() << " in " << path;
    EXPECT_NE(upper(path).find("100CANON/"), std::string::npos) << path;
    ++named;
  }
  EXPECT_EQ(named, originals.size());
}

TEST(DeepScanImages, FatCardFormattedAgainGivesBackVideosAndDocumentsByCarving) {
  if (!HaveTools() || !test::HaveTool("ffmpeg")) GTEST_SKIP() << "mkfs.fat, mtools, ffmpeg or ImageMagick missing";
  test::ScopedDataHome home;
  TempDir dir;
  const std::string image = dir / "card.img";
  // 4 KiB clusters (and enough of them for FAT32): the root folder's one cluster holds every entry,
  // and the format empties it, so only carving can find the files.
  ASSERT_EQ(Shell("truncate -s 300M " + image + " && mkfs.fat -F 32 -s 8 --invariant " + image + " >/dev/null"), 0);
  std::map<std::string, std::vector<uint8_t>> originals;
  const std::pair<const char*, const char*> kFiles[] = {
      {"mp4_cover", "clip.mp4"}, {"mov_long", "clip.mov"}, {"mkv_long", "clip.mkv"}, {"tif_strips", "scan.tif"},
      {"docx", "letter.docx"},   {"pdf", "report.pdf"},    {"heic", "phone.heic"},   {"webp", "web.webp"}};
  for (const auto& [kind, name] : kFiles) {
    const std::vector<uint8_t>& bytes = test::Sample(kind);
    ASSERT_FALSE(bytes.empty()) << kind;
    test::WriteFileBytes(dir / name, bytes);
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + image + " " + dir / name + " ::" + std::string(name)), 0);
    originals[name] = bytes;
  }
  ASSERT_EQ(Shell("mkfs.fat -F 32 -s 8 --invariant " + image + " >/dev/null"), 0);

  auto engine = CreateImageEngine(image, 1001, true);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  TempDir out;
  RecordVector found;
  auto matched = RecoveredOriginals(*engine, "*.mp4|*.mov|*.mkv|*.tif|*.docx|*.pdf|*.heic|*.webp|*.jpg|", originals,
                                    out.Path(), &found);
  for (const auto& [name, bytes] : originals) EXPECT_EQ(matched[name], 1) << name << " not recovered once";
  // Each came back whole from carving, and nothing inside them (the MP4's cover, the MOV's JPEG
  // frames) was carved as a file of its own.
  EXPECT_EQ(found.size(), originals.size());
  for (const ResultRecord& r : found) EXPECT_EQ(r.engineCode, kEngineCarving) << r.Name();
}

TEST(DeepScanImages, NtfsFormattedAgainGivesBackItsOldFolders) {
  if (!test::HaveTool("mkntfs") || !test::HaveTool("ntfs-3g") || !test::HaveTool("convert") || geteuid() != 0 ||
      access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "needs mkntfs, ntfs-3g with FUSE as root, and ImageMagick";
  test::ScopedDataHome home;
  TempDir dir;
  const std::string image = dir / "ntfs.img";
  const std::string mount = dir / "m";
  ASSERT_EQ(Shell("truncate -s 24M " + image + " && mkntfs -F -Q -q " + image + " >/dev/null 2>&1 && mkdir " + mount), 0);
  ASSERT_EQ(Shell("ntfs-3g " + image + " " + mount), 0);
  std::map<std::string, std::vector<uint8_t>> originals;
  int made = Shell("mkdir -p " + mount + "/Holiday/Beach");
  for (int i = 1; i <= 3 && made == 0; ++i) {
    const std::string name = "photo" + std::to_string(i) + ".jpg";
    made = Shell("convert -size " + std::to_string(300 + 50 * i) + "x200 -seed " + std::to_string(i) +
                 " plasma:fractal " + dir / name + " && cp " + dir / name + " " + mount + "/Holiday/Beach/");
    originals[name] = ReadFileBytes(dir / name);
  }
  ASSERT_EQ(Shell("umount " + mount), 0);
  ASSERT_EQ(made, 0);
  ASSERT_EQ(Shell("mkntfs -F -Q -q " + image + " >/dev/null 2>&1"), 0);  // quick format over the old content

  auto engine = CreateImageEngine(image, 1001, true);
  auto* deep = dynamic_cast<CProfessionalRecovery*>(engine.get());
  ASSERT_NE(deep, nullptr);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  EXPECT_GE(deep->DeepNtfsCount(), 3u);
  TempDir out;
  RecordVector found;
  auto matched = RecoveredOriginals(*engine, "*.jpg|", originals, out.Path(), &found);
  ASSERT_EQ(found.size(), 3u);  // by the deep NTFS engine and by carving, listed once
  for (const ResultRecord& r : found) {
    EXPECT_EQ(r.engineCode, kEngineDeepNtfs);
    std::string path;
    engine->GetFullPath(r, path);
    EXPECT_EQ(path, "Holiday/Beach/") << r.Name();
    EXPECT_EQ(matched[std::string(r.Name())], 1) << r.Name();
  }
}

}  // namespace
}  // namespace tallow
