// A read counter at the system-call boundary: while a ReadCounter watches a descriptor, every pread
// of it is listed (offset, bytes), whoever makes it; all other reads pass straight through. Linking
// this file puts its pread in front of the C library's for the whole test program.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace tallow::test {

class ReadCounter {
 public:
  // Starts listing the reads of fd (one counter at a time).
  explicit ReadCounter(int fd);
  ~ReadCounter();
  ReadCounter(const ReadCounter&) = delete;
  ReadCounter& operator=(const ReadCounter&) = delete;
  // Stops listing; the reads stay.
  void Stop();
  // The reads so far: byte offset and byte count of each pread.
  std::vector<std::pair<uint64_t, uint64_t>> Reads() const;
};

}  // namespace tallow::test
