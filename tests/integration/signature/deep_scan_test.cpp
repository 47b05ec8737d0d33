// The deep scan on card images made by the real tools: every file that went onto the card is
// recovered and compared with its original, byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <map>
#include <set>

#include "engine/result_store.h"
#include "signature/deep_recovery.h"
#include "signature/engine_factory.h"
#include "support/card_builders.h"
#include "support/media_samples.h"
#include "support/read_counter.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using test::ReadFileBytes;
int Shell(const std::string& c) { return test::Run(c); }
std::string LowerName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}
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
    if (engine.Recover(&r, path, 0).status != 0) continue;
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
  test::ReadCounter counter(deep->Device().fd.Get());
  ASSERT_EQ(engine->Scan(nullptr), 0);
  counter.Stop();
  const auto reads = counter.Reads();
  ASSERT_TRUE(deep->FreeSpaceMode());
  EXPECT_LT(deep->SectorsTotal(), 40u * 2048u);
  EXPECT_EQ(deep->SectorsProcessed(), deep->SectorsTotal());
  // No read starts inside a live file. (Measuring a deleted photo reads ahead in 64 KiB pieces from
  // its start until its end marker, and such a piece may reach into the live file behind it. The
  // part of the first piece that the walk's block holds is taken from memory, and the walk's block
  // ends where the free space does, so the rest of that piece is read from the live file's first
  // byte on.)
  ASSERT_FALSE(reads.empty());
  for (auto [offset, length] : reads)
    for (auto [a, b] : live) EXPECT_FALSE(offset > a && offset < b) << "read at " << offset;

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

