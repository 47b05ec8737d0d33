/*
 * Wraps POSIX descriptors and std::filesystem in functions that report Win32-style result codes
 * and record failures in the thread's last error instead of throwing. Sources are opened
 * read-only. Outputs go through OpenForWriting and CreateDirectories, which, when CreatedFileOwner
 * reports an owner, pass the files and folders they newly make to HandOverCreated or
 * HandOverCreatedPath and leave existing ones alone. The read and write loops keep going until the
 * whole count has moved, retrying calls interrupted by a signal, and the remaining helpers give
 * sizes, times and path pieces.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/error_codes.h"
#include "platform/file_time.h"
#include "platform/privileges.h"

namespace tallow {

namespace {
// Largest single read request: asking ReadWhole for 1 MiB takes 16 calls of 65536 bytes when each
// returns in full.
constexpr size_t kChunk = 65536;
}

UniqueFd OpenReadOnly(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) SetLastErrorFromErrno();
  return UniqueFd(fd);
}

// The flock lock belongs to the open file description, so it is released when the returned
// descriptor closes, and a second open of the same file in this process also fails to take it.
UniqueFd LockFileExclusive(const std::string& path, bool* heldElsewhere) {
  *heldElsewhere = false;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) {
    SetLastErrorFromErrno();
    return fd;
  }
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting, and that errno is
  // what sets *heldElsewhere apart from other failures.
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) return fd;
  *heldElsewhere = errno == EWOULDBLOCK;
  SetLastErrorFromErrno();
  return UniqueFd();
}

UniqueFd OpenForWriting(const std::string& path, CreateMode mode) {
  int flags = O_RDWR | O_CREAT | O_CLOEXEC;
  // kOpenAlways adds neither flag, so an existing file keeps its content.
  if (mode == CreateMode::kCreateAlways) flags |= O_TRUNC;
  if (mode == CreateMode::kCreateNew) flags |= O_EXCL;
  if (CreatedFileOwner()) {
    // Only a file this call creates changes hands; an existing one keeps its owner.
    int fd = ::open(path.c_str(), flags | O_EXCL, 0644);
    if (fd >= 0) {
      HandOverCreated(fd, path);
      return UniqueFd(fd);
    }
    // EEXIST means the file was already there: kCreateNew fails with that code, while the other
    // modes fall through and open the existing file with their own flags. Any other error ends the
    // call here.
    if (errno != EEXIST || mode == CreateMode::kCreateNew) {
      SetLastErrorFromErrno();
      return UniqueFd(-1);
    }
  }
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) SetLastErrorFromErrno();
  return UniqueFd(fd);
}

namespace {

// Reads count bytes in pieces of at most kChunk through readSome(destination, want, offset so far),
// a read(2) or pread(2) call, retrying interrupted calls. 30 when a call fails or returns nothing.
template <typename ReadSome>
int32_t ReadInChunks(size_t count, void* buffer, size_t* done, ReadSome&& readSome) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t total = 0;
  int32_t result = kSuccess;
  while (total < count) {
    // The request is the smaller of what remains and kChunk.
    size_t want = count - total < kChunk ? count - total : kChunk;
    ssize_t got = readSome(out + total, want, total);
    // An interrupted call read nothing, so it is repeated with the same offset.
    if (got < 0 && errno == EINTR) continue;
    // A return of 0 means end of file and is also reported as a read fault, but without changing
    // the last error; *done still tells how far the read got. Asking 100 bytes of a 60-byte file
    // gives 30 with *done = 60.
    if (got <= 0) {
      if (got < 0) SetLastErrorFromErrno();
      result = kErrorReadFault;
      break;
    }
    total += static_cast<size_t>(got);
  }
  if (done) *done = total;
  return result;
}

}  // namespace

int32_t ReadWhole(int fd, size_t count, void* buffer, size_t* done) {
  return ReadInChunks(count, buffer, done, [fd](uint8_t* to, size_t want, size_t) { return ::read(fd, to, want); });
}

int32_t ReadAt(int fd, uint64_t offset, size_t count, void* buffer, size_t* done) {
  // Each call reads at the start offset plus the bytes read so far, so pread never moves the
  // descriptor's own position.
  return ReadInChunks(count, buffer, done, [fd, offset](uint8_t* to, size_t want, size_t total) {
    return ::pread(fd, to, want, static_cast<off_t>(offset + total));
  });
}

int32_t WriteWhole(int fd, const void* buffer, size_t count, size_t* done) {
  auto* in = static_cast<const uint8_t*>(buffer);
  size_t total = 0;
  int32_t result = kSuccess;
  while (total < count) {
    ssize_t put = ::write(fd, in + total, count - total);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // Unlike the read loop, a failing write returns the errno-derived code; only a write that
      // returns 0 becomes kErrorWriteFault.
      result = put < 0 ? SetLastErrorFromErrno() : kErrorWriteFault;
      break;
    }
    total += static_cast<size_t>(put);
  }
  if (done) *done = total;
  return result;
}

int32_t WriteAt(int fd, uint64_t offset, const void* buffer, size_t count) {
  auto* in = static_cast<const uint8_t*>(buffer);
  size_t total = 0;
  while (total < count) {
    ssize_t put = ::pwrite(fd, in + total, count - total, static_cast<off_t>(offset + total));
    if (put < 0 && errno == EINTR) continue;
    // WriteAt reports no byte count, so after a failure the caller cannot tell how much of the
    // range was already written.
    if (put <= 0) return put < 0 ? SetLastErrorFromErrno() : kErrorWriteFault;
    total += static_cast<size_t>(put);
  }
  return kSuccess;
}

int32_t GetDescriptorSize(int fd, uint64_t* size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return SetLastErrorFromErrno();
  // st_size does not give a block device's capacity, so for one the byte count comes from
  // BLKGETSIZE64.
  if (S_ISBLK(st.st_mode)) {
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return SetLastErrorFromErrno();
    *size = bytes;
    return kSuccess;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return kSuccess;
}

int32_t GetImageSize(const std::string& path, uint64_t* size) {
  UniqueFd fd = OpenReadOnly(path);
  if (!fd) return LastError();
  return GetDescriptorSize(fd.Get(), size);
}

uint64_t GetLastWriteFileTime(const std::string& path) {
  struct stat st {};
  // 0 stands for failure; as a FILETIME it would be the first moment of 1601.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return UnixToFileTime(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
}

// lstat does not follow links, so a dangling symbolic link still counts as existing, while
// IsDirectory follows links through stat.
bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int32_t CreateDirectories(const std::string& path) {
  if (path.empty()) return kErrorPathNotFound;
  // The levels that do not exist yet, deepest first, to hand them over once they are made.
  std::vector<std::filesystem::path> missing;
  // Walks up from the normalized path until a level exists, collecting the missing ones; the root
  // is its own parent, which ends the walk there. For a/b/c where only a exists, missing holds
  // a/b/c and then a/b.
  if (CreatedFileOwner()) {
    for (std::filesystem::path p = std::filesystem::path(path).lexically_normal(); !p.empty() && !PathExists(p);
         p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // Only levels that are folders now are handed over, so a partial failure still hands over the
  // levels that were made.
  for (const auto& level : missing)
    if (IsDirectory(level)) HandOverCreatedPath(level);
  // An error is ignored when the folder exists anyway, for example when another process made it at
  // the same moment.
  if (ec && !IsDirectory(path)) {
    SetLastError(ErrnoToCode(ec.value()));
    return LastError();
  }
  return IsDirectory(path) ? kSuccess : kErrorAlreadyExists;
}

int32_t RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  // Unlike most functions here, this sets no last error, and a path that does not exist is not an
  // error for remove_all.
  return ec ? ErrnoToCode(ec.value()) : kSuccess;
}

int32_t RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return SetLastErrorFromErrno();
  return kSuccess;
}

int32_t RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return SetLastErrorFromErrno();
  return kSuccess;
}

std::string ParentPath(const std::string& path) {
  // Both separators split the path: "c.txt" gives an empty string and "/c.txt" gives "/".
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return {};
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

int CountSeparators(const std::string& path) {
  int n = 0;
  // For "a/b/" only the separator at index 1 is counted, giving 1, the same as for "a/b".
  for (size_t i = 0; i + 1 < path.size(); ++i) n += (path[i] == '/' || path[i] == '\\');
  return n;
}

}  // namespace tallow
