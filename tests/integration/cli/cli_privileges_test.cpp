// The CLI without the rights to read a device, and as root on behalf of a user (what pkexec and sudo
// pass on): real loop devices, a real unprivileged user (nobody), the sample card.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cli_support.h"
#include "support/test_support.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kNobody = 65534;

// A loop device holding the sample card (three deleted photos), root's alone as the kernel makes
// it; skips when the machine cannot provide one.
class CliPrivilegesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::CanUseLoopDevices()) GTEST_SKIP() << "needs root and loop devices";
    if (!test::HaveTool("setpriv") || !test::HaveTool("convert") || !test::HaveTool("mcopy"))
      GTEST_SKIP() << "needs setpriv, ImageMagick and mtools";
    if (!::getpwuid(kNobody)) GTEST_SKIP() << "no user 'nobody'";
    image_ = dir_ / "card.img";
    std::string out;
    ASSERT_EQ(test::Run(std::string(TALLOWMERE_SOURCE_DIR) + "/tools/make_sample_card.sh " + image_, &out), 0) << out;
    loop_ = std::make_unique<test::LoopDevice>(image_);
    ASSERT_TRUE(loop_->Ok());
    ASSERT_EQ(::stat(loop_->Device().c_str(), &original_), 0);
    SetDevice(0600, 0);
    // A data folder the other user may write, reachable through the test folder.
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ / "data").c_str(), 0755), 0);
    ASSERT_EQ(::chown((dir_ / "data").c_str(), kNobody, kNobody), 0);
  }
  void TearDown() override {
    if (loop_ && loop_->Ok()) SetDevice(original_.st_mode & 07777, original_.st_gid);
  }
  void SetDevice(mode_t mode, gid_t group) {
    ASSERT_EQ(::chown(loop_->Device().c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(loop_->Device().c_str(), mode), 0);
  }
  test::CliResult AsNobody(const std::vector<std::string>& args) {
    return test::RunCliWith("setpriv --reuid=65534 --regid=65534 --clear-groups env XDG_DATA_HOME=" + dir_ / "data",
                            args);
  }

  test::TempDir dir_;
  std::string image_;
  std::unique_ptr<test::LoopDevice> loop_;
  struct stat original_ {};
};

// Without the right to read the device: exit status 2 and a message that says what to do, naming
// the group that may read it when there is one; `disks` marks the device instead of calling it an
// empty disk.
TEST_F(CliPrivilegesTest, UnprivilegedUserIsToldWhatToDo) {
  struct group* disk = ::getgrnam("disk");
  struct Case {
    const char* name;
    mode_t mode;
    gid_t group;
    std::string advice;
  };
  std::vector<Case> cases = {{"only root may read", 0600, 0, "Run with sudo: only the administrator may read"}};
  if (disk) cases.push_back({"as udev leaves it", 0660, disk->gr_gid, "Run with sudo, or add yourself to the group 'disk'"});
  const std::string& device = loop_->Device();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDevice(c.mode, c.group);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"scan", device, "--quiet"},
          std::vector<std::string>{"recover", device, "--to", dir_ / "data/out", "--quiet"}}) {
      test::CliResult r = AsNobody(args);
      EXPECT_EQ(r.status, 2) << args[0];
      EXPECT_NE(r.err.find("cannot read '" + device + "': Access is denied. " + c.advice), std::string::npos)
          << r.err;
    }

    test::CliResult text = AsNobody({"disks"});
    ASSERT_EQ(text.status, 0) << text.err;
    size_t line = text.out.find("  " + device + "  ");
    ASSERT_NE(line, std::string::npos) << text.out;
    std::string block = text.out.substr(line);
    block = block.substr(0, block.find("\nDisk "));
    std::string header = block.substr(0, block.find('\n'));
    std::string entries = block.substr(header.size());
    EXPECT_NE(header.find("(no permission to read)"), std::string::npos) << text.out;
    EXPECT_NE(entries.find("no permission to read"), std::string::npos) << text.out;
    EXPECT_EQ(entries.find("whole disk, no volume"), std::string::npos) << text.out;
    // One advice line names the first unreadable disk, which may be a device a parallel test attached.
    if (text.err.find(device) != std::string::npos) {
      EXPECT_NE(text.err.find(c.advice), std::string::npos) << text.err;
    } else {
      EXPECT_NE(text.err.find("Run with sudo"), std::string::npos) << text.err;
    }

    test::CliResult json = AsNobody({"disks", "--json"});
    EXPECT_NE(json.out.find("\"device\":\"" + device + "\",\"removable\":true,\"readable\":false"), std::string::npos)
        << json.out;
  }
  // Root reads it: no mark, the file system is seen.
  test::CliResult root = test::RunCli({"disks", "--json"});
  EXPECT_NE(root.out.find("\"device\":\"" + device + "\",\"removable\":true,\"readable\":true"), std::string::npos)
      << root.out;
  EXPECT_NE(root.out.find("\"fileSystem\":\"FAT32\""), std::string::npos) << root.out;
}

// Root recovering on behalf of a user, as pkexec (PKEXEC_UID) and sudo (SUDO_UID, SUDO_GID) start
// it: every folder and file the recovery creates belongs to that user; what existed stays root's.
TEST_F(CliPrivilegesTest, FilesRecoveredForAUserBelongToThem) {
  struct Case {
    const char* name;
    std::string environment;
    uint32_t gid;
  };
  const Case cases[] = {
      {"pkexec", "PKEXEC_UID=65534", ::getpwuid(kNobody)->pw_gid},
      {"sudo", "SUDO_UID=65534 SUDO_GID=100", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir target;
    std::string prefix = "env XDG_DATA_HOME=" + dir_ / "data" + " " + c.environment;
    test::CliResult r = test::RunCliWith(prefix, {"recover", loop_->Device(), "--to", target / "Recovered/card",
                                                  "--new", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("Recovered 3 of 3 files"), std::string::npos) << r.out;
    r = test::RunCliWith(prefix, {"image", loop_->Device(), target / "Recovered/card.img", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;

    struct stat st {};
    ASSERT_EQ(::stat(target.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the folder that was there stays root's";
    int entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(target / "Recovered")) {
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kNobody) << e.path();
      EXPECT_EQ(st.st_gid, c.gid) << e.path();
      ++entries;
    }
    EXPECT_EQ(entries, 6);  // card/, card/photo/, three photos, card.img
    ASSERT_EQ(::stat((target / "Recovered").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
  }
  // Started by root for root, nothing changes hands.
  test::TempDir target;
  test::CliResult r = test::RunCliWith("env -u PKEXEC_UID -u SUDO_UID XDG_DATA_HOME=" + dir_ / "data",
                                       {"recover", loop_->Device(), "--to", target / "out", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& e : fs::recursive_directory_iterator(target / "out")) {
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << e.path();
  }
}

}  // namespace
}  // namespace tallow