TEST(DeepScanImages, FoldersBehindFilesWithoutAnEndComeBackWholeAfterAFormat) {
  if (!HaveTools() || !test::HaveTool("ffmpeg")) GTEST_SKIP() << "mkfs.fat, mtools, ImageMagick or ffmpeg missing";
  test::ScopedDataHome home;
  TempDir dir;
  const std::string image = dir / "card.img";
  const std::string m = "MTOOLS_SKIP_CHECK=1 ";
  ASSERT_EQ(Shell("truncate -s 48M " + image + " && mkfs.fat -F 32 --invariant " + image + " >/dev/null"), 0);
  // A TIFF and an MP4 (formats that end only at the next header) each written directly before the
  // first cluster of a folder; the folders hold photos, pictures and a letter with long names.
  const std::vector<uint8_t> tiff = test::MakeToolSample("tif", dir.Path());
  const std::vector<uint8_t> mp4 = test::MakeToolSample("mp4", dir.Path());
  ASSERT_FALSE(tiff.empty());
  ASSERT_FALSE(mp4.empty());
  std::map<std::string, std::map<std::string, std::vector<uint8_t>>> folders;  // folder -> name -> bytes
  auto fill = [&](const std::string& folder, int seed) {
    auto pictures = MakePictures(dir.Path(), 2 + seed % 2);
    for (auto& [name, bytes] : pictures) {
      const std::string longName = folder + " picture " + name;
      ASSERT_EQ(Shell(m + "mcopy -i " + image + " " + dir / name + " '::/" + folder + "/" + longName + "'"), 0);
      folders[folder][longName] = bytes;
    }
    std::vector<uint8_t> letter = test::RandomBytes(3000 + 700 * seed, seed);
    test::WriteFileBytes(dir / "letter", letter);
    ASSERT_EQ(Shell(m + "mcopy -i " + image + " " + dir / "letter" + " '::/" + folder + "/A letter home.txt'"), 0);
    folders[folder]["A letter home.txt"] = letter;
  };
  ASSERT_EQ(Shell(m + "mcopy -i " + image + " " + dir / "sample.tif" + " ::/CLIP.TIF && " + m + "mmd -i " + image +
                  " '::/Summer holiday'"), 0);
  fill("Summer holiday", 1);
  // A folder inside it keeps its name: the directory that names it survived the format.
  ASSERT_EQ(Shell(m + "mmd -i " + image + " '::/Summer holiday/Beach day'"), 0);
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> note = test::RandomBytes(1500 + 900 * static_cast<size_t>(i), 70 + i);
    test::WriteFileBytes(dir / "note", note);
    const std::string name = "Beach note " + std::to_string(i) + ".txt";
    ASSERT_EQ(Shell(m + "mcopy -i " + image + " " + dir / "note" + " '::/Summer holiday/Beach day/" + name + "'"), 0);
    folders["Summer holiday"]["Beach day/" + name] = note;
  }
  ASSERT_EQ(Shell(m + "mcopy -i " + image + " " + dir / "sample.mp4" + " ::/MOVIE.MP4 && " + m + "mmd -i " + image +
                  " '::/Family letters'"), 0);
  fill("Family letters", 2);
  for (auto [file, folder] : {std::pair{"CLIP.TIF", "Summer holiday"}, std::pair{"MOVIE.MP4", "Family letters"}}) {
    std::vector<uint32_t> before = test::FatClusters(image, file), after = test::FatClusters(image, folder);
    ASSERT_TRUE(!before.empty() && !after.empty() && before.back() + 1 == after.front()) << file << " not before " << folder;
  }
  ASSERT_EQ(Shell("mkfs.fat -F 32 --invariant " + image + " >/dev/null"), 0);  // formatted again

  auto engine = CreateImageEngine(image, 1001, true);
  ASSERT_NE(dynamic_cast<CProfessionalRecovery*>(engine.get()), nullptr);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  TempDir out;
  RecordVector found;
  ASSERT_EQ(engine->Search("*.jpg|*.png|*.txt|*.tif|*.mp4|", found), 0);
  // Every file of both folders comes back from the deep FAT engine by name with the bytes it had.
  std::map<std::string, std::vector<uint8_t>> named;  // "folder/name" -> recovered bytes
  int n = 0;
  for (const ResultRecord& r : found) {
    if (r.engineCode != kEngineDeepFat) continue;
    std::string path;
    engine->GetFullPath(r, path);
    const std::string file = out / std::to_string(n++);
    ASSERT_EQ(engine->Recover(&r, file, 0).status, 0) << r.Name();
    named[path + std::string(r.Name())] = ReadFileBytes(file);
  }
  // The folders' names lay in the root, which the format emptied: each folder comes back as a lost
  // folder holding all of its files.
  for (const auto& [folder, files] : folders) {
    const std::string& picture = files.rbegin()->first;  // "<folder> picture ...", found in that folder only
    std::string where;
    for (const auto& [path, bytes] : named)
      if (path.ends_with("/" + picture)) where = path.substr(0, path.size() - picture.size());
    ASSERT_FALSE(where.empty()) << picture << " not listed by name";
    for (const auto& [name, bytes] : files) {
      auto it = named.find(where + name);
      ASSERT_NE(it, named.end()) << folder << "/" << name << " not listed by name in " << where;
      EXPECT_TRUE(it->second == bytes) << folder << "/" << name << " not byte-exact";
    }
  }
  // The files of the lost root come back by carving: the TIFF ends where the folder behind it begins.
  bool tiffWhole = false;
  for (const ResultRecord& r : found)
    if (r.engineCode == kEngineCarving && LowerName(r.Name()).ends_with(".tif")) {
      const std::string file = out / "carved.tif";
      ASSERT_EQ(engine->Recover(&r, file, 0).status, 0);
      std::vector<uint8_t> bytes = ReadFileBytes(file);
      tiffWhole = bytes.size() >= tiff.size() && std::equal(tiff.begin(), tiff.end(), bytes.begin()) &&
                  bytes.size() - tiff.size() < 8 * 512;
    }
  EXPECT_TRUE(tiffWhole) << "the carved TIFF runs into the folder behind it";
}

bool CanMountNtfs() {
  return test::HaveTool("mkntfs") && test::HaveTool("ntfs-3g") && geteuid() == 0 && access("/dev/fuse", R_OK | W_OK) == 0;
}

