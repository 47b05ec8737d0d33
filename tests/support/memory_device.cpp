/*
 * Builds an in-memory SectorDevice: the bytes go into an anonymous memfd sized up to whole
 * sectors, and the device takes the descriptor only after every byte is written, so any failure
 * leaves it closed.
 */
#include "support/memory_device.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace tallow::test {

MemoryDevice::MemoryDevice(std::span<const uint8_t> bytes, uint32_t sectorSize, size_t minBytes) {
  if (sectorSize == 0) return;
  UniqueFd fd(::memfd_create("tallowmere-test-device", MFD_CLOEXEC));
  if (!fd) return;
  // Rounds up to whole sectors, for example 1000 bytes in 512-byte sectors gives 1024.
  size_t padded = (std::max(bytes.size(), minBytes) + sectorSize - 1) / sectorSize * sectorSize;
  if (::ftruncate(fd.Get(), static_cast<off_t>(padded)) != 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd.Get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
  device_.fd = std::move(fd);
  device_.sectorSize = sectorSize;
  device_.totalSectors = padded / sectorSize;
}

std::string MemoryDevice::Path() const { return "/proc/self/fd/" + std::to_string(device_.fd.Get()); }

}  // namespace tallow::test
