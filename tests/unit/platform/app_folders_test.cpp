/*
 * Tests the helpers that place the program's folders and manage its processes. They cover the
 * directory taken from an executable path, the user data and ScanLog folders under the folder a
 * test::ScopedDataHome provides, and the first-use marker. They also cover the install
 * notification given no host, and ending processes by exact name. The process test starts real
 * children, ends them through the function under test and reaps them with waitpid.
 */
#include "platform/app_folders.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "support/test_support.h"

namespace tallow {
namespace {

TEST(AppFoldersTest, AppDirectoryUsesForwardSlashesAndEndsInSlash) {
  // Backslashes become forward slashes and the file name after the last separator is dropped,
  // which leaves the trailing slash.
  EXPECT_EQ(AppDirectoryOf("C:\\Tools\\X\\tallowmere.exe"), "C:/Tools/X/");
  EXPECT_EQ(AppDirectoryOf("/opt/tallowmere/bin/tallowmere"), "/opt/tallowmere/bin/");
  // An empty path gives an empty directory, not "/".
  EXPECT_EQ(AppDirectoryOf(""), "");
  EXPECT_EQ(GetAppDirectory().back(), '/');
}

TEST(AppFoldersTest, DataFolderFollowsXdgDataHome) {
  test::ScopedDataHome home;
  EXPECT_EQ(GetUserDataFolder(), home.Path() + "/Tallowmere");
  EXPECT_EQ(GetScanLogFolder(), home.Path() + "/Tallowmere/ScanLog");
}

TEST(AppFoldersTest, FirstUseIsMarkedOnce) {
  test::ScopedDataHome home;
  EXPECT_TRUE(IsFirstUse());
  // MarkFirstUse returns 0 once it has written the marker, and IsFirstUse reports false from then
  // on.
  EXPECT_EQ(MarkFirstUse(), 0);
  EXPECT_FALSE(IsFirstUse());
  EXPECT_EQ(MarkFirstUse(), 0);  // an existing marker is left alone
  EXPECT_FALSE(IsFirstUse());
}

TEST(AppFoldersTest, InstallNotificationWithoutHostFailsAtOnce) {
  // An empty host is reported as a name that cannot be resolved.
  EXPECT_EQ(SendInstallNotificationTo(""), kErrorInternetNameNotResolved);
}

// Starts a sleeping process that runs under the given command name (a copy of sleep).
pid_t SpawnNamed(const std::string& dir, const std::string& name) {
  // Copying sleep under the wanted file name gives the child that name as both its executable and
  // its argv[0].
  std::string path = dir + "/" + name;
  std::string out;
  test::Run("cp /bin/sleep '" + path + "'", &out);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(path.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // In the parent this is the child's pid, or -1 if fork failed.
  return pid;
}

// "player.exe" differs from "Player.exe" only in case and "Player1.exe" extends it, so a match by
// case-folding or by prefix would show up here.
TEST(AppFoldersTest, TerminatesExactNamesOnly) {
  test::TempDir dir;
  pid_t player = SpawnNamed(dir.Path(), "Player.exe");
  pid_t player1 = SpawnNamed(dir.Path(), "Player1.exe");
  pid_t other = SpawnNamed(dir.Path(), "player.exe");
  // Gives the children time to exec before they are looked up by name.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(TerminateProcessesByName("Player.exe"), 0);
  EXPECT_EQ(TerminateProcessesByName("Player1.exe"), 0);
  int status = 0;
  // waitpid blocks until the child ends, and WIFSIGNALED shows a signal ended it before its
  // 30-second sleep ran out.
  EXPECT_EQ(::waitpid(player, &status, 0), player);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(::waitpid(player1, &status, 0), player1);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0);  // differs only in case: still running
  ::kill(other, SIGKILL);
  ::waitpid(other, &status, 0);
}

}  // namespace
}  // namespace tallow