// Writes bytes into the image file at offset (the fixture's damage; the scan only ever reads).
void Patch(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> all = ReadFileBytes(image);
  ASSERT_LE(offset + bytes.size(), all.size());
  std::copy(bytes.begin(), bytes.end(), all.begin() + static_cast<std::ptrdiff_t>(offset));
  test::WriteFileBytes(image, all);
}

TEST(DeepScanImages, AFileSystemPassThatFailsDoesNotStopTheWalk) {
  // A boot sector that still reads as FAT or NTFS but whose geometry the fast engine rejects, or an
  // MFT that cannot be walked: the fast pass fails, and the deep scan walks the whole volume anyway.
  if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, mtools, sfdisk or ImageMagick missing";
  struct Case {
    const char* what;
    bool ntfs;
    uint64_t offset;  // of the damage; for NTFS from the $DATA run list of record 0
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"FAT32 with 1536 bytes per sector", false, 11, {0x00, 0x06}},
      {"FAT32 with 0xFFFFFFFF sectors per FAT", false, 36, {0xFF, 0xFF, 0xFF, 0xFF}},
      // One run of 2^40 clusters at the MFT's own cluster (header 0x16: six length bytes, one offset byte).
      {"NTFS whose $MFT claims 2^40 clusters", true, 0, {0x16, 0, 0, 0, 0, 0, 0x01, 0x04}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    if (t.ntfs && !CanMountNtfs()) continue;
    test::ScopedDataHome home;
    TempDir dir;
    const std::string image = dir / "card.img";
    auto originals = MakePictures(dir.Path(), 3);
    if (!t.ntfs) {
      ASSERT_EQ(Shell("truncate -s 40M " + image + " && mkfs.fat -F 32 --invariant " + image + " >/dev/null"), 0);
      ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mmd -i " + image + " ::DCIM"), 0);
      for (const auto& [name, bytes] : originals)
        ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + image + " " + dir / name + " ::DCIM/" + name), 0);
      Patch(image, t.offset, t.bytes);
    } else {
      const std::string mount = dir / "m";
      ASSERT_EQ(test::MakeNtfsCard(image, 24), 0);
      ASSERT_EQ(Shell("mkdir " + mount), 0);
      ASSERT_EQ(Shell("ntfs-3g " + image + " " + mount), 0);
      int copied = 0;
      for (const auto& [name, bytes] : originals) copied |= Shell("cp " + dir / name + " " + mount + "/");
      ASSERT_EQ(Shell("umount " + mount), 0);
      ASSERT_EQ(copied, 0);
      // Record 0 is the first record of the MFT; its $DATA (the third attribute after the 0x10 and
      // 0x30 ones mkntfs writes) holds the MFT's runs. The run list lies in the record's first sector.
      std::vector<uint8_t> all = ReadFileBytes(image);
      const uint64_t cluster = static_cast<uint64_t>(all[11] | all[12] << 8) * all[13];
      uint64_t record = 0;
      for (int i = 7; i >= 0; --i) record = record << 8 | all[0x30 + i];
      record *= cluster;
      uint64_t at = record + (all[record + 0x14] | all[record + 0x15] << 8);
      while (all[at] != 0x80) at += all[at + 4] | all[at + 5] << 8;
      ASSERT_EQ(all[at + 8], 1) << "$MFT's data is not non-resident";
      Patch(image, at + (all[at + 0x20] | all[at + 0x21] << 8), t.bytes);
    }

    auto engine = CreateImageEngine(image, 1001, true);
    auto* deep = dynamic_cast<CProfessionalRecovery*>(engine.get());
    ASSERT_NE(deep, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    EXPECT_NE(deep->FastPhaseResult(), 0);
    EXPECT_FALSE(deep->FreeSpaceMode());
    EXPECT_EQ(deep->SectorsTotal(), deep->Device().totalSectors);
    EXPECT_EQ(deep->SectorsProcessed(), deep->SectorsTotal());
    TempDir out;
    RecordVector found;
    auto matched = RecoveredOriginals(*engine, "*.jpg|*.png|", originals, out.Path(), &found);
    for (const auto& [name, bytes] : originals) EXPECT_GE(matched[name], 1) << name << " not recovered";
  }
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

