/*
 * Drives the built CLI end to end against card images. It copies a loop-attached card or its first
 * partition to an image file, and scans a FAT32 image whose boot sector the file-system pass
 * cannot use. It also interrupts a scan with SIGINT and resumes it, and lists an attached card's
 * volume and free space. Each test builds its card with shell tools (truncate, sfdisk, mkfs.fat,
 * mtools, dd) and skips when root, loop devices or those tools are missing. Results are judged by
 * searching the CLI's stdout and stderr text and by comparing file bytes with what was written.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <thread>

#include "cli_support.h"
#include "support/media_samples.h"
#include "support/test_support.h"

namespace tallow {
namespace {

TEST(CliImageTest, LoopDeviceAndPartition) {
  if (!test::CanUseLoopDevices() || !test::HaveTool("sfdisk")) GTEST_SKIP() << "needs root, loop devices, sfdisk";
  test::TempDir dir;
  std::string card = dir / "card.img";
  // 8 << 20 is 8 MiB of seeded random bytes, that is 8388608 / 512 = 16384 sectors, the count the
  // whole-disk copy must report.
  test::WriteFileBytes(card, test::RandomBytes(8 << 20, 21));
  ASSERT_EQ(test::Run("printf 'label: dos\\nstart=2048, size=8192, type=c\\n' | sfdisk -q " + card), 0);
  test::LoopDevice loop(card, true);
  ASSERT_TRUE(loop.Ok());
  // Read after sfdisk has written its table, so the reference bytes include the partition table
  // the whole-disk copy must reproduce.
  auto cardBytes = test::ReadFileBytes(card);

  test::CliResult whole = test::RunCli({"image", loop.Device(), dir / "whole.img", "--quiet"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_NE(whole.out.find("Copied 16384 sectors"), std::string::npos) << whole.out;
  EXPECT_EQ(test::ReadFileBytes(dir / "whole.img"), cardBytes);

  // Without --quiet the CLI reports progress on stderr, which RunCli sends to a file, so the final
  // progress line must appear as plain text.
  test::CliResult part = test::RunCli({"image", loop.Device() + "p1", dir / "part.img"});
  ASSERT_EQ(part.status, 0) << part.err;
  EXPECT_NE(part.err.find("image: 100%"), std::string::npos);  // plain progress lines on a pipe
  auto partBytes = test::ReadFileBytes(dir / "part.img");
  // The partition is 8192 sectors of 512 bytes (4 MiB), and its bytes must match the card from
  // offset 2048 * 512 = 1 MiB on.
  ASSERT_EQ(partBytes.size(), 8192u * 512);
  EXPECT_TRUE(std::equal(partBytes.begin(), partBytes.end(), cardBytes.begin() + 2048 * 512));
}

TEST(CliScanTest, ABootSectorTheFileSystemPassRejectsStillGivesItsPhotosBack) {
  if (!test::HaveTool("mkfs.fat") || !test::HaveTool("convert")) GTEST_SKIP() << "mkfs.fat or ImageMagick missing";
  test::ScopedDataHome home;
  test::TempDir dir;
  const std::string card = dir / "card.img";
  std::vector<uint8_t> photo = test::MakeToolSample("jpg", dir.Path());
  ASSERT_FALSE(photo.empty());
  // A 40 MiB image is 81920 sectors, the processed and total counts the scan must report;
  // MTOOLS_SKIP_CHECK=1 lets mcopy accept the freshly made file system.
  ASSERT_EQ(test::Run("truncate -s 40M " + card + " && mkfs.fat -F 32 --invariant " + card +
                      " >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i " + card + " " + dir / "sample.jpg" + " ::/"),
            0);
  // 1536 bytes per sector: still a FAT boot sector, but no geometry the file-system pass can use.
  std::vector<uint8_t> bytes = test::ReadFileBytes(card);
  // Offsets 11 and 12 hold the little-endian bytes-per-sector field, so these two bytes give
  // 0x0600.
  bytes[11] = 0x00, bytes[12] = 0x06;
  test::WriteFileBytes(card, bytes);

  // The scan as a whole must still succeed and walk every sector, while no zero file-system pass
  // result may appear in its JSON.
  test::CliResult scan = test::RunCli({"scan", card, "--json", "--quiet"});
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_NE(scan.out.find("\"result\":0"), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find("\"sectorsProcessed\":81920,\"sectorsTotal\":81920"), std::string::npos) << scan.out;
  EXPECT_EQ(scan.out.find("\"fileSystemPassResult\":0"), std::string::npos) << scan.out;
  EXPECT_NE(scan.err.find("the file-system pass failed"), std::string::npos) << scan.err;
  test::CliResult recover = test::RunCli({"recover", card, "--to", dir / "out", "--quiet"});
  EXPECT_EQ(recover.status, 0) << recover.err;
  bool back = false;
  // Any regular file anywhere under the output folder counts if its bytes equal the photo; its
  // name and place are not checked.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "out"))
    if (entry.is_regular_file() && test::ReadFileBytes(entry.path()) == photo) back = true;
  EXPECT_TRUE(back) << "the photo did not come back";
}

TEST(CliScanTest, CtrlCStopsAScanKeepsItsFindingsAndTheNextScanContinues) {
  if (!test::HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  test::ScopedDataHome home;
  test::TempDir dir;
  std::string card = dir / "card.img";
  // A deleted photo that the fast phase lists before the walk starts.
  auto photo = test::RandomBytes(20000, 31);
  test::WriteFileBytes(dir / "lost.txt", photo);
  // The file is copied onto the card and then deleted with mdel, so its clusters are free but its
  // data stays. The 512 MiB size gives the walk room to report 10 percent well before 100 percent.
  ASSERT_EQ(test::Run("truncate -s 512M " + card + " && mkfs.fat -F 32 " + card + " >/dev/null && mcopy -i " + card +
                      " " + dir / "lost.txt" + " ::/ && mdel -i " + card + " ::/lost.txt"),
            0);

  int err = -1;
  // SpawnCli puts the child's stderr on a pipe and its stdout on /dev/null, so only progress and
  // messages are read here.
  pid_t pid = test::SpawnCli({"scan", card}, &err);
  ASSERT_GT(pid, 0);
  // Interrupt once the walk has started (a progress line of at least 10 percent).
  std::string text;
  char buf[512];
  ssize_t n;
  // The match is searched in all text read so far, because a progress line can be split across two
  // reads.
  while ((n = read(err, buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<size_t>(n));
    if (text.find("scan: 10%") != std::string::npos) {
      kill(pid, SIGINT);
      break;
    }
  }
  while ((n = read(err, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(err);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  // The CLI must exit on its own rather than die from the signal, with 130, which is 128 plus
  // SIGINT's number 2.
  EXPECT_EQ(WEXITSTATUS(status), 130) << text;
  EXPECT_EQ(text.find("scan: 100%"), std::string::npos) << text;

  // What was found stays listed, and the saved position makes the next deep scan a continuation.
  test::CliResult files = test::RunCli({"files", card, "--json"});
  EXPECT_EQ(files.status, 0) << files.err;
  // A deleted FAT directory entry loses the first character of its short name, so the match starts
  // at the second letter.
  EXPECT_NE(files.out.find("ost.txt\",\"path\":"), std::string::npos) << files.out;
  EXPECT_NE(files.out.find("\"size\":20000"), std::string::npos) << files.out;
  // Without --new the saved position makes this run a continuation that finishes uncancelled; the
  // run with --new below starts over.
  test::CliResult again = test::RunCli({"scan", card, "--json", "--quiet"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("\"continued\":true"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("\"cancelled\":false"), std::string::npos) << again.out;
  test::CliResult fresh = test::RunCli({"scan", card, "--json", "--quiet", "--new"});
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_NE(fresh.out.find("\"continued\":false"), std::string::npos) << fresh.out;
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

TEST(CliDisksTest, AnAttachedCardIsListedWithItsVolumeAndFreeSpace) {
  if (!test::CanUseLoopDevices() || !test::HaveTool("sfdisk") || !test::HaveTool("mkfs.fat"))
    GTEST_SKIP() << "needs root, loop devices, sfdisk and mkfs.fat";
  test::TempDir dir;
  test::ScopedDataHome home;
  auto receipt = test::RandomBytes(3000, 41);
  test::WriteFileBytes(dir / "receipt.txt", receipt);
  std::string card = dir / "card.img";
  // The 4 MiB FAT12 volume (8192 sectors) is built and has its file deleted in a separate file,
  // then dd places it at sector 2048 to fill the partition exactly. That leaves sectors 10240 to
  // 65535 of the 32 MiB card unallocated.
  ASSERT_EQ(test::Run("truncate -s 32M " + card + " && printf 'label: dos\\nstart=2048, size=8192, type=1\\n' | sfdisk -q " +
                      card + " && truncate -s 4M " + dir / "v.img" + " && mkfs.fat -F 12 -n SDCARD " + dir / "v.img" +
                      " >/dev/null && mcopy -i " + dir / "v.img" + " " + dir / "receipt.txt" + " ::/ && mdel -i " +
                      dir / "v.img" + " ::/receipt.txt && dd if=" + dir / "v.img" + " of=" + card +
                      " bs=512 seek=2048 conv=notrunc status=none"),
            0);
  test::LoopDevice loop(card, true);
  ASSERT_TRUE(loop.Ok());

  test::CliResult json = test::RunCli({"disks", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The whole-disk row must report removable as true right after its device name.
  EXPECT_NE(json.out.find("\"device\":\"" + loop.Device() + "\",\"removable\":true"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"device\":\"" + loop.Device() + "p1\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"label\":\"SDCARD\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"kind\":\"unallocated\""), std::string::npos) << json.out;  // after the volume

  test::CliResult text = test::RunCli({"disks", "--all"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find(loop.Device() + "p1"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("unallocated space"), std::string::npos) << text.out;

  // The volume's deleted file comes back through the partition node: the engines read the disk from
  // the partition's first sector on.
  test::CliResult recovered =
      test::RunCli({"recover", loop.Device() + "p1", "--to", dir / "out", "--types", "all", "--fast", "--quiet"});
  ASSERT_EQ(recovered.status, 0) << recovered.err << recovered.out;
  bool found = false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "out"))
    if (e.is_regular_file() && test::ReadFileBytes(e.path().string()) == receipt) found = true;
  EXPECT_TRUE(found) << recovered.out;
}

}  // namespace
}  // namespace tallow
