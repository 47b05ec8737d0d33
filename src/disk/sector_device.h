// Sector access to whole disks, partitions and image files. Sources are opened read-only, always:
// nothing the program does can write to the card it is recovering from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/unique_fd.h"

namespace tallow {

inline constexpr uint32_t kDefaultSectorSize = 512;
inline constexpr size_t kMaxReadChunk = 65536;

struct SectorDevice {
  UniqueFd fd;
  uint64_t totalSectors = 0;  // device size in its own sectors
  // Logical sector size found at open (512 for image files). Reads still name the size they use.
  uint32_t sectorSize = kDefaultSectorSize;

  bool IsOpen() const { return fd.Valid(); }
};

// Opens whole disk number N (see DriveNumbers) read-only. Total sectors come from the disk length;
// when that is unknown, from cylinders x heads x sectors per track.
int32_t OpenDiskDevice(SectorDevice& device, int driveNumber);
// Opens any block device node by path the same way (a partition, a loop device).
int32_t OpenBlockDevice(SectorDevice& device, const std::string& path);
// Opens an image file read-only; total sectors = file size / 512.
int32_t OpenImageDevice(SectorDevice& device, const std::string& path);
// Opens a path that may be either an image file or a block device node.
int32_t OpenSourceDevice(SectorDevice& device, const std::string& path);

// Reads count sectors of sectorSize bytes from firstSector. 87 when the range passes the device end
// (nothing read), 30 when a read fails or returns nothing, else 0. *sectorsRead counts whole sectors.
int32_t ReadSectors(const SectorDevice& device, uint64_t count, void* buffer, uint64_t firstSector,
                    uint32_t sectorSize, uint64_t* sectorsRead);

void CloseDevice(SectorDevice& device);

// The image-copy loops: count x sectorSize bytes from or to the current position, in pieces of at
// most 64 KiB; *sectorsDone counts whole sectors.
int32_t ReadChunked(int fd, uint64_t count, void* buffer, uint32_t sectorSize, uint64_t* sectorsDone);
int32_t WriteChunked(int fd, uint64_t count, const void* buffer, uint32_t sectorSize, uint64_t* sectorsDone);

// Reading a failing card: a piece that cannot be read whole is read again one sector at a time,
// past the page cache (O_DIRECT where the source allows it, so that one bad sector does not take the
// rest of its page with it); a sector that stays unreadable is left as zeros and reported.
class SectorRereader {
 public:
  SectorRereader(int fd, uint32_t sectorSize) : fd_(fd), sectorSize_(sectorSize) {}
  // Reads count sectors at byte offset into buffer; onBad(index in the piece) for each sector that
  // stays unreadable (zeros in buffer). Returns the number of such sectors.
  uint64_t Read(uint64_t offset, uint64_t count, uint8_t* buffer, const std::function<void(uint64_t)>& onBad);
  // Whether the sector at byte offset can be read now, asked of the device itself where it allows
  // (past the page cache, which still answers sectors read before a card was taken out).
  bool SectorReadable(uint64_t offset);

 private:
  bool ReadOne(uint64_t offset, uint8_t* out);
  int fd_;
  uint32_t sectorSize_;
  UniqueFd direct_;
  bool triedDirect_ = false;
  std::unique_ptr<uint8_t, void (*)(void*)> aligned_{nullptr, nullptr};
};

// ReadSectors for a file on a failing card: a range that cannot be read whole is read again one
// sector at a time through rereader (made on device's handle); a sector that stays unreadable is
// zeros in buffer and counted in *unreadable. Fails only where ReadSectors refuses the range (87,
// checked the same way) or the device is closed; otherwise all count sectors are in buffer.
int32_t ReadSectorsPastBad(const SectorDevice& device, uint64_t count, void* buffer, uint64_t firstSector,
                           uint32_t sectorSize, SectorRereader& rereader, uint64_t* unreadable);

// The start of a volume as detection reads it: bytes.size() bytes at byte offset of a source of
// sourceBytes. On a failing card a piece that cannot be read whole is read again a sector at a time
// and what stays unreadable is zeros, so one bad sector in the reserved area does not hide the file
// system. 87 when the range passes the source's end, 30 when none of its sectors can be read.
int32_t ReadVolumeProbe(int fd, uint64_t offset, std::span<uint8_t> bytes, uint32_t sectorSize, uint64_t sourceBytes);

// Length in bytes of disk number N.
int32_t GetDiskLength(int driveNumber, uint64_t* length);
// Logical sector size of an open block device; 512 for anything else.
uint32_t QuerySectorSize(int fd);
// Free bytes of the file system mounted at a path (statvfs).
int32_t GetVolumeFreeBytes(const std::string& mountPoint, uint64_t* freeBytes);

}  // namespace tallow
