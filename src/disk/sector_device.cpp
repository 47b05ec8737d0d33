/*
 * Opens recovery sources read-only as a SectorDevice whose size and sector size come from
 * block-device ioctls or from the file length, and reads sectors from it with every range checked
 * against that size. Reads that must get past a failing card go through SectorRereader. It retries
 * a piece sector by sector, first through a second O_DIRECT handle that it opens on first use and
 * then through the cached handle, and zero-fills whatever stays unreadable. ReadSectorsPastBad and
 * ReadVolumeProbe build on it, and the remaining functions report disk length, sector size and
 * free space.
 */
#include "disk/sector_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "disk/drive_numbers.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"

namespace tallow {

// CloseDevice first resets totalSectors to 0 and the size to 512, so a failed open leaves no stale
// geometry and the fallback below can test for zero.
int32_t OpenBlockDevice(SectorDevice& device, const std::string& path) {
  CloseDevice(device);
  device.fd = OpenReadOnly(path);
  if (!device.fd) return LastError();
  int fd = device.fd.Get();
  int logical = 0;
  if (::ioctl(fd, BLKSSZGET, &logical) != 0 || logical <= 0) {
    // The geometry is unknown; the handle stays open and the caller closes it.
    return SetLastErrorFromErrno();
  }
  device.sectorSize = static_cast<uint32_t>(logical);
  uint64_t length = 0;
  // BLKGETSIZE64 gives bytes: 31,914,983,424 bytes in 512-byte sectors is 62,333,952 sectors. A
  // failed call leaves totalSectors at 0.
  if (::ioctl(fd, BLKGETSIZE64, &length) == 0) device.totalSectors = length / device.sectorSize;
  // The geometry product is used only when the byte length is unknown or shorter than one sector.
  if (device.totalSectors == 0) {
    hd_geometry geo{};
    if (::ioctl(fd, HDIO_GETGEO, &geo) == 0) {
      // HDIO_GETGEO's cylinder field is 16 bits; it is what the fallback has.
      device.totalSectors = uint64_t{geo.cylinders} * geo.heads * geo.sectors;
    }
  }
  return kSuccess;
}

int32_t OpenDiskDevice(SectorDevice& device, int driveNumber) {
  std::string path = DriveNumbers::Instance().DevicePath(driveNumber);
  // An empty path means the number maps to nothing; the device is still closed so it does not keep
  // a previous source.
  if (path.empty()) {
    CloseDevice(device);
    SetLastError(kErrorFileNotFound);
    return kErrorFileNotFound;
  }
  // An image number names a file.
  return OpenSourceDevice(device, path);
}

int32_t OpenImageDevice(SectorDevice& device, const std::string& path) {
  CloseDevice(device);
  device.fd = OpenReadOnly(path);
  if (!device.fd) return LastError();
  uint64_t size = 0;
  // A size that cannot be read returns its code with the handle still open.
  if (int32_t rc = GetDescriptorSize(device.fd.Get(), &size); rc != 0) return rc;
  device.sectorSize = kDefaultSectorSize;
  // A trailing partial sector is not counted: a 1000-byte file has 1 sector.
  device.totalSectors = size / kDefaultSectorSize;
  return kSuccess;
}

int32_t OpenSourceDevice(SectorDevice& device, const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a device node opens as a block device.
  if (::stat(path.c_str(), &st) != 0) {
    CloseDevice(device);
    return SetLastErrorFromErrno();
  }
  return S_ISBLK(st.st_mode) ? OpenBlockDevice(device, path) : OpenImageDevice(device, path);
}

namespace {

// The byte offset and length of a read of count sectors from firstSector: 87 when the range passes
// the device's end or overflows, 6 when the device is closed (each also set as the last error).
int32_t CheckReadRange(const SectorDevice& device, uint64_t count, uint64_t firstSector, uint32_t sectorSize,
                       uint64_t* offset, uint64_t* bytes) {
  uint64_t end = 0;
  // firstSector 100 with count 8 on a 104-sector device ends at 108 and is refused. Offset and
  // length are computed only under overflow checks, and a length over SIZE_MAX never reaches a
  // read. The range is checked before the handle, so a bad range reports 87 even on a closed
  // device.
  if (sectorSize == 0 || __builtin_add_overflow(firstSector, count, &end) || end > device.totalSectors ||
      __builtin_mul_overflow(count, uint64_t{sectorSize}, bytes) ||
      __builtin_mul_overflow(firstSector, uint64_t{sectorSize}, offset) || *bytes > SIZE_MAX) {
    SetLastError(kErrorInvalidParameter);
    return kErrorInvalidParameter;
  }
  if (!device.IsOpen()) {
    SetLastError(kErrorInvalidHandle);
    return kErrorInvalidHandle;
  }
  return kSuccess;
}

}  // namespace

int32_t ReadSectors(const SectorDevice& device, uint64_t count, void* buffer, uint64_t firstSector,
                    uint32_t sectorSize, uint64_t* sectorsRead) {
  // Zeroed first so that every refusal reports no sectors read.
  if (sectorsRead) *sectorsRead = 0;
  uint64_t bytes = 0, offset = 0;
  if (int32_t rc = CheckReadRange(device, count, firstSector, sectorSize, &offset, &bytes); rc != kSuccess) return rc;
  size_t done = 0;
  int32_t rc = ReadAt(device.fd.Get(), offset, static_cast<size_t>(bytes), buffer, &done);
  // A short read counts only whole sectors; a trailing partial sector is dropped from the count.
  if (sectorsRead && sectorSize) *sectorsRead = done / sectorSize;
  return rc;
}

void CloseDevice(SectorDevice& device) {
  device.fd.Reset();
  device.totalSectors = 0;
  device.sectorSize = kDefaultSectorSize;
}

int32_t ReadChunked(int fd, uint64_t count, void* buffer, uint32_t sectorSize, uint64_t* sectorsDone) {
  size_t done = 0;
  int32_t rc = ReadWhole(fd, static_cast<size_t>(count * sectorSize), buffer, &done);
  // A sectorSize of 0 reports 0 sectors rather than dividing by zero.
  if (sectorsDone) *sectorsDone = sectorSize ? done / sectorSize : 0;
  return rc;
}

int32_t WriteChunked(int fd, uint64_t count, const void* buffer, uint32_t sectorSize, uint64_t* sectorsDone) {
  size_t done = 0;
  int32_t rc = WriteWhole(fd, buffer, static_cast<size_t>(count * sectorSize), &done);
  if (sectorsDone) *sectorsDone = sectorSize ? done / sectorSize : 0;
  return rc;
}

uint64_t SectorRereader::Read(uint64_t offset, uint64_t count, uint8_t* buffer,
                              const std::function<void(uint64_t)>& onBad) {
  size_t got = 0;
  const size_t bytes = static_cast<size_t>(count * sectorSize_);
  // The fast path reads the whole piece at once; sectors are read singly only when this read fails
  // or comes back short.
  if (ReadAt(fd_, offset, bytes, buffer, &got) == kSuccess && got == bytes) return 0;
  uint64_t bad = 0;
  // Sectors before got / sectorSize_ came whole from the first read and are kept. For 8 sectors of
  // 512 bytes with 1300 bytes read, retries start at index 2.
  for (uint64_t i = got / sectorSize_; i < count; ++i) {
    uint8_t* sector = buffer + i * sectorSize_;
    if (ReadOne(offset + i * sectorSize_, sector)) continue;
    std::memset(sector, 0, sectorSize_);
    ++bad;
    if (onBad) onBad(i);
  }
  return bad;
}

bool SectorRereader::SectorReadable(uint64_t offset) {
  std::vector<uint8_t> sector(sectorSize_);
  return ReadOne(offset, sector.data());
}

bool SectorRereader::ReadOne(uint64_t offset, uint8_t* out) {
  if (!triedDirect_) {
    // The direct handle is tried once per rereader. Reopening through /proc/self/fd gives a
    // separate open file description, so O_DIRECT does not change fd_.
    triedDirect_ = true;
    // A second handle on the same source, read-only like the first.
    direct_ = UniqueFd(::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    void* memory = nullptr;
    // O_DIRECT needs an aligned buffer: 4096 bytes at 4096 alignment, or one sector when sectors
    // are larger. Without the buffer the direct handle is dropped and every read uses fd_.
    if (direct_ && ::posix_memalign(&memory, 4096, std::max<uint32_t>(sectorSize_, 4096)) == 0)
      aligned_ = std::unique_ptr<uint8_t, void (*)(void*)>(static_cast<uint8_t*>(memory), std::free);
    else
      direct_.Reset();
  }
  size_t got = 0;
  // A direct read needs a sector-aligned offset; any other offset goes to the cached handle.
  if (direct_ && offset % sectorSize_ == 0) {
    // A short read or any error other than EINVAL counts as unreadable without a fallback, because
    // the cached handle could still answer from pages read earlier.
    ssize_t n = ::pread(direct_.Get(), aligned_.get(), sectorSize_, static_cast<off_t>(offset));
    if (n == static_cast<ssize_t>(sectorSize_)) {
      std::memcpy(out, aligned_.get(), sectorSize_);
      return true;
    }
    // EINVAL: the source does not take direct reads of this size; the cached handle decides.
    if (n >= 0 || errno != EINVAL) return false;
  }
  return ReadAt(fd_, offset, sectorSize_, out, &got) == kSuccess && got == sectorSize_;
}

int32_t ReadVolumeProbe(int fd, uint64_t offset, std::span<uint8_t> bytes, uint32_t sectorSize, uint64_t sourceBytes) {
  uint64_t end = 0;
  // A range that passes the source's end is refused before anything is read.
  if (__builtin_add_overflow(offset, uint64_t{bytes.size()}, &end) || end > sourceBytes) return kErrorInvalidParameter;
  size_t got = 0;
  if (ReadAt(fd, offset, bytes.size(), bytes.data(), &got) == kSuccess && got == bytes.size()) return kSuccess;
  // Rereading sector by sector needs the piece and its offset in whole sectors; otherwise a failed
  // read is a read fault.
  if (sectorSize == 0 || bytes.size() % sectorSize != 0 || offset % sectorSize != 0) return kErrorReadFault;
  const uint64_t count = bytes.size() / sectorSize;
  SectorRereader rereader(fd, sectorSize);
  // Succeeds while at least one sector came back: with 4 sectors of which 3 stay unreadable the
  // probe still succeeds, and only 4 of 4 fails.
  return rereader.Read(offset, count, bytes.data(), nullptr) < count ? kSuccess : kErrorReadFault;
}

int32_t ReadSectorsPastBad(const SectorDevice& device, uint64_t count, void* buffer, uint64_t firstSector,
                           uint32_t sectorSize, SectorRereader& rereader, uint64_t* unreadable) {
  // The range is checked as ReadSectors checks it: in sectors of the size the caller reads.
  uint64_t bytes = 0, offset = 0;
  if (int32_t rc = CheckReadRange(device, count, firstSector, sectorSize, &offset, &bytes); rc != kSuccess) return rc;
  // Read errors never fail this call: every sector ends up in the buffer, as data or as zeros.
  uint64_t bad = rereader.Read(offset, count, static_cast<uint8_t*>(buffer), nullptr);
  // *unreadable is added to, not set, so it keeps a total across calls.
  if (unreadable) *unreadable += bad;
  return kSuccess;
}

int32_t GetDiskLength(int driveNumber, uint64_t* length) {
  std::string path = DriveNumbers::Instance().DevicePath(driveNumber);
  if (path.empty()) return kErrorFileNotFound;
  UniqueFd fd = OpenReadOnly(path);
  if (!fd) return LastError();
  struct stat st {};
  // An image file's length is its file size; BLKGETSIZE64 is asked only of other nodes.
  if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode)) return GetDescriptorSize(fd.Get(), length);
  if (::ioctl(fd.Get(), BLKGETSIZE64, length) != 0) return SetLastErrorFromErrno();
  return kSuccess;
}

uint32_t QuerySectorSize(int fd) {
  int logical = 0;
  // Regular files reject this ioctl and get 512.
  return ::ioctl(fd, BLKSSZGET, &logical) == 0 && logical > 0 ? static_cast<uint32_t>(logical) : kDefaultSectorSize;
}

int32_t GetVolumeFreeBytes(const std::string& mountPoint, uint64_t* freeBytes) {
  struct statvfs vfs {};
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
  if (::statvfs(mountPoint.c_str(), &vfs) != 0) return SetLastErrorFromErrno();
  *freeBytes = uint64_t{vfs.f_bavail} * vfs.f_frsize;
  return kSuccess;
}

}  // namespace tallow
