/*
 * Tests the helpers for running as root on behalf of another user. They work out that user from
 * pkexec or sudo values and decide which paths are handed over. They make files and folders
 * created meanwhile belong to that user, and they word the advice for files the user may not read.
 * The ownership and advice tests need root and skip without it. The other two take every input as
 * an argument and run as any user.
 */
#include "platform/privileges.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "support/test_support.h"

namespace tallow {
namespace {

// uid 65534, used for the nobody account; its expected group is looked up at run time through
// PrimaryGroupOf rather than fixed.
constexpr uint32_t kNobody = 65534;

uint32_t PrimaryGroupOf(uint32_t uid) {
  struct passwd* entry = ::getpwuid(uid);
  // A uid without a passwd entry uses its own number as group, matching the 4000123 case below.
  return entry ? entry->pw_gid : uid;
}

TEST(PrivilegesTest, InvokingUserComesFromPkexecOrSudoOnlyForRoot) {
  struct Case {
    const char* name;
    uint32_t euid;
    const char *pkexec, *sudoUid, *sudoGid;
    std::optional<UserIds> want;
  };
  // A null pointer is an unset value and "" a set but empty one. A non-root euid, uid 0 itself,
  // and numbers with stray characters or spaces all give no user.
  const Case cases[] = {
      {"not root: acts for itself", 1000, "1000", nullptr, nullptr, std::nullopt},
      {"root started directly", 0, nullptr, nullptr, nullptr, std::nullopt},
      {"pkexec names the uid, the group is the user's", 0, "65534", nullptr, nullptr,
       UserIds{kNobody, PrimaryGroupOf(kNobody)}},
      {"sudo names uid and group", 0, nullptr, "65534", "100", UserIds{kNobody, 100}},
      {"sudo without a group", 0, nullptr, "65534", "", UserIds{kNobody, PrimaryGroupOf(kNobody)}},
      {"pkexec wins over an older sudo", 0, "65534", "1000", "1000", UserIds{kNobody, PrimaryGroupOf(kNobody)}},
      {"root on behalf of root", 0, "0", nullptr, nullptr, std::nullopt},
      {"garbage is no user", 0, "12x", " 7", nullptr, std::nullopt},
      {"a uid without an account keeps its number as group", 0, "4000123", nullptr, nullptr,
       UserIds{4000123, 4000123}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The euid and the raw values are passed in, so every case runs without root.
    std::optional<UserIds> got = InvokingUserFrom(c.euid, c.pkexec, c.sudoUid, c.sudoGid);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->uid, c.want->uid);
      EXPECT_EQ(got->gid, c.want->gid);
    }
  }
}

TEST(PrivilegesTest, WhatRootMakesInItsOwnHomeStaysRoots) {
  struct Case {
    const char* path;
    bool handedOver;
  };
  const Case cases[] = {
      {"/home/me/Recovered/photo/a.jpg", true},
      {"/tmp/out", true},
      {"/root/.local/share/Tallowmere/ScanLog/1", false},
      {"/root", false},
      {"/root/../home/me/x", true},
      {"/rootless/x", true},
  };
  // The home "/root/" covers the folder itself and what lies under it, but not "/rootless". A path
  // that leaves it through ".." is handed over.
  for (const Case& c : cases) EXPECT_EQ(HandsOverPath(c.path, "/root/"), c.handedOver) << c.path;
  EXPECT_TRUE(HandsOverPath("/anything", "/"));  // a root whose home is / keeps nothing back
}

// Owner compares uid and gid together, so a single EXPECT_EQ checks both.
struct Owner {
  uint32_t uid, gid;
  bool operator==(const Owner&) const = default;
};
Owner OwnerOf(const std::string& path) {
  struct stat st {};
  // lstat reports the entry itself, even if it is a symbolic link.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid};
}

// What the program creates while acting for a user becomes that user's; what was there stays.
TEST(PrivilegesTest, CreatedFilesAndFoldersAreHandedToTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  test::TempDir dir;
  ASSERT_EQ(CreateDirectories(dir / "existing"), 0);
  test::WriteFileBytes(dir / "existing/old.txt", {1, 2, 3});
  // From here until the reset, what the program creates goes to uid 65534, group 100.
  SetCreatedFileOwner(UserIds{kNobody, 100});
  // Only photo and 2024 are new; the folders above them already existed.
  ASSERT_EQ(CreateDirectories(dir / "existing/photo/2024/"), 0);
  bool opened = static_cast<bool>(OpenForWriting(dir / "existing/photo/2024/a.jpg", CreateMode::kCreateAlways));
  // Reopening an existing file with kCreateAlways must not change its owner.
  bool reopened = static_cast<bool>(OpenForWriting(dir / "existing/old.txt", CreateMode::kCreateAlways));
  bool created = static_cast<bool>(OpenForWriting(dir / "existing/new.txt", CreateMode::kCreateNew));
  // kCreateNew refuses a file that already exists.
  bool refused = static_cast<bool>(OpenForWriting(dir / "existing/new.txt", CreateMode::kCreateNew));
  // The owner is cleared before any ASSERT. A failing ASSERT returns from the test, which would
  // otherwise leave it set.
  SetCreatedFileOwner(std::nullopt);
  ASSERT_TRUE(opened && reopened && created);
  EXPECT_FALSE(refused);

  const Owner user{kNobody, 100}, root{0, 0};
  // The temporary folder and everything made before SetCreatedFileOwner keep root as owner.
  EXPECT_EQ(OwnerOf(dir.Path()), root);
  EXPECT_EQ(OwnerOf(dir / "existing"), root);
  EXPECT_EQ(OwnerOf(dir / "existing/old.txt"), root);
  EXPECT_EQ(OwnerOf(dir / "existing/photo"), user);
  EXPECT_EQ(OwnerOf(dir / "existing/photo/2024"), user);
  EXPECT_EQ(OwnerOf(dir / "existing/photo/2024/a.jpg"), user);
  EXPECT_EQ(OwnerOf(dir / "existing/new.txt"), user);

  // Without an owner nothing changes hands.
  ASSERT_EQ(CreateDirectories(dir / "plain/sub"), 0);
  EXPECT_EQ(OwnerOf(dir / "plain/sub"), root);
}

TEST(PrivilegesTest, AdviceNamesTheGroupThatMayRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set a file's group";
  test::TempDir dir;
  std::string path = dir / "card.img";
  test::WriteFileBytes(path, {0});
  struct Case {
    const char* name;
    mode_t mode;
    gid_t group;
    const char* want;
  };
  const Case cases[] = {
      {"group may read", 0640, 100, "add yourself to the group '"},
      {"only the owner may read", 0600, 100, "only the administrator may read"},
      {"the group is root's", 0640, 0, "only the administrator may read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Group first, then mode, so each case sees exactly the permissions it names.
    ASSERT_EQ(::chown(path.c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    std::string advice = AccessDeniedAdvice(path);
    // Whatever the case, the advice must also mention sudo and the file's path.
    EXPECT_NE(advice.find(c.want), std::string::npos) << advice;
    EXPECT_NE(advice.find("sudo"), std::string::npos) << advice;
    EXPECT_NE(advice.find(path), std::string::npos) << advice;
  }
  // Code 2 gives the not-found text alone, and code 5 gives the access-denied text followed by the
  // sudo advice.
  EXPECT_EQ(OpenErrorMessage(path, 2), "The system cannot find the file specified.");
  EXPECT_NE(OpenErrorMessage(path, 5).find("Access is denied. Run with sudo"), std::string::npos);
}

}  // namespace
}  // namespace tallow
