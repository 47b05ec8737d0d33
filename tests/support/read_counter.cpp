/*
 * Replaces pread and pread64 for the whole program with wrappers that record the offset and count
 * of reads on one watched descriptor in a mutex-guarded list, then make the system call directly;
 * ReadCounter sets and clears the watched descriptor.
 */
#include "support/read_counter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace {

std::mutex gMutex;
int gWatchedFd = -1;
std::vector<std::pair<uint64_t, uint64_t>> gReads;

ssize_t CountedPread(int fd, void* buffer, size_t count, off_t offset) {
  {
    std::lock_guard lock(gMutex);
    if (fd == gWatchedFd && fd >= 0) gReads.emplace_back(static_cast<uint64_t>(offset), count);
  }
  // Making the system call directly keeps this from calling back into the pread defined here.
  return syscall(SYS_pread64, fd, buffer, count, offset);
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) noexcept {
  return CountedPread(fd, buffer, count, offset);
}
extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) noexcept {
  return CountedPread(fd, buffer, count, offset);
}

namespace tallow::test {

ReadCounter::ReadCounter(int fd) {
  std::lock_guard lock(gMutex);
  // A new counter drops the reads of any earlier one.
  gReads.clear();
  gWatchedFd = fd;
}

ReadCounter::~ReadCounter() { Stop(); }

void ReadCounter::Stop() {
  std::lock_guard lock(gMutex);
  gWatchedFd = -1;
}

std::vector<std::pair<uint64_t, uint64_t>> ReadCounter::Reads() const {
  std::lock_guard lock(gMutex);
  return gReads;
}

}  // namespace tallow::test
