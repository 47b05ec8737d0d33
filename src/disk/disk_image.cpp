/*
 * Copies a sector range of a disk, partition node or image file into a raw image file. The two
 * public entry points fill in the job's range and user pointer, and CopyOpened opens a
 * SectorDevice through the given callable. CopyFrom then moves the device's descriptor into the
 * job, runs CopyOpenSource, and closes both descriptors whatever the result. CopyOpenSource checks
 * the range and that the image would not land on the source, creates the image, and then loops: it
 * reads kImageCopyChunk pieces through a SectorRereader, writes each piece, and reports progress
 * after each one.
 */
#include "disk/disk_image.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "disk/drive_numbers.h"
#include "disk/sector_device.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/file_time.h"

namespace tallow {

namespace {

// The whole disk that holds block device dev (dev itself when it is a whole disk).
dev_t WholeDiskOf(dev_t dev) {
  // This is the sysfs entry for dev. A partition's directory holds a "partition" file and sits
  // inside its disk's directory, whose "dev" file holds the disk's "major:minor".
  std::string base = SysfsRoot() + "/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::ifstream partition(base + "/partition");
  // With no partition file, dev is taken as a whole disk and stands for itself.
  if (!partition) return dev;
  std::ifstream parentDev(base + "/../dev");
  unsigned maj = 0, min = 0;
  char colon = 0;
  if (parentDev >> maj >> colon >> min && colon == ':') return makedev(maj, min);
  return dev;
}

// True when writing imagePath would change the source: the same file, the same device node, or a
// file system that lives on the source's disk.
bool ImageWouldLandOnSource(const struct stat& source, const std::string& imagePath) {
  struct stat target {};
  if (::stat(imagePath.c_str(), &target) == 0) {
    if (S_ISBLK(target.st_mode)) return true;  // an image is a file, never a device node
    // For a file source, the same inode on the same device is the same file, whatever path names
    // it.
    if (!S_ISBLK(source.st_mode) && target.st_dev == source.st_dev && target.st_ino == source.st_ino) return true;
  }
  // A file source gets no disk check; only the identity test above applies to it.
  if (!S_ISBLK(source.st_mode)) return false;
  struct stat folder {};
  // The folder that would hold the image decides where it lands, since the image itself may not
  // exist yet. A folder that cannot be stat'ed raises no objection.
  if (::stat(ParentPath(imagePath).empty() ? "." : ParentPath(imagePath).c_str(), &folder) != 0) return false;
  // The folder's st_dev is its file system's device, and the source's st_rdev is the device the
  // node names. Comparing their whole disks also catches a partition of the same disk, e.g. an
  // image on sdb2 while copying sdb.
  return WholeDiskOf(folder.st_dev) == WholeDiskOf(source.st_rdev);
}

int32_t CopyOpenSource(ImageCopyJob& job, const struct stat& sourceStat, uint64_t sourceSectors,
                       const std::string& imagePath) {
  if (job.firstSector > sourceSectors) return kErrorInvalidParameter;
  // The subtraction cannot wrap, since the check above keeps firstSector at most sourceSectors.
  if (job.sectorCount == 0) job.sectorCount = sourceSectors - job.firstSector;
  // Written as a subtraction so that firstSector + sectorCount cannot overflow.
  if (job.sectorCount > sourceSectors - job.firstSector) return kErrorInvalidParameter;
  // This is checked before the image is opened, so a refused copy never truncates the target.
  if (ImageWouldLandOnSource(sourceStat, imagePath)) return kErrorInvalidParameter;
  const uint64_t offset = job.firstSector * job.sectorSize;
  // An existing file is replaced whole: an old longer image must not keep its tail behind the copy.
  job.image = OpenForWriting(imagePath, CreateMode::kCreateAlways);
  if (!job.image) return LastError();
  // Set only after the create succeeds, so every return above leaves an existing file untouched
  // and imageCreated false.
  job.imageCreated = true;

  std::vector<uint8_t> buffer(kImageCopyChunk);
  const uint64_t totalBytes = job.sectorCount * job.sectorSize;
  // For example, 65536 / 512 = 128 sectors per piece, or 16 with 4096-byte sectors.
  const uint64_t chunkSectors = kImageCopyChunk / job.sectorSize;
  const uint64_t t0 = GetTickCount64();
  uint64_t lastEstimate = t0;
  // Stays -1 until kEstimateIntervalMs has passed since the start.
  int32_t secondsLeft = -1;
  uint64_t copied = 0;
  job.badSectors = 0;
  job.badRanges.clear();
  SectorRereader rereader(job.source.Get(), job.sectorSize);
  while (copied < totalBytes) {
    // The last piece is shorter: with 300 sectors left and 128 per piece, the pieces are 128, 128
    // and 44.
    const uint64_t sectors = std::min<uint64_t>(chunkSectors, (totalBytes - copied) / job.sectorSize);
    job.badSectors += rereader.Read(offset + copied, sectors, buffer.data(), [&](uint64_t i) {
      // i counts within the piece; adding copied / sectorSize makes it a sector counted from the
      // copy's first sector.
      const uint64_t bad = copied / job.sectorSize + i;
      // A bad sector right after the last run extends that run, so (10,2) followed by sector 12
      // becomes (10,3).
      if (!job.badRanges.empty() && job.badRanges.back().first + job.badRanges.back().second == bad)
        ++job.badRanges.back().second;
      else
        job.badRanges.emplace_back(bad, 1);
    });
    // The piece is written whole, bad sectors included, so every sector keeps its offset in the
    // image.
    if (int32_t rc = WriteChunked(job.image.Get(), sectors, buffer.data(), job.sectorSize, nullptr); rc != 0) return rc;
    copied += sectors * job.sectorSize;
    uint64_t now = GetTickCount64();
    if (now - lastEstimate >= kEstimateIntervalMs) {
      // The rate is bytes per second since the start, with elapsed seconds floored at 1. For
      // example, 600 MB after 10 s gives 60 MB/s, and with 300 MB left that is 5 seconds.
      uint64_t rate = copied / ((now - t0) / 1000 == 0 ? 1 : (now - t0) / 1000);
      // A rate below one byte per second is raised to 1 so the division below stays defined.
      if (rate == 0) rate = 1;
      uint64_t left = (totalBytes - copied) / rate;
      // Clamped to fit the callback's int32_t.
      secondsLeft = left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
      lastEstimate = now;
    }
    if (job.progress) {
      // totalBytes is nonzero inside the loop, so this division is defined.
      auto percent = static_cast<int32_t>(copied * 100 / totalBytes);
      // A nonzero answer ends the copy at once; the partial image stays, and CopyFrom closes the
      // descriptors.
      if (int32_t answer = job.progress(job.user, percent, copied / job.sectorSize, job.sectorCount, secondsLeft);
          answer != 0)
        return answer;
    }
  }
  // A card that gives nothing at all is no copy.
  if (totalBytes != 0 && job.badSectors == job.sectorCount) return kErrorReadFault;
  // An empty range skips the loop, so completion is reported once here.
  if (totalBytes == 0 && job.progress) {
    if (int32_t answer = job.progress(job.user, 100, 0, 0, -1); answer != 0) return answer;
  }
  return kSuccess;
}

int32_t CopyFrom(ImageCopyJob& job, SectorDevice& device, const std::string& imagePath) {
  struct stat sourceStat {};
  if (::fstat(device.fd.Get(), &sourceStat) != 0) return SetLastErrorFromErrno();
  // A device that reports no sector size falls back to kDefaultSectorSize.
  job.sectorSize = device.sectorSize != 0 ? device.sectorSize : kDefaultSectorSize;
  job.source = std::move(device.fd);
  int32_t rc = CopyOpenSource(job, sourceStat, device.totalSectors, imagePath);
  // Both descriptors are closed on every result, so the job holds none after the call.
  job.source.Reset();
  job.image.Reset();
  return rc;
}

// Opens the source through open (a disk by number or a path) and copies the job's range of it.
template <typename Open>
int32_t CopyOpened(ImageCopyJob& job, uint64_t firstSector, uint64_t sectorCount, const std::string& imagePath,
                   void* user, Open&& open) {
  job.firstSector = firstSector;
  job.sectorCount = sectorCount;
  job.user = user;
  // Cleared before the open, so a failed open reports that no file was created.
  job.imageCreated = false;
  job.sectorSize = kDefaultSectorSize;
  SectorDevice device;
  if (int32_t rc = open(device); rc != 0) return rc;
  return CopyFrom(job, device, imagePath);
}

}  // namespace

int32_t CopyDiskToImage(ImageCopyJob& job, int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                        const std::string& imagePath, void* user) {
  return CopyOpened(job, firstSector, sectorCount, imagePath, user,
                    [&](SectorDevice& device) { return OpenDiskDevice(device, driveNumber); });
}

int32_t CopySourceToImage(ImageCopyJob& job, const std::string& sourcePath, uint64_t firstSector,
                          uint64_t sectorCount, const std::string& imagePath, void* user) {
  return CopyOpened(job, firstSector, sectorCount, imagePath, user,
                    [&](SectorDevice& device) { return OpenSourceDevice(device, sourcePath); });
}

}  // namespace tallow
