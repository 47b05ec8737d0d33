/*
 * Integration tests that build small FAT32, NTFS and exFAT card images with external tools, delete
 * some files on them, and then run the command line's scan, recover and files commands against
 * each image. MakeFiles writes the originals to a scratch folder and returns their bytes, which
 * each test copies onto the card. CheckRecovery then runs a fast probe scan, a fast and a deep
 * recovery into separate folders, a second recovery into the same folder, and a files listing. The
 * listing reads the scan recorded under the test's ScopedDataHome, so it must come after those
 * scans. Tests skip when a tool, root, FUSE or a fast engine for the file system is unavailable.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "cli_support.h"
#include "support/exfat_card.h"
#include "support/test_support.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;

// Three different photos and a text file, made by ImageMagick.
std::map<std::string, std::vector<uint8_t>> MakeFiles(const test::TempDir& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  const char* colours[] = {"red-blue", "green-yellow", "white-black"};
  for (int i = 0; i < 3; ++i) {
    std::string name = "holiday" + std::to_string(i + 1) + ".jpg";
    // The widths grow by 40 per photo (200, 240 and 280 pixels), so the three JPEGs differ. If
    // convert fails, the empty map returned here makes each caller's ASSERT_FALSE(files.empty())
    // stop the test.
    if (test::Run("convert -size " + std::to_string(200 + 40 * i) + "x150 gradient:" + colours[i] +
                  " -quality 90 " + dir / name) != 0)
      return {};
    files[name] = test::ReadFileBytes(dir / name);
  }
  std::vector<uint8_t> text(5000);
  // The letters a to z repeat over 5000 bytes, so byte 26 is 'a' again and byte 27 is 'b'.
  // CheckRecovery expects this file in the document folder.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('a' + i % 26);
  test::WriteFileBytes(dir / "notes.txt", text);
  files["notes.txt"] = text;
  return files;
}

// Every file below folder, by content.
std::vector<std::vector<uint8_t>> Contents(const std::string& folder) {
  std::vector<std::vector<uint8_t>> out;
  std::error_code ec;
  // A missing folder yields an empty list; recursive_directory_iterator would otherwise throw on a
  // path that does not exist.
  if (!fs::is_directory(folder, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out.push_back(test::ReadFileBytes(e.path().string()));
  return out;
}

// Requires whole-vector equality, so a recovered file that is truncated or padded does not count
// as a match.
bool Holds(const std::vector<std::vector<uint8_t>>& contents, const std::vector<uint8_t>& bytes) {
  return std::find(contents.begin(), contents.end(), bytes) != contents.end();
}

// Recovers an image with the given deleted files and checks them byte for byte in their category
// folders. Skips when no engine reads the file system yet. The fast FAT scan lists the live files as
// well; the fast NTFS scan lists deleted files only.
void CheckRecovery(const std::string& image, const std::map<std::string, std::vector<uint8_t>>& files,
                   const std::vector<std::string>& deleted, const test::TempDir& dir) {
  // The probe tells a missing fast engine (status 2 with "no file system") apart from a real
  // failure: the first skips the test, the second fails it.
  test::CliResult probe = test::RunCli({"scan", image, "--fast", "--quiet"});
  if (probe.status == 2 && probe.err.find("no file system") != std::string::npos)
    GTEST_SKIP() << "no fast engine for this file system";
  ASSERT_EQ(probe.status, 0) << probe.err;

  // Each mode writes to its own folder, so files from the fast run cannot satisfy the deep run's
  // checks.
  for (bool fast : {true, false}) {
    std::string out = dir / (fast ? "fast" : "deep");
    std::vector<std::string> args = {"recover", image, "--to", out, "--types", "all", "--quiet", "--new"};
    if (fast) args.push_back("--fast");
    test::CliResult r = test::RunCli(args);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("Recovered "), std::string::npos) << r.out;
    auto photos = Contents(out + "/photo");
    auto documents = Contents(out + "/document");
    for (const std::string& name : deleted) {
      // Only names ending in .jpg are looked for under photo; every other deleted file must be
      // under document.
      bool photo = name.ends_with(".jpg");
      EXPECT_TRUE(Holds(photo ? photos : documents, files.at(name))) << name << (fast ? " (fast)" : " (deep)");
    }
    // Nothing lands outside the category folders.
    for (const auto& e : fs::directory_iterator(out)) EXPECT_TRUE(e.is_directory()) << e.path();
  }

  // A second recovery into the same folder never overwrites: it adds "(1)" names.
  std::string out = dir / "fast";
  // Counts what the fast recovery above left in the folder, so the next step can show that files
  // were added, not replaced.
  size_t before = Contents(out).size();
  test::CliResult again = test::RunCli({"recover", image, "--to", out, "--fast", "--quiet", "--json"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("(1).jpg"), std::string::npos) << again.out;
  EXPECT_GT(Contents(out).size(), before);
  EXPECT_NE(again.out.find("\"summary\""), std::string::npos);

  // files lists the last scan, one JSON object per line: the deleted files (a FAT short name loses
  // its first character) with their sizes.
  test::CliResult listed = test::RunCli({"files", image, "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  for (const std::string& name : deleted) {
    // Dropping the first character matches the stored name's tail, for example
    // "oliday2.jpg\",\"path\":" for holiday2.jpg. The trailing path key pins the match to the end
    // of the name field.
    size_t at = listed.out.find(name.substr(1) + "\",\"path\":");
    ASSERT_NE(at, std::string::npos) << name << "\n" << listed.out;
    // When no newline comes before the match, the object is the first line and starts at offset 0.
    // Otherwise it starts just after that newline.
    size_t line = listed.out.rfind('\n', at);
    std::string object = listed.out.substr(line == std::string::npos ? 0 : line + 1);
    object = object.substr(0, object.find('\n'));
    EXPECT_NE(object.find("\"size\":" + std::to_string(files.at(name).size())), std::string::npos) << object;
    EXPECT_NE(object.find("\"folder\":false"), std::string::npos) << object;
    EXPECT_NE(object.find("\"entrySector\":"), std::string::npos) << object;
  }
}

TEST(CliRecoverTest, Fat32DeletedFilesComeBackByteIdentical) {
  if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy") || !test::HaveTool("convert"))
    GTEST_SKIP() << "needs dosfstools, mtools and ImageMagick";
  test::ScopedDataHome home;
  test::TempDir dir;
  auto files = MakeFiles(dir);
  ASSERT_FALSE(files.empty());
  std::string image = dir / "card.img";
  std::string copy = "mcopy -i " + image;
  for (const auto& [name, bytes] : files) copy += " " + dir / name;
  // Makes a 40 MiB FAT32 image, copies all four files onto it, then deletes holiday2.jpg and
  // notes.txt, which are the two names passed to CheckRecovery.
  ASSERT_EQ(test::Run("truncate -s 40M " + image + " && mkfs.fat -F 32 --invariant " + image + " >/dev/null && " +
                      copy + " ::/ && mdel -i " + image + " ::/holiday2.jpg ::/notes.txt"),
            0);
  CheckRecovery(image, files, {"holiday2.jpg", "notes.txt"}, dir);
}

TEST(CliRecoverTest, NtfsDeletedFilesComeBackByteIdentical) {
  // ntfs-3g mounts through FUSE, so this test needs /dev/fuse and an effective user id of 0.
  if (!test::HaveTool("mkntfs") || !test::HaveTool("ntfs-3g") || !test::HaveTool("convert") ||
      !fs::exists("/dev/fuse") || geteuid() != 0)
    GTEST_SKIP() << "needs mkntfs, ntfs-3g with FUSE as root, and ImageMagick";
  test::ScopedDataHome home;
  test::TempDir dir;
  auto files = MakeFiles(dir);
  ASSERT_FALSE(files.empty());
  std::string image = dir / "card.img";
  std::string mount = dir / "mnt";
  fs::create_directory(mount);
  ASSERT_EQ(test::Run("truncate -s 16M " + image + " && mkntfs -q -F -f " + image), 0);
  // A failed mount skips the test instead of failing it.
  if (test::Run("ntfs-3g " + image + " " + mount) != 0) GTEST_SKIP() << "ntfs-3g cannot mount here";
  std::string copy = "cp";
  for (const auto& [name, bytes] : files) copy += " " + dir / name;
  // rc is kept so that umount still runs when the copy or delete fails. sync pushes the deletions
  // to the image before the unmount.
  int rc = test::Run(copy + " " + mount + "/ && rm " + mount + "/holiday3.jpg " + mount + "/notes.txt && sync");
  test::Run("umount " + mount);
  ASSERT_EQ(rc, 0);
  CheckRecovery(image, files, {"holiday3.jpg", "notes.txt"}, dir);
}

TEST(CliRecoverTest, ExfatDeletedFilesComeBackByteIdentical) {
  if (!test::CanMakeExfatCards() || !test::HaveTool("convert"))
    GTEST_SKIP() << "needs exfatprogs, exfat-fuse with FUSE as root, and ImageMagick";
  test::ScopedDataHome home;
  test::TempDir dir;
  auto files = MakeFiles(dir);
  ASSERT_FALSE(files.empty());
  std::string image = dir / "card.img";
  {
    // The enclosing block ends card's lifetime before the image is scanned below.
    test::ExfatCard card(image, 32);
    ASSERT_TRUE(card.Ok() && card.Mount());
    for (const auto& [name, bytes] : files) test::WriteFileBytes(card / name, bytes);
    fs::remove(card / "holiday1.jpg");
    fs::remove(card / "notes.txt");
  }
  test::CliResult scan = test::RunCli({"scan", image, "--fast", "--json", "--quiet"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  // Expects the value 2 under the "fast exFAT" key, matching the two files removed from the card
  // above.
  EXPECT_NE(scan.out.find("\"fast exFAT\":2"), std::string::npos) << scan.out;
  CheckRecovery(image, files, {"holiday1.jpg", "notes.txt"}, dir);
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

// The main job of ./run.sh: the sample card's deleted photos come back with the default types.
TEST(CliRecoverTest, SampleCardOfTheMainJob) {
  if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy") || !test::HaveTool("convert"))
    GTEST_SKIP() << "needs dosfstools, mtools and ImageMagick";
  test::ScopedDataHome home;
  test::TempDir dir;
  std::string script = std::string(TALLOWMERE_SOURCE_DIR) + "/tools/make_sample_card.sh";
  ASSERT_EQ(test::Run("bash " + script + " " + dir / "card.img"), 0);
  test::CliResult probe = test::RunCli({"scan", dir / "card.img", "--fast", "--quiet"});
  // Here any status 2 counts as a missing fast FAT engine.
  if (probe.status == 2) GTEST_SKIP() << "no fast FAT engine yet";
  // No --types is given, so the default types apply: only the photo folder is expected, and
  // notes.txt-like files are not.
  test::CliResult r = test::RunCli({"recover", dir / "card.img", "--to", dir / "recovered"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"mg_0002.jpg", "mg_0004.jpg", "unset.png"})
    EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
  // Three deleted images are on the sample card, and all three must be reported as written.
  EXPECT_NE(r.out.find("Recovered 3 of 3 files"), std::string::npos) << r.out;
  EXPECT_EQ(Contents(dir / "recovered/photo").size(), 3u) << r.out;
  // The scan's count is what the user gets back: a photo found by two engines counts once.
  test::CliResult scan = test::RunCli({"scan", dir / "card.img", "--json", "--quiet"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  // This scan runs without --fast, so both engines can find the same photo, yet the total must
  // still be 3.
  EXPECT_NE(scan.out.find("\"files\":3,"), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find("\"photo\":3,"), std::string::npos) << scan.out;
  // Every top-level entry must be the photo folder, so no other category folder is created under
  // the default types.
  for (const auto& e : fs::directory_iterator(dir / "recovered")) EXPECT_EQ(e.path().filename(), "photo");
}

}  // namespace
}  // namespace tallow
