// A card taken out during a deep scan: the device starts answering as a card that is gone (ENXIO or
// ENODEV from the FUSE file itself, EIO through a loop device over it). The scan stops within seconds
// with words that say so, keeps what it found as an interrupted scan, and continues where it stopped
// once the card is back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "cli_support.h"
#include "support/card_builders.h"
#include "support/test_support.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;

struct Removal {
  int status = -1;              // wait status of the scan
  std::string err;              // everything it wrote to stderr
  double secondsAfterRemoval = -1;
};

// Runs a deep scan of source; once its progress reaches percent, creates flag (the card goes).
Removal ScanAndRemoveAt(const std::string& source, int percent, const std::string& flag) {
  Removal r;
  int err = -1;
  pid_t pid = test::SpawnCli({"scan", source}, &err);
  if (pid <= 0) return r;
  std::string pending;
  bool removed = false;
  std::chrono::steady_clock::time_point at;
  char buffer[512];
  ssize_t n;
  while ((n = read(err, buffer, sizeof buffer)) > 0) {
    r.err.append(buffer, static_cast<size_t>(n));
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; !removed && (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end);
      const size_t colon = line.find(": ");
      if (line.compare(0, 4, "scan") != 0 || colon == std::string::npos || std::atoi(line.c_str() + colon + 2) < percent)
        continue;
      kill(pid, SIGSTOP);
      std::ofstream(flag) << "gone\n";
      at = std::chrono::steady_clock::now();
      kill(pid, SIGCONT);
      removed = true;
    }
  }
  close(err);
  waitpid(pid, &r.status, 0);
  if (removed) r.secondsAfterRemoval = std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count();
  return r;
}

TEST(CliCardRemovedTest, TheScanStopsSaysSoAndContinuesOnceTheCardIsBack) {
  if (!test::CanUseFailingDevices() || !test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy"))
    GTEST_SKIP() << "needs root, loop devices, FUSE, python3-fuse, dosfstools and mtools";
  struct Case {
    const char* what;
    const char* errnoName;
    bool throughLoop;
  };
  const Case cases[] = {
      {"the card's file answers ENXIO", "ENXIO", false},
      {"the card's file answers ENODEV", "ENODEV", false},
      {"a loop device over it answers EIO", "ENXIO", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedDataHome home;
    test::TempDir dir;
    const std::string card = dir / "card.img", flag = dir / "gone";
    ASSERT_EQ(test::MakeFatCard(card, 256, "-F 32"), 0);
    test::WriteFileBytes(dir / "notes.txt", std::vector<uint8_t>(3000, 'n'));
    ASSERT_EQ(test::Run("MTOOLS_SKIP_CHECK=1 mcopy -i " + card + " " + (dir / "notes.txt") +
                        " ::/NOTES.TXT && MTOOLS_SKIP_CHECK=1 mdel -i " + card + " ::/NOTES.TXT"),
              0);
    test::FailingDevice device(card, {}, flag, c.errnoName);
    ASSERT_TRUE(device.Ok());
    const std::string source = c.throughLoop ? device.Device() : device.File();

    Removal removal = ScanAndRemoveAt(source, 30, flag);
    ASSERT_GE(removal.secondsAfterRemoval, 0) << "the scan ended before the card went:\n" << removal.err;
    EXPECT_LT(removal.secondsAfterRemoval, 10.0) << removal.err;
    ASSERT_TRUE(WIFEXITED(removal.status)) << removal.err;
    EXPECT_EQ(WEXITSTATUS(removal.status), 1) << removal.err;
    EXPECT_NE(removal.err.find("stopped answering during the scan"), std::string::npos) << removal.err;
    EXPECT_NE(removal.err.find("continue where it stopped"), std::string::npos) << removal.err;
    EXPECT_EQ(removal.err.find("scan: 100%"), std::string::npos) << "it went on to the end:\n" << removal.err;

    // A card that is gone is not scanned again as if it were empty.
    test::CliResult stillGone = test::RunCli({"scan", source, "--json", "--quiet"});
    EXPECT_NE(stillGone.status, 0) << stillGone.out;
    EXPECT_EQ(stillGone.out.find("\"interrupted\":false"), std::string::npos) << stillGone.out;

    // Back again: what was found before the card went is kept, and the scan continues where it
    // stopped and finishes.
    fs::remove(flag);
    test::CliResult files = test::RunCli({"files", source});
    EXPECT_EQ(files.status, 0) << files.err;
    EXPECT_NE(files.out.find("otes.txt"), std::string::npos) << files.out;  // deleted: "!otes.txt"
    test::CliResult again = test::RunCli({"scan", source, "--json", "--quiet"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("\"continued\":true"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("\"interrupted\":false"), std::string::npos) << again.out;
  }
}

}  // namespace
}  // namespace tallow
