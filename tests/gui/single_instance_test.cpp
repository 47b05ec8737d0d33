// Two real copies of the program, each in its own process.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/app_folders.h"
#include "platform/file_io.h"
#include "support/test_support.h"
#include "ui/startup.h"

extern char** environ;

namespace tallow {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the program with its runtime folder and box log in dir.
class Copy {
 public:
  Copy(const std::string& program, const std::string& dir) {
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + dir,
                                    "XDG_DATA_HOME=" + dir + "/data", "TALLOWMERE_BOX_LOG=" + dir + "/boxes.log",
                                    "HOME=" + dir};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~Copy() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, or -1 when the copy is still running after timeoutMs.
  int Wait(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (pid_ > 0 && clock.elapsed() < timeoutMs) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(20000);
    }
    return -1;
  }
  bool Running() const { return pid_ > 0; }
  void Terminate() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }

 private:
  pid_t pid_ = -1;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = GetAppDirectory() + "tallowmere";
    ASSERT_TRUE(std::filesystem::exists(program_));
    oldRuntime_ = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", dir_.Path().c_str(), 1);
  }
  void TearDown() override {
    if (oldRuntime_.empty()) unsetenv("XDG_RUNTIME_DIR");
    else setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
  }
  std::string Boxes() { return ReadAll(dir_ / "boxes.log"); }

  test::TempDir dir_;
  std::string program_;
  std::string oldRuntime_;
};

TEST_F(SingleInstanceTest, SecondCopyBringsTheFirstWindowBack) {
  Copy first(program_, dir_.Path());
  // The first copy answers once its main window exists.
  QElapsedTimer clock;
  clock.start();
  bool shown = false;
  while (!shown && clock.elapsed() < 30000 && first.Running()) shown = SingleInstance::AskFirstToShow(500);
  ASSERT_TRUE(shown) << Boxes();

  Copy second(program_, dir_.Path());
  EXPECT_EQ(second.Wait(30000), 0);
  EXPECT_EQ(Boxes(), "");  // no "is running" box: the first window came back instead
  EXPECT_EQ(first.Wait(200), -1);  // the first copy runs on
}

TEST_F(SingleInstanceTest, SecondCopyWithoutAFirstWindowSaysSo) {
  // This test holds the lock, like a first copy that is still starting up.
  bool heldElsewhere = true;
  UniqueFd lock = LockFileExclusive(SingleInstance::LockPath(), &heldElsewhere);
  ASSERT_TRUE(lock.Valid());
  ASSERT_FALSE(heldElsewhere);
  Copy second(program_, dir_.Path());
  EXPECT_EQ(second.Wait(30000), 0);
  EXPECT_EQ(Boxes(), "2\tTallowmere is running.\n");
}

TEST_F(SingleInstanceTest, MissingPictureComponentStopsStartUp) {
  // A copy of the program in a folder without the picture component.
  std::string alone = dir_ / "alone";
  std::filesystem::create_directories(alone);
  std::filesystem::copy_file(program_, alone + "/tallowmere");
  Copy copy(alone + "/tallowmere", dir_.Path());
  EXPECT_EQ(copy.Wait(30000), 0);  // it never reaches its message loop
  EXPECT_EQ(Boxes(), std::string("2\t") + kRegistrationFailedText + "\n");
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

TEST_F(SingleInstanceTest, ShutdownEndsPlayersAndDeletesTheTemporaryVideo) {
  // A stand-in player: a copy of sleep under the player's name.
  std::string player = dir_ / "Player.exe";
  std::filesystem::copy_file("/bin/sleep", player);
  std::string scanLog = dir_ / "data/Tallowmere/ScanLog";
  std::filesystem::create_directories(scanLog);
  std::ofstream(scanLog + "/tmp.avi") << "video";
  std::ofstream(scanLog + "/tmp.jpg") << "picture";

  Copy first(program_, dir_.Path());
  QElapsedTimer clock;
  clock.start();
  bool shown = false;
  while (!shown && clock.elapsed() < 30000 && first.Running()) shown = SingleInstance::AskFirstToShow(500);
  ASSERT_TRUE(shown);

  pid_t playerPid = -1;
  char* argv[] = {const_cast<char*>(player.c_str()), const_cast<char*>("60"), nullptr};
  ASSERT_EQ(posix_spawn(&playerPid, player.c_str(), nullptr, nullptr, argv, environ), 0);
  usleep(100000);

  first.Terminate();
  EXPECT_EQ(first.Wait(30000), 0);  // the loop ended and shutdown ran
  int status = 0;
  ASSERT_EQ(waitpid(playerPid, &status, 0), playerPid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_FALSE(std::filesystem::exists(scanLog + "/tmp.avi"));
  EXPECT_TRUE(std::filesystem::exists(scanLog + "/tmp.jpg"));  // only the video goes
}

}  // namespace
}  // namespace tallow
