/*
 * Writes recovered files out. SafeFileName and IncompletePath build names that stay one path
 * component of at most 255 bytes. StagedOutput creates a hidden temporary file and renames it to
 * the final name only on Commit. KeepOriginalTimes copies a record's FILETIME stamps onto the
 * written file. The class expects Open, then writing through Fd, then Commit or Discard, and
 * Discard runs again from the destructor.
 */
#include "engine/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/app_folders.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/file_time.h"
#include "platform/text_encoding.h"

namespace tallow {

namespace {
constexpr size_t kMaxFileNameBytes = 255;  // NAME_MAX of the file systems we write to
constexpr size_t kMaxKeptExtension = 32;
}  // namespace

std::string SafeFileName(std::string_view name) {
  std::string safe(name);
  for (char& c : safe)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
  // A 300-byte name ending in ".jpg" keeps its 4-byte extension and has its stem cut to 251 bytes;
  // an extension longer than 32 bytes is not kept, and the whole name is cut to 255.
  if (safe.size() > kMaxFileNameBytes) {
    size_t dot = safe.rfind('.');
    std::string ext = dot != std::string::npos && safe.size() - dot <= kMaxKeptExtension ? safe.substr(dot) : "";
    std::string_view stem(safe.data(), safe.size() - ext.size());
    safe = std::string(TruncateUtf8(stem, kMaxFileNameBytes - ext.size())) + ext;
  }
  return safe;
}

std::string IncompletePath(const std::string& path) {
  constexpr std::string_view kMark = " (incomplete)";
  size_t slash = path.find_last_of('/');
  size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  std::string name = path.substr(nameAt);
  size_t dot = name.rfind('.');
  // A leading dot (".profile") or an overlong extension makes the whole name the stem, so the mark
  // goes at the end.
  if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxKeptExtension) dot = name.size();
  std::string ext = name.substr(dot);
  std::string_view stem(name.data(), dot);
  // "photo.jpg" becomes "photo (incomplete).jpg"; the stem is cut to leave room for the 13-byte
  // mark and the extension, which is 238 bytes with ".jpg".
  const size_t room = kMaxFileNameBytes - kMark.size() - ext.size();
  return path.substr(0, nameAt) + std::string(TruncateUtf8(stem, room)) + std::string(kMark) + ext;
}

int32_t StagedOutput::Open(const std::string& finalPath) {
  // A temporary file left from an earlier Open is removed first.
  Discard();
  committed_ = false;
  struct stat existing {};
  // Only a regular file or a symbolic link may be replaced, and lstat looks at the link itself
  // rather than its target.
  if (::lstat(finalPath.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
    return kErrorFileExists;
  // The counter is shared by all StagedOutput objects in the process, and the pid tells processes
  // apart, so each attempt tries a new name.
  static std::atomic<uint32_t> counter{0};
  std::string folder = ParentPath(finalPath);
  std::string prefix = (folder.empty() ? std::string() : folder + "/") + ".tallowmere-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix + std::to_string(counter.fetch_add(1)) + ".part";
    UniqueFd fd = OpenForWriting(candidate, CreateMode::kCreateNew);
    if (fd) {
      fd_ = std::move(fd);
      temp_ = std::move(candidate);
      return kSuccess;
    }
    int32_t rc = LastError();
    // Only a name clash is retried; any other error ends Open at once.
    if (rc != kErrorFileExists && rc != kErrorAlreadyExists) return rc;
  }
  return kErrorAlreadyExists;
}

int32_t StagedOutput::Commit(const std::string& to) {
  if (temp_.empty()) return kErrorInvalidHandle;
  int32_t rc = kSuccess;
  // Close errors are reported because some file systems refuse written bytes only at close;
  // Release keeps fd_ from closing the descriptor a second time.
  if (fd_ && ::close(fd_.Release()) != 0) rc = SetLastErrorFromErrno();
  if (rc == kSuccess) {
    struct stat existing {};
    // Checked again at commit, because the destination may have changed since Open.
    if (::lstat(to.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
      rc = kErrorFileExists;
    else
      rc = RenameFile(temp_, to);
  }
  if (rc != kSuccess) {
    Discard();
    return rc;
  }
  committed_ = true;
  // With the path cleared, the destructor's Discard has nothing to remove.
  temp_.clear();
  return kSuccess;
}

void StagedOutput::Discard() {
  // The file is closed before it is removed.
  fd_.Reset();
  if (!temp_.empty() && !committed_) RemoveFile(temp_);
  temp_.clear();
}

std::string PreviewFolder() { return GetScanLogFolder() + "/"; }

namespace {

// A FILETIME as a timespec; false for 0 (not known) and for values a timespec cannot hold.
bool FileTimeToTimespec(uint64_t fileTime, timespec* out) {
  // Values above INT64_MAX would turn negative in the signed arithmetic below.
  if (fileTime == 0 || fileTime > 0x7FFFFFFFFFFFFFFFULL) return false;
  int64_t seconds = FileTimeToUnix(fileTime);
  // ticks is the remainder below one second in 100 ns units: 5 ticks past a whole second give a
  // tv_nsec of 500.
  int64_t ticks = static_cast<int64_t>(fileTime) - (seconds * static_cast<int64_t>(kTicksPerSecond) +
                                                    static_cast<int64_t>(kUnixEpochAsFileTime));
  out->tv_sec = static_cast<time_t>(seconds);
  out->tv_nsec = static_cast<long>(ticks * 100);
  return out->tv_nsec >= 0 && out->tv_nsec < 1000000000L;
}

}  // namespace

void KeepOriginalTimes(const std::string& path, const ResultRecord& record) {
  timespec times[2];
  bool access = FileTimeToTimespec(record.accessed, &times[0]);
  bool modified = FileTimeToTimespec(record.modified, &times[1]);
  // UTIME_OMIT leaves that time on the file as it is.
  if (!access) times[0].tv_nsec = UTIME_OMIT;
  if (!modified) times[1].tv_nsec = UTIME_OMIT;
  // The result of utimensat is ignored, and flags 0 follows a symbolic link to its target.
  if (access || modified) ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace tallow
