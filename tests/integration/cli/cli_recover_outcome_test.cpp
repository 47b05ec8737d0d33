// What a recovery writes and says about each file: every found file once and by its file-system
// name, .mpg among the videos, the cause of a file cut short, and what a destination that refuses
// the bytes is left holding. Images are made with mkfs.fat and mtools, destinations are real tmpfs
// mounts.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "cli_support.h"
#include "support/card_builders.h"
#include "support/media_samples.h"
#include "support/test_support.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;

bool HaveFatTools() { return test::HaveTool("mkfs.fat") && test::HaveTool("mcopy") && test::HaveTool("convert"); }

// Every regular file below folder: path relative to folder -> bytes.
std::map<std::string, std::vector<uint8_t>> Written(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> out;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = test::ReadFileBytes(e.path().string());
  return out;
}

std::vector<uint8_t> Text(size_t size, char first) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = i % 64 == 63 ? '\n' : static_cast<uint8_t>(first + i % 23);
  return bytes;
}

// A deleted folder whose directory runs over two clusters (six empty files, then two photos), and a
// live folder with a deleted photo. The fast scan lists the deleted folder, the deep FAT engine lists
// the same directory as LostFolder3 (the same key), and carving finds the three photos again.
TEST(CliRecoverOutcomeTest, AllTypesWriteEveryFoundFileOnceByItsFileSystemName) {
  if (!HaveFatTools()) GTEST_SKIP() << "needs dosfstools, mtools and ImageMagick";
  test::ScopedDataHome home;
  test::TempDir dir;
  fs::create_directory(dir / "empty");
  std::string empties;
  for (int i = 1; i <= 6; ++i) {
    std::string name = dir / ("empty/empty_placeholder_" + std::to_string(i) + ".txt");
    test::WriteFileBytes(name, {});
    empties += " " + name;
  }
  std::map<std::string, std::vector<uint8_t>> photos;
  const char* names[] = {"holiday_photo_1.jpg", "holiday_photo_2.jpg", "p3.jpg"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(test::Run("convert -size " + std::to_string(210 + 20 * i) + "x120 gradient:red-blue -quality 90 " +
                        dir / names[i]),
              0);
    photos[names[i]] = test::ReadFileBytes(dir / names[i]);
  }
  std::string image = dir / "card.img";
  std::string m = " -i " + image + " ";
  ASSERT_EQ(test::Run("truncate -s 40M " + image + " && mkfs.fat -F 32 -s 1 --invariant " + image + " >/dev/null" +
                      " && mmd" + m + "::/OLD && mcopy" + m + empties + " ::/OLD/ && mcopy" + m + dir / names[0] +
                      " " + dir / names[1] + " ::/OLD/ && mmd" + m + "::/LIVE && mcopy" + m + dir / names[2] +
                      " ::/LIVE/ && mdel" + m + "::/LIVE/p3.jpg && mdeltree" + m + "::/OLD"),
            0);

  test::CliResult r = test::RunCli({"recover", image, "--to", dir / "out", "--types", "all", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto written = Written(dir / "out");
  // Each photo once, under its file-system name (the live folder's deleted entry lost its first
  // letter), never as a carved copy named by its sector.
  std::set<std::string> expected = {"photo/holiday_photo_1.jpg", "photo/holiday_photo_2.jpg", "photo/!3.jpg"};
  for (int i = 1; i <= 6; ++i) expected.insert("document/empty_placeholder_" + std::to_string(i) + ".txt");
  std::set<std::string> got;
  for (const auto& [path, bytes] : written) got.insert(path);
  EXPECT_EQ(got, expected) << r.out;
  for (const auto& [name, bytes] : photos) {
    int copies = 0;
    for (const auto& [path, content] : written) copies += content == bytes;
    EXPECT_EQ(copies, 1) << name << "\n" << r.out;
  }
  EXPECT_EQ(written["photo/!3.jpg"], photos["p3.jpg"]);

  // Every file the scan lists comes back: each name `files` shows is among those written.
  test::CliResult listed = test::RunCli({"files", image, "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::istringstream lines(listed.out);
  int files = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"folder\":false") == std::string::npos) continue;
    ++files;
    if (line.find("\"engine\":\"carving\"") != std::string::npos) continue;
    size_t nameAt = line.find("\"name\":\"") + 8;
    std::string name = line.substr(nameAt, line.find('"', nameAt) - nameAt);
    bool found = false;
    for (const std::string& path : got) found = found || path.ends_with("/" + name);
    EXPECT_TRUE(found) << name;
  }
  EXPECT_GT(files, 9);  // both FAT engines and carving list them: each still comes back once
}

// An MPEG named .mpg is a video: the default selection takes it, by its name, and its carved copy
// (named .mpeg) is the same file.
TEST(CliRecoverOutcomeTest, MpgFilesAreVideos) {
  if (!HaveFatTools() || !test::HaveTool("ffmpeg")) GTEST_SKIP() << "needs dosfstools, mtools and ffmpeg";
  test::ScopedDataHome home;
  test::TempDir dir;
  std::vector<uint8_t> clip = test::MakeToolSample("mpeg", dir.Path());
  ASSERT_FALSE(clip.empty());
  test::WriteFileBytes(dir / "clip.mpg", clip);
  std::string image = dir / "card.img";
  ASSERT_EQ(test::Run("truncate -s 40M " + image + " && mkfs.fat -F 32 --invariant " + image + " >/dev/null && mcopy -i " +
                      image + " " + dir / "clip.mpg" + " ::/ && mdel -i " + image + " ::/clip.mpg"),
            0);
  test::CliResult r = test::RunCli({"recover", image, "--to", dir / "out", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto written = Written(dir / "out");
  ASSERT_EQ(written.size(), 1u) << r.out;
  EXPECT_EQ(written.begin()->first, "video/!lip.mpg");
  EXPECT_EQ(written.begin()->second, clip);
}

// A deleted file whose later clusters a newer file took: the file is kept as far as it could be
// read, under a name that says it is incomplete; the result code stays 30 and the words say why.
TEST(CliRecoverOutcomeTest, PartlyReusedClustersAreReportedInWords) {
  if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy")) GTEST_SKIP() << "needs dosfstools and mtools";
  test::ScopedDataHome home;
  test::TempDir dir;
  std::vector<uint8_t> notes = Text(4600, 'a');
  // Only the deleted notes' first cluster is free to read: a newer file took the clusters after it.
  std::string image = dir / "card.img";
  ASSERT_EQ(test::MakeReusedClustersCard(image, dir.Path(), notes), 0);
  const std::string words = "Part of the file's clusters now belong to another file";
  test::CliResult text = test::RunCli({"recover", image, "--to", dir / "text", "--types", "txt", "--quiet"});
  EXPECT_EQ(text.status, 1) << text.err;
  EXPECT_NE(text.out.find("FAILED  document/!otes (incomplete).txt: " + words), std::string::npos) << text.out;
  EXPECT_EQ(test::ReadFileBytes(dir / "text/document/!otes (incomplete).txt"),
            std::vector<uint8_t>(notes.begin(), notes.begin() + 512));
  EXPECT_FALSE(fs::exists(dir / "text/document/!otes.txt")) << "nothing cut short under the file's own name";

  test::CliResult json = test::RunCli({"recover", image, "--to", dir / "json", "--types", "txt", "--quiet", "--json"});
  EXPECT_EQ(json.status, 1) << json.err;
  EXPECT_NE(json.out.find("\"status\":\"failed\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"code\":30,\"cause\":\"clusters-reused\",\"error\":\"" + words), std::string::npos)
      << json.out;
}

// A destination that fills up keeps the files that fit and none of those it refused, and says so
// before the first file and at the end; a read-only destination is refused before anything is read.
TEST(CliRecoverOutcomeTest, RefusedWritesLeaveNothingBehind) {
  if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy")) GTEST_SKIP() << "needs dosfstools and mtools";
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  test::ScopedDataHome home;
  test::TempDir dir;
  std::map<std::string, std::vector<uint8_t>> files;
  std::string copy = "mcopy -i " + dir / "card.img";
  for (int i = 0; i < 5; ++i) {
    std::string name = "report" + std::to_string(i) + ".txt";
    files[name] = Text(40000 + 1000 * static_cast<size_t>(i), static_cast<char>('a' + i));
    test::WriteFileBytes(dir / name, files[name]);
    copy += " " + dir / name;
  }
  std::string image = dir / "card.img";
  ASSERT_EQ(test::Run("truncate -s 40M " + image + " && mkfs.fat -F 32 --invariant " + image + " >/dev/null && " +
                      copy + " ::/ && mdel -i " + image + " '::/report*.txt'"),
            0);

  // 100 KiB hold two of the five files (and their folder).
  test::TmpfsMount full(dir / "full", "size=100k,mode=0755");
  if (!full.Ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
  test::CliResult r = test::RunCli({"recover", image, "--to", dir / "full", "--types", "txt", "--quiet"});
  EXPECT_EQ(r.status, 1) << r.err << r.out;
  EXPECT_NE(r.out.find("The folder is full: there is not enough space on the disk."), std::string::npos) << r.out;
  // Said before the first file, and at the end in the words of the wizard's headline.
  EXPECT_NE(r.err.find("only the files that fit will be recovered"), std::string::npos) << r.err;
  auto written = Written(dir / "full");
  EXPECT_FALSE(written.empty()) << r.out;
  for (const auto& [path, bytes] : written) {
    // Only whole, correct files stay; the failed ones are reported and gone.
    bool whole = false;
    for (const auto& [name, content] : files) whole = whole || content == bytes;
    EXPECT_TRUE(whole) << path << " (" << bytes.size() << " bytes)";
    EXPECT_NE(r.out.find("ok      " + path), std::string::npos) << path << "\n" << r.out;
  }
  size_t failed = 0;
  for (size_t at = 0; (at = r.out.find("FAILED  ", at)) != std::string::npos; ++at) ++failed;
  EXPECT_EQ(failed + written.size(), files.size()) << r.out;
  EXPECT_TRUE(r.out.ends_with(std::to_string(written.size()) + " of 5 recovered, " + std::to_string(failed) +
                              " failed\n"))
      << r.out;

  test::TmpfsMount locked(dir / "locked", "size=1m");
  ASSERT_TRUE(locked.Ok());
  ASSERT_TRUE(locked.MakeReadOnly());
  test::CliResult ro = test::RunCli({"recover", image, "--to", dir / "locked", "--types", "txt", "--quiet", "--json"});
  // Refused before the card is scanned, in words that name the cause.
  EXPECT_EQ(ro.status, 2) << ro.err << ro.out;
  EXPECT_NE(ro.err.find("is read-only: nothing can be recovered there"), std::string::npos) << ro.err;
  EXPECT_NE(ro.out.find("\"refused\":true,\"code\":19,\"cause\":\"folder-read-only\","
                        "\"headline\":\"Nothing was recovered: the folder is read-only\""),
            std::string::npos)
      << ro.out;
  EXPECT_EQ(ro.err.find("scan"), std::string::npos) << ro.err;
  EXPECT_TRUE(Written(dir / "locked").empty());
}

// Runs the CLI with stdout into outPath; once its recover progress on stderr reaches percent, stops
// it there (so that the copy cannot run on), calls atStop with its pid and lets it go on. Returns
// the wait status, or -1 when no such line came.
int RunStoppingAt(const std::vector<std::string>& args, const std::string& outPath, int percent,
                  const std::function<void(pid_t)>& atStop) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string path = test::CliPath();
  std::vector<std::string> copy = args;
  std::vector<char*> argv{path.data()};
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string text;
  bool sent = false;
  char buffer[512];
  ssize_t n;
  while (pid > 0 && !sent && (n = read(fds[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
    for (size_t end; !sent && (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
      const std::string line = text.substr(0, end);
      if (line.compare(0, 9, "recover: ") != 0 || std::atoi(line.c_str() + 9) < percent) continue;
      kill(pid, SIGSTOP);
      atStop(pid);
      kill(pid, SIGCONT);
      sent = true;
    }
  }
  while (read(fds[0], buffer, sizeof buffer) > 0) {
  }
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return sent ? status : -1;
}

std::string FileText(const std::string& path) {
  std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Ctrl-C in the middle of a large file: nothing under its name, no temporary file, exit 130, and the
// last line says how many files came back before the interrupt.
TEST(CliRecoverOutcomeTest, AnInterruptInTheMiddleOfAFileLeavesNothingBehind) {
  if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy")) GTEST_SKIP() << "needs dosfstools and mtools";
  test::ScopedDataHome home;
  test::TempDir dir;
  std::vector<uint8_t> clip = test::RandomBytes(96 << 20, 21);
  test::WriteFileBytes(dir / "clip.mp4", clip);
  std::string image = dir / "card.img";
  ASSERT_EQ(test::Run("truncate -s 160M " + image + " && mkfs.fat -F 32 --invariant " + image + " >/dev/null && mcopy -i " +
                      image + " " + dir / "clip.mp4" + " ::/ && mdel -i " + image + " ::/clip.mp4"),
            0);
  fs::remove(dir / "clip.mp4");
  int status = RunStoppingAt({"recover", image, "--to", dir / "out", "--fast"}, dir / "stdout.txt", 10,
                             [](pid_t pid) { kill(pid, SIGINT); });
  ASSERT_NE(status, -1) << "no recover progress was seen";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_TRUE(Written(dir / "out").empty()) << "a cut-off or temporary file was left";
  std::string text = FileText(dir / "stdout.txt");
  EXPECT_TRUE(text.ends_with("Stopped: 0 of 1 files were recovered before the cancel\n")) << text;
}

// The card goes away in the middle of a file (the image's FUSE file system ends, as a pulled stick
// does): the file fails as "card removed", the files after it fail at once without reads, and the
// end says that nothing was recovered because the card was removed.
TEST(CliRecoverOutcomeTest, ACardTakenOutDuringTheCopyIsNamedAsTheCause) {
  if (!test::CanUseFailingDevices() || !test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy"))
    GTEST_SKIP() << "needs root, FUSE (python3-fuse), dosfstools and mtools";
  test::ScopedDataHome home;
  test::TempDir dir;
  std::string image = dir / "card.img";
  std::string copy = "mcopy -i " + image;
  for (int i = 0; i < 3; ++i) {
    std::string name = dir / ("clip" + std::to_string(i) + ".mp4");
    test::WriteFileBytes(name, test::RandomBytes(32 << 20, 30 + i));
    copy += " " + name;
  }
  ASSERT_EQ(test::Run("truncate -s 160M " + image + " && mkfs.fat -F 32 --invariant " + image + " >/dev/null && " +
                      copy + " ::/ && mdel -i " + image + " '::/clip*.mp4'"),
            0);
  // The image served by a FUSE file system in the foreground, so that this test holds its pid.
  const std::string mount = dir / "stick";
  fs::create_directories(mount);
  const std::string script = std::string(TALLOWMERE_SOURCE_DIR) + "/tests/support/failing_fs.py";
  std::vector<std::string> fuseArgs = {"/usr/bin/python3", script, image, "", mount, "-f", "-s", "-o", "direct_io,ro"};
  std::vector<char*> fuseArgv;
  for (std::string& a : fuseArgs) fuseArgv.push_back(a.data());
  fuseArgv.push_back(nullptr);
  pid_t fuse = -1;
  ASSERT_EQ(posix_spawn(&fuse, fuseArgv[0], nullptr, nullptr, fuseArgv.data(), environ), 0);
  struct Cleanup {
    pid_t fuse;
    std::string mount;
    ~Cleanup() {
      kill(fuse, SIGKILL);
      waitpid(fuse, nullptr, 0);
      ::umount2(mount.c_str(), MNT_DETACH);
    }
  } cleanup{fuse, mount};
  for (int i = 0; i < 100 && !fs::exists(mount + "/disk"); ++i) usleep(50000);
  ASSERT_TRUE(fs::exists(mount + "/disk"));

  int status = RunStoppingAt({"recover", mount + "/disk", "--to", dir / "out", "--fast", "--json"},
                             dir / "stdout.txt", 10, [&](pid_t) {
                               kill(fuse, SIGKILL);  // the stick is gone
                               waitpid(fuse, nullptr, 0);
                             });
  ASSERT_NE(status, -1) << "no recover progress was seen";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::string text = FileText(dir / "stdout.txt");
  size_t removed = 0;
  for (size_t at = 0; (at = text.find("\"code\":21,\"cause\":\"card-removed\",\"error\":\"The card was removed", at)) !=
                      std::string::npos;
       ++at)
    ++removed;
  EXPECT_EQ(removed, 3u) << text;
  EXPECT_NE(text.find("\"headline\":\"Nothing was recovered: the card was removed\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"status\":\"damaged\""), std::string::npos) << "a card that is gone is no damaged card";
  // What was read of the first file before the card went stays, marked; nothing else is there.
  auto written = Written(dir / "out");
  ASSERT_EQ(written.size(), 1u) << text;
  EXPECT_EQ(written.begin()->first, "video/!lip0 (incomplete).mp4");
  const std::vector<uint8_t> clip0 = test::RandomBytes(32 << 20, 30);
  const std::vector<uint8_t>& kept = written.begin()->second;
  ASSERT_GE(kept.size(), clip0.size() / 10);
  EXPECT_TRUE(std::equal(kept.begin(), kept.begin() + clip0.size() / 10, clip0.begin()));
}

}  // namespace
}  // namespace tallow