// Photos as a camera writes them (an Exif segment with a JPEG thumbnail first, no JFIF segment) on a
// card with 16 KiB clusters whose free space held older data, formatted again so that no entry names
// them. A camera leaves the stale bytes behind a photo's end marker as they were, and the next photo
// starts in the next cluster: carving must still end every photo at its main image's end marker.
TEST(DeepScanImages, CameraPhotosWithoutEntriesComeBackExactOverStaleData) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, mtools, sfdisk or ImageMagick missing";
  test::ScopedDataHome home;
  TempDir dir;
  const std::string image = dir / "card.img";
  // Old content everywhere but where the new file system's tables and root folder go.
  std::vector<uint8_t> old = test::RandomBytes(80u << 20, 31);
  std::fill(old.begin(), old.begin() + (2u << 20), 0);
  test::WriteFileBytes(image, old);
  ASSERT_EQ(Shell("mkfs.fat -F 16 -s 32 --invariant " + image + " >/dev/null"), 0);
  std::map<std::string, std::vector<uint8_t>> originals;
  for (int i = 0; i < 4; ++i) {
    const std::string main = dir / "main.jpg", thumb = dir / "thumb.jpg";
    ASSERT_EQ(Shell("convert -size " + std::to_string(300 + 40 * i) + "x240 -seed " + std::to_string(40 + i) +
                    " plasma:fractal -quality 90 -define jpeg:optimize-coding=true " +
                    (i % 2 ? "-interlace Plane " : "-colorspace Gray ") + "-strip " + main + " && convert -size 80x60 -seed " +
                    std::to_string(50 + i) + " plasma:fractal -quality 75 -strip " + thumb),
              0);
    const std::string name = "DSC0000" + std::to_string(i) + ".JPG";
    originals[name] = test::CameraJpeg(ReadFileBytes(main), ReadFileBytes(thumb), i == 0 ? 2048 : 0);
    ASSERT_FALSE(originals[name].empty());
    test::WriteFileBytes(dir / name, originals[name]);
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + image + " " + dir / name + " ::" + name), 0);
  }
  ASSERT_EQ(Shell("mkfs.fat -F 16 -s 32 --invariant " + image + " >/dev/null"), 0);
  // The copy tool zeroed the rest of each photo's last sector; stale bytes go back there.
  std::vector<uint8_t> bytes = ReadFileBytes(image);
  for (const auto& [name, original] : originals) {
    auto at = std::search(bytes.begin(), bytes.end(), original.begin(), original.end());
    ASSERT_NE(at, bytes.end()) << name;
    const size_t end = static_cast<size_t>(at - bytes.begin()) + original.size();
    std::vector<uint8_t> stale = test::RandomBytes(512, static_cast<uint32_t>(end));
    std::copy(stale.begin(), stale.begin() + static_cast<std::ptrdiff_t>((512 - end % 512) % 512),
              bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  test::WriteFileBytes(image, bytes);

  auto engine = CreateImageEngine(image, 1001, true);
  ASSERT_NE(dynamic_cast<CProfessionalRecovery*>(engine.get()), nullptr);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  TempDir out;
  RecordVector found;
  auto matched = RecoveredOriginals(*engine, "*.jpg|", originals, out.Path(), &found);
  for (const auto& [name, original] : originals) EXPECT_EQ(matched[name], 1) << name << " not recovered exactly once";
}

TEST(DeepScanImages, NtfsFormattedAgainGivesBackItsOldFolders) {
  if (!test::HaveTool("mkntfs") || !test::HaveTool("ntfs-3g") || !test::HaveTool("convert") || geteuid() != 0 ||
      access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "needs mkntfs, ntfs-3g with FUSE as root, and ImageMagick";
  test::ScopedDataHome home;
  TempDir dir;
  const std::string image = dir / "ntfs.img";
  const std::string mount = dir / "m";
  ASSERT_EQ(test::MakeNtfsCard(image, 24), 0);
  ASSERT_EQ(Shell("mkdir " + mount), 0);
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
