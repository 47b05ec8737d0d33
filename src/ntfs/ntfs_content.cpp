/*
 * Hands NTFS file content to the engine one unit per ReadUnit call, and an empty unit with
 * kSuccess ends the content. NtfsBufferContent gives all of its bytes in the first call and an
 * empty span after that. NtfsRunContent goes through its placed extents in order and keeps index_
 * and done_ between calls, so each call picks up where the one before it stopped. Each of its
 * units holds at most kMaxReadChunk bytes and never runs past the end of an extent.
 */
#include "ntfs/ntfs_content.h"

#include <algorithm>
#include <cstring>

#include "platform/error_codes.h"

namespace tallow {

int32_t NtfsBufferContent::ReadUnit(std::span<const uint8_t>* unit) {
  *unit = given_ ? std::span<const uint8_t>() : std::span<const uint8_t>(bytes_);
  given_ = true;
  return kSuccess;
}

NtfsRunContent::NtfsRunContent(const SectorDevice& device, std::vector<NtfsExtent> extents, uint64_t volumeStart,
                               uint32_t sectorSize, uint32_t clusterSectors)
    : device_(device), extents_(std::move(extents)), volumeStart_(volumeStart), sectorSize_(sectorSize),
      clusterSectors_(clusterSectors), buffer_(kMaxReadChunk), rereader_(device.fd.Get(), sectorSize) {}

int32_t NtfsRunContent::ReadUnit(std::span<const uint8_t>* unit) {
  *unit = {};
  if (sectorSize_ == 0 || sectorSize_ > kMaxReadChunk) return kErrorReadFault;
  // Sectors per unit. For example, a 65536-byte chunk over 512-byte sectors gives 128, so a run of
  // 300 sectors is handed out as 128, 128 and then 44.
  const uint64_t perUnit = kMaxReadChunk / sectorSize_;
  while (index_ < extents_.size()) {
    const NtfsExtent& e = extents_[index_];
    uint64_t runSectors = 0, runBytes = 0;
    if (__builtin_mul_overflow(e.clusters, uint64_t{clusterSectors_}, &runSectors) ||
        __builtin_mul_overflow(runSectors, uint64_t{sectorSize_}, &runBytes))
      return kErrorReadFault;
    // A finished extent, or one of zero clusters, moves on to the next one without returning. An
    // empty unit therefore only appears once every extent is used up.
    if (done_ >= runSectors) {
      ++index_;
      done_ = 0;
      continue;
    }
    uint64_t count = std::min(perUnit, runSectors - done_);
    if (e.sparse) {
      std::memset(buffer_.data(), 0, static_cast<size_t>(count * sectorSize_));
    } else {
      uint64_t first = 0;
      if (__builtin_mul_overflow(e.lcn, uint64_t{clusterSectors_}, &first) ||
          __builtin_add_overflow(first, volumeStart_, &first) || __builtin_add_overflow(first, done_, &first))
        return kErrorReadFault;
      // A sector the card cannot give is zeros in the file, which then counts as damaged.
      int32_t rc = ReadSectorsPastBad(device_, count, buffer_.data(), first, sectorSize_, rereader_, &unreadable_);
      if (rc != kSuccess) return rc;
    }
    done_ += count;
    *unit = std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(count * sectorSize_));
    return kSuccess;
  }
  return kSuccess;  // the runs ended before the recorded size: the caller reports the short file
}

}  // namespace tallow
