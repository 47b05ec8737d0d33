// Reading disks without running everything as root: the user an elevated process acts for, the
// owner of what it creates, and what to tell a user who lacks the rights to read a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tallow {

struct UserIds {
  uint32_t uid = 0;
  uint32_t gid = 0;
};

// The user on whose behalf a root process runs: PKEXEC_UID (set by pkexec) or SUDO_UID (sudo), with
// SUDO_GID or else that user's primary group. Empty when the process is not root, when no caller is
// named, or when the caller is root too.
std::optional<UserIds> InvokingUser();
// The same decision from given values (null: the variable is not set).
std::optional<UserIds> InvokingUserFrom(uint32_t effectiveUid, const char* pkexecUid, const char* sudoUid,
                                        const char* sudoGid);

// Files and folders the program creates are handed to this user (OpenForWriting, CreateDirectories),
// so that recovered files, images and scan results written while elevated belong to the user who
// asked for them. Set once at start-up, before any worker runs; none by default.
void SetCreatedFileOwner(std::optional<UserIds> owner);
const std::optional<UserIds>& CreatedFileOwner();
// Hands a file or folder this process has just created at path to the owner set above (if any).
// What root creates in its own home (the elevated copy's data folder, by default) stays root's.
// Failures are ignored: the file stays root's, which is only less convenient.
void HandOverCreated(int fd, const std::string& path);
void HandOverCreatedPath(const std::string& path);
// Whether a path created for the user is handed over, given root's home folder.
bool HandsOverPath(const std::string& path, const std::string& rootHome);

// True when path exists but this process may not read it (EACCES or EPERM).
bool ReadPermissionDenied(const std::string& path);

// One sentence saying what to do when reading path failed with 5 (access denied), naming the group
// that may read it when there is one: "Run with sudo, or add yourself to the group 'disk' that owns
// /dev/sdb (then log in again)."
std::string AccessDeniedAdvice(const std::string& path);
// ErrorMessage(code), followed by the advice above when code is 5.
std::string OpenErrorMessage(const std::string& path, int32_t code);

}  // namespace tallow
