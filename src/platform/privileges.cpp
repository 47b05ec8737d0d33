/*
 * Works out the non-root user that a root process was started for, keeps that user as a
 * process-wide owner for created files, and words the advice shown when a device cannot be read.
 * InvokingUser turns the effective uid and the PKEXEC_UID, SUDO_UID and SUDO_GID variables into a
 * UserIds. SetCreatedFileOwner stores the result in g_createdFileOwner, which HandOverCreated and
 * HandOverCreatedPath read on each call without a lock. It has to be set before any thread creates
 * files, and paths under root's home are never chowned. ReadPermissionDenied, AccessDeniedAdvice
 * and OpenErrorMessage are independent of the owner state.
 */
#include "platform/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/error_codes.h"

namespace tallow {

namespace {

// Accepts only a whole decimal string that fits in 32 bits: null, "", "12x", "-1" and values above
// 4294967295 all give nullopt.
std::optional<uint32_t> ParseId(const char* text) {
  if (!text || !*text) return std::nullopt;
  uint32_t value = 0;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<UserIds> g_createdFileOwner;

}  // namespace

std::optional<UserIds> InvokingUserFrom(uint32_t effectiveUid, const char* pkexecUid, const char* sudoUid,
                                        const char* sudoGid) {
  // A process that is not root has no one to act for.
  if (effectiveUid != 0) return std::nullopt;
  // pkexec names only the uid; sudo names both. A PKEXEC_UID wins: pkexec clears the environment, so
  // a SUDO_UID beside it can only be older than it.
  std::optional<uint32_t> uid = ParseId(pkexecUid);
  std::optional<uint32_t> gid;
  // A gid is taken from SUDO_GID only together with SUDO_UID, so a pkexec caller always gets its
  // group from the account database below.
  if (!uid) {
    uid = ParseId(sudoUid);
    if (uid) gid = ParseId(sudoGid);
  }
  // A caller that is root itself needs nothing handed over.
  if (!uid || *uid == 0) return std::nullopt;
  if (!gid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // The 4096-byte buffer holds the entry's strings; on any failure, including a buffer too
    // small, gid stays empty.
    if (::getpwuid_r(*uid, &entry, buffer, sizeof buffer, &found) == 0 && found) gid = found->pw_gid;
  }
  // A uid without an account still gets the files; its group is then the uid's number, as
  // useradd would have made it.
  return UserIds{*uid, gid.value_or(*uid)};
}

std::optional<UserIds> InvokingUser() {
  return InvokingUserFrom(static_cast<uint32_t>(::geteuid()), std::getenv("PKEXEC_UID"), std::getenv("SUDO_UID"),
                          std::getenv("SUDO_GID"));
}

void SetCreatedFileOwner(std::optional<UserIds> owner) { g_createdFileOwner = owner; }

const std::optional<UserIds>& CreatedFileOwner() { return g_createdFileOwner; }

// An empty home, or "/", would contain every path, so everything is handed over. Example: home
// "/root/" is trimmed to "/root"; "/root/x" stays root's, while "/rootfs/a" is handed over because
// the test appends "/".
bool HandsOverPath(const std::string& path, const std::string& rootHome) {
  if (rootHome.empty() || rootHome == "/") return true;
  std::error_code ec;
  // A relative path is resolved against the current directory. If that fails, the empty result
  // matches no home and the file is handed over.
  std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
  std::string home = std::filesystem::path(rootHome).lexically_normal().string();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return !(absolute == home || absolute.starts_with(home + "/"));
}

namespace {

bool HandsOver(const std::string& path) {
  // Looked up once per process; the static's initialisation is thread-safe.
  static const std::string rootHome = [] {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    return ::getpwuid_r(0, &entry, buffer, sizeof buffer, &found) == 0 && found ? std::string(found->pw_dir)
                                                                               : std::string("/root");
  }();
  return HandsOverPath(path, rootHome);
}

}  // namespace

void HandOverCreated(int fd, const std::string& path) {
  if (g_createdFileOwner && fd >= 0 && HandsOver(path))
    (void)::fchown(fd, g_createdFileOwner->uid, g_createdFileOwner->gid);
}

void HandOverCreatedPath(const std::string& path) {
  // lchown changes a symbolic link itself, not the file it points to.
  if (g_createdFileOwner && HandsOver(path))
    (void)::lchown(path.c_str(), g_createdFileOwner->uid, g_createdFileOwner->gid);
}

bool ReadPermissionDenied(const std::string& path) {
  // access tests against the real user and group ids, not the effective ones. Any error other than
  // EACCES or EPERM, such as ENOENT, counts as not denied.
  if (::access(path.c_str(), R_OK) == 0) return false;
  return errno == EACCES || errno == EPERM;
}

std::string AccessDeniedAdvice(const std::string& path) {
  struct stat st {};
  // The group is named only when it can read the path and is not group 0. Otherwise only elevating
  // helps.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IRGRP) != 0 && st.st_gid != 0) {
    struct group entry {};
    struct group* found = nullptr;
    char buffer[4096];
    std::string group = ::getgrgid_r(st.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found
                            ? std::string(found->gr_name)
                            : std::to_string(st.st_gid);
    return "Run with sudo, or add yourself to the group '" + group + "' that owns " + path +
           " (then log in again).";
  }
  return "Run with sudo: only the administrator may read " + path + ".";
}

std::string OpenErrorMessage(const std::string& path, int32_t code) {
  std::string text = ErrorMessage(code);
  if (code == kErrorAccessDenied) text += " " + AccessDeniedAdvice(path);
  return text;
}

}  // namespace tallow
