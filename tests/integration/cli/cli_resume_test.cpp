// Scans that are stopped and continued, cards that look alike, and scans that fail: what the command
// line records and gives back must always be the findings of the volume in hand.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "cli_support.h"
#include "engine/scan_history.h"
#include "signature/walk_state.h"
#include "support/card_builders.h"
#include "support/test_support.h"

namespace tallow {
namespace {

// `files --json` of the last scan of source, one line per finding, sorted.
std::vector<std::string> Listing(const std::string& source) {
  test::CliResult files = test::RunCli({"files", source, "--json"});
  EXPECT_EQ(files.status, 0) << files.err;
  std::vector<std::string> lines;
  std::istringstream in(files.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The value of a string field of one-line JSON output.
std::string JsonString(const std::string& json, const std::string& key) {
  const std::string mark = "\"" + key + "\":\"";
  size_t at = json.find(mark);
  if (at == std::string::npos) return {};
  at += mark.size();
  return json.substr(at, json.find('"', at) - at);
}

struct Card {
  const char* name;
  const char* tools;  // what the builder needs, besides root for ntfs-3g
  const char* build;  // shell commands; $IMG is the image, $D a scratch folder
};

// A FAT32 card whose boot sector (and its backup) is gone, with folders spread over the volume by
// large files between them, two files deleted; and an NTFS card formatted again over folders.
const Card kCards[] = {
    {"FAT32 card without its boot sector", "mkfs.fat mcopy",
     "export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1600000000; truncate -s 256M $IMG && "
     "mkfs.fat -F 32 --invariant $IMG >/dev/null && for f in 1 2 3 4 5 6; do "
     "mmd -i $IMG ::F$f ::F$f/SUB && for i in 1 2 3; do head -c $((3000*i+f*17)) /dev/urandom >$D/x && "
     "mcopy -i $IMG $D/x ::F$f/doc$i.bin && mcopy -i $IMG $D/x ::F$f/SUB/deep$i.bin; done && "
     "head -c 30M /dev/zero | tr '\\0' x >$D/fill && mcopy -i $IMG $D/fill ::F$f/fill.dat || exit 1; done && "
     "mdel -i $IMG ::F2/doc1.bin ::F3/SUB/deep2.bin && "
     "dd if=/dev/zero of=$IMG bs=512 count=1 conv=notrunc 2>/dev/null && "
     "dd if=/dev/zero of=$IMG bs=512 seek=6 count=1 conv=notrunc 2>/dev/null"},
    {"NTFS card formatted again", "mkntfs ntfs-3g",
     "truncate -s 64M $IMG && mkntfs -F -Q -q $IMG >/dev/null 2>&1 && mkdir $D/m && ntfs-3g $IMG $D/m && "
     "for f in 1 2 3 4; do mkdir -p $D/m/Trip$f/Day && for i in 1 2 3; do "
     "head -c $((5000*i+f*31)) /dev/urandom >$D/m/Trip$f/Day/p$i.bin; done && "
     "head -c 8M /dev/urandom >$D/m/Trip$f/fill.dat || exit 1; done; umount $D/m && "
     "mkntfs -F -Q -q $IMG >/dev/null 2>&1"},
};

bool CanBuild(const Card& card) {
  std::istringstream tools(card.tools);
  for (std::string tool; tools >> tool;)
    if (!test::HaveTool(tool)) return false;
  if (std::string(card.tools).find("ntfs-3g") != std::string::npos &&
      (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0))
    return false;
  return true;
}

TEST(CliResumeTest, ScansStoppedAtSeveralPointsEndWithTheFindingsOfOneThatRanThrough) {
  for (const Card& card : kCards) {
    SCOPED_TRACE(card.name);
    if (!CanBuild(card)) {
      std::printf("skipped %s: needs %s (and root for FUSE)\n", card.name, card.tools);
      continue;
    }
    test::TempDir dir;
    const std::string image = dir / "card.img";
    ASSERT_EQ(test::Run("IMG=" + test::Quote(image) + " D=" + test::Quote(dir.Path()) + "; " + card.build), 0);

    std::vector<std::string> ranThrough;
    {
      test::ScopedDataHome home;
      test::CliResult scan = test::RunCli({"scan", image, "--quiet"});
      ASSERT_EQ(scan.status, 0) << scan.err;
      ranThrough = Listing(image);
    }
    ASSERT_GT(ranThrough.size(), 10u);

    test::ScopedDataHome home;
    // Ctrl-C, and kill -9 between two of the walk's saves, twice each.
    const std::pair<int, int> stops[] = {{30, SIGINT}, {50, SIGKILL}, {70, SIGINT}, {85, SIGKILL}};
    for (const auto& [percent, signal] : stops) {
      SCOPED_TRACE(percent);
      int status = test::StopAtPercent({"scan", image}, percent, signal);
      if (signal == SIGINT) {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 130);
      } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
      }
    }
    test::CliResult last = test::RunCli({"scan", image, "--json", "--quiet"});
    ASSERT_EQ(last.status, 0) << last.err;
    EXPECT_NE(last.out.find("\"continued\":true"), std::string::npos) << last.out;
    EXPECT_NE(last.out.find("\"reopened\":false"), std::string::npos) << last.out;
    EXPECT_EQ(Listing(image), ranThrough);

    // A damaged state file: the scan starts over in its folder, with the same findings again.
    ASSERT_EQ(WEXITSTATUS(test::StopAtPercent({"scan", image, "--new"}, 40, SIGINT)), 130);
    std::string state;
    for (const auto& entry : std::filesystem::directory_iterator(home.Path() + "/Tallowmere/ScanLog"))
      if (std::filesystem::exists(PathInScanFolder(entry.path().string(), kWalkStateFile)))
        state = PathInScanFolder(entry.path().string(), kWalkStateFile);
    ASSERT_FALSE(state.empty());
    ASSERT_EQ(test::Run("printf 'X' | dd of=" + test::Quote(state) + " bs=1 seek=40 conv=notrunc 2>/dev/null"), 0);
    test::CliResult over = test::RunCli({"scan", image, "--json", "--quiet"});
    ASSERT_EQ(over.status, 0) << over.err;
    EXPECT_NE(over.out.find("\"continued\":false"), std::string::npos) << over.out;
    EXPECT_EQ(Listing(image), ranThrough);
  }
}

TEST(CliResumeTest, TwoCardsFormattedAlikeInOneReaderEachGiveBackTheirOwnFiles) {
  if (!test::CanUseLoopDevices() || !test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy") ||
      !test::HaveTool("blockdev"))
    GTEST_SKIP() << "needs root, loop devices, mkfs.fat, mtools and blockdev";
  test::ScopedDataHome home;
  test::TempDir dir;
  // Two cards of one size formatted alike (same serial number too), with different files deleted.
  // A deleted entry comes back with '!' for its lost first character: files are known by the rest.
  std::map<std::string, std::vector<uint8_t>> files[2];
  for (int c = 0; c < 2; ++c) {
    const std::string card = dir / ("card" + std::to_string(c) + ".img");
    ASSERT_EQ(test::MakeFatCard(card, 64, "-F 32 --invariant"), 0);
    for (int i = 0; i < 3; ++i) {
      const std::string name = std::string(c == 0 ? "alpha" : "beta") + std::to_string(i) + ".txt";
      auto& bytes = files[c][name.substr(1)];
      bytes = test::RandomBytes(static_cast<size_t>(700 + 900 * i + 1300 * c), static_cast<uint32_t>(10 * c + i));
      test::WriteFileBytes(dir / name, bytes);
      ASSERT_EQ(test::Run("MTOOLS_SKIP_CHECK=1 mcopy -i " + card + " " + dir / name + " ::/" + name), 0);
    }
    ASSERT_EQ(test::Run("MTOOLS_SKIP_CHECK=1 mdel -i " + card + " '::/*.txt'"), 0);
  }
  // The reader: one loop device whose card is swapped under the same node.
  const std::string slot = dir / "slot.img";
  ASSERT_EQ(test::Run("cp " + dir / "card0.img" + " " + slot), 0);
  test::LoopDevice reader(slot);
  ASSERT_TRUE(reader.Ok());

  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    if (c == 1) {
      ASSERT_EQ(test::Run("cp " + dir / "card1.img" + " " + slot + " && blockdev --flushbufs " + reader.Device()), 0);
    }
    const std::string out = dir / ("out" + std::to_string(c));
    test::CliResult recover = test::RunCli({"recover", reader.Device(), "--to", out, "--types", "all", "--quiet"});
    EXPECT_EQ(recover.status, 0) << recover.out << recover.err;
    EXPECT_EQ(recover.err.find("reopening"), std::string::npos) << recover.err;
    size_t written = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
      if (!entry.is_regular_file()) continue;
      ++written;
      const std::string name = entry.path().filename().string().substr(1);
      ASSERT_TRUE(files[c].count(name)) << name << " is not a file of card " << c;
      EXPECT_EQ(test::ReadFileBytes(entry.path().string()), files[c][name]) << name;
    }
    EXPECT_EQ(written, files[c].size());
  }
  // The same card again: its finished scan is reopened, and the command says so.
  test::CliResult again = test::RunCli({"scan", reader.Device(), "--json"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("reopening the scan of " + reader.Device()), std::string::npos) << again.err;
  EXPECT_NE(again.out.find("\"reopened\":true"), std::string::npos) << again.out;
}

TEST(CliResumeTest, AFailedScanFailsTheRecoveryAndIsRecordedWhereItsResultsAre) {
  if (!test::HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  test::ScopedDataHome home;
  test::TempDir dir;
  const std::string card = dir / "card.img";
  // Sectors per FAT 0xFFFFFFFF: a FAT32 boot sector whose geometry the fast engine refuses.
  ASSERT_EQ(test::Run("truncate -s 40M " + card + " && mkfs.fat -F 32 --invariant " + card +
                      " >/dev/null && printf '\\377\\377\\377\\377' | dd of=" + card +
                      " bs=1 seek=36 conv=notrunc 2>/dev/null"),
            0);
  test::CliResult scan = test::RunCli({"scan", card, "--json", "--quiet"});
  const std::string folder = JsonString(scan.out, "scanFolder");
  ASSERT_FALSE(folder.empty()) << scan.out;
  // The folder named is the one the results went to, and the history names the same one.
  size_t results = 0;
  if (std::filesystem::is_directory(folder))
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().filename().string()[0] != '.') ++results;
  EXPECT_GT(results, 0u) << folder;
  ScanHistory history(home.Path() + "/Tallowmere/ScanLog");
  history.Load();
  ASSERT_EQ(history.Records().size(), 1u);
  EXPECT_EQ(history.Records()[0].scanFolder, folder);
  test::CliResult files = test::RunCli({"files", card});
  EXPECT_EQ(files.status, 0) << files.err;

  // The deep scan walks the volume whatever the file-system pass says; the fast scan has only that
  // pass, so it ends with the pass's error: a failure of the scan and of a recovery built on it.
  test::CliResult fast = test::RunCli({"scan", card, "--fast", "--new", "--json", "--quiet"});
  EXPECT_EQ(fast.status, 1) << fast.out << fast.err;
  EXPECT_EQ(fast.out.find("\"result\":0,"), std::string::npos) << fast.out;
  test::CliResult recover = test::RunCli({"recover", card, "--fast", "--to", dir / "out", "--quiet"});
  EXPECT_EQ(recover.status, 1) << recover.out << recover.err;
  EXPECT_NE(recover.err.find("the scan ended with an error"), std::string::npos) << recover.err;
}

}  // namespace
}  // namespace tallow
