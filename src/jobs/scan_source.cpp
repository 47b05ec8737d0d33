#include "jobs/scan_source.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "disk/boot_sector.h"
#include "disk/disk_enumerator.h"
#include "disk/drive_numbers.h"
#include "disk/sector_device.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/privileges.h"
#include "signature/engine_factory.h"

namespace tallow {

namespace {

namespace fs = std::filesystem;

// The whole disk of a block device number, through sysfs.
dev_t DiskOf(dev_t dev) {
  std::string base = SysfsRoot() + "/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::error_code ec;
  if (!fs::exists(base + "/partition", ec)) return dev;
  std::ifstream parent(base + "/../dev");
  unsigned maj = 0, min = 0;
  char colon = 0;
  if (parent >> maj >> colon >> min && colon == ':') return makedev(maj, min);
  return dev;
}

}  // namespace

bool ResolveSource(const std::string& path, ScanSource* source, std::string* error) {
  std::error_code ec;
  std::string absolute = fs::absolute(path, ec).string();
  if (ec) absolute = path;
  struct stat st {};
  if (::stat(absolute.c_str(), &st) != 0) {
    *error = "cannot open '" + path + "': " + OpenErrorMessage(absolute, SetLastErrorFromErrno());
    return false;
  }
  ScanSource s;
  s.path = absolute;
  SectorDevice device;
  if (S_ISREG(st.st_mode)) {
    s.isImage = true;
    s.volumeTag = kFirstImageVolumeTag;
  } else if (S_ISBLK(st.st_mode)) {
    auto block = ResolveBlockSource(absolute);
    if (!block) {
      *error = "'" + path + "' is a block device this machine does not list as a disk";
      return false;
    }
    s.isImage = false;
    s.diskNumber = block->diskNumber;
    s.firstSector = block->firstSector;
    s.sectorCount = block->sectorCount;
    s.sectorSize = block->sectorSize;
    s.volumeTag = 1;
  } else {
    *error = "'" + path + "' is not a disk, a partition or an image file";
    return false;
  }
  if (int32_t rc = OpenSourceDevice(device, absolute); rc != 0) {
    *error = "cannot read '" + path + "': " + OpenErrorMessage(absolute, rc);
    return false;
  }
  s.sizeBytes = device.totalSectors * device.sectorSize;
  if (s.isImage) s.sectorCount = device.totalSectors;
  // Nothing can be recognised in less than the 16 KiB the detection reads.
  std::vector<uint8_t> probe(kProbeBytes);
  size_t got = 0;
  if (s.sizeBytes < kProbeBytes || ReadAt(device.fd.Get(), 0, probe.size(), probe.data(), &got) != 0 ||
      got != probe.size()) {
    *error = s.sizeBytes < kProbeBytes ? "'" + path + "' is too small to hold a file system (less than 16 KiB)"
                                       : "cannot read the start of '" + path + "'";
    return false;
  }
  *source = s;
  return true;
}

std::unique_ptr<IFileRecoveryParse> CreateEngineFor(const ScanSource& source, bool deep, std::string* error) {
  std::unique_ptr<IFileRecoveryParse> engine =
      source.isImage ? CreateImageEngine(source.path, source.volumeTag, deep)
                     : CreateDiskEngine(source.diskNumber, source.firstSector, source.sectorCount, source.volumeTag,
                                        deep);
  if (!engine && error)
    *error = "no file system this program reads (FAT, NTFS, ext) was found on '" + source.path + "'";
  return engine;
}

bool DestinationOnSource(const ScanSource& source, const std::string& folder) {
  struct stat target {};
  if (::stat(folder.c_str(), &target) != 0) {
    // Not there yet: judge by the nearest folder that exists.
    fs::path p = fs::absolute(folder);
    while (p.has_parent_path() && p != p.parent_path() && ::stat(p.c_str(), &target) != 0) p = p.parent_path();
  }
  struct stat st {};
  if (::stat(source.path.c_str(), &st) != 0) return false;
  if (S_ISBLK(st.st_mode)) return DiskOf(target.st_dev) == DiskOf(st.st_rdev);
  return false;
}

}  // namespace tallow
