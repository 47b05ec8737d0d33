#include "engine/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/app_folders.h"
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
  if (safe.size() > kMaxFileNameBytes) {
    size_t dot = safe.rfind('.');
    std::string ext = dot != std::string::npos && safe.size() - dot <= kMaxKeptExtension ? safe.substr(dot) : "";
    std::string_view stem(safe.data(), safe.size() - ext.size());
    safe = std::string(TruncateUtf8(stem, kMaxFileNameBytes - ext.size())) + ext;
  }
  return safe;
}

std::string PreviewFolder() { return GetScanLogFolder() + "/"; }

namespace {

// A FILETIME as a timespec; false for 0 (not known) and for values a timespec cannot hold.
bool FileTimeToTimespec(uint64_t fileTime, timespec* out) {
  if (fileTime == 0 || fileTime > 0x7FFFFFFFFFFFFFFFULL) return false;
  int64_t seconds = FileTimeToUnix(fileTime);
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
  if (!access) times[0].tv_nsec = UTIME_OMIT;
  if (!modified) times[1].tv_nsec = UTIME_OMIT;
  if (access || modified) ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace tallow
