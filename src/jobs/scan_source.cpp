/*
 * Turns a path into a ScanSource and splits a partitioned source into its volumes and gaps.
 * ResolveSource stats the path, takes a regular file as an image and a listed block device as a
 * disk range, opens it and reads the first kProbeBytes, so each failure yields one line of text.
 * Stretches reads the partition table through a sector reader over the open device and makes one
 * ScanSource per partition and gap, each a copy of the whole source with its own range and
 * consecutive tag. SplitSource and ListImagePartitions both build on Stretches; the latter
 * reshapes the stretches into disk-list records. Image size checks, their messages and engine
 * creation complete the path from a name to a running engine.
 */
#include "jobs/scan_source.h"

#include <sys/stat.h>

#include <filesystem>

#include "disk/boot_sector.h"
#include "disk/disk_enumerator.h"
#include "disk/drive_numbers.h"
#include "disk/partition_table.h"
#include "disk/sector_device.h"
#include "jobs/destination_guard.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/privileges.h"
#include "signature/engine_factory.h"

namespace tallow {

namespace {

namespace fs = std::filesystem;

// The name the disk list uses. A FAT32 boot sector leaves the 16-bit FAT size (bytes 22-23) zero.
std::string FileSystemName(std::span<const uint8_t> probe) {
  switch (ClassifyVolume(probe)) {
    case FileSystemKind::kNtfs: return "NTFS";
    // A nonzero 16-bit FAT size marks FAT12/16; zero marks FAT32.
    case FileSystemKind::kFat: return probe[22] == 0 && probe[23] == 0 ? "FAT32" : "FAT";
    case FileSystemKind::kExt: return "ext";
    case FileSystemKind::kExfat: return "exFAT";
    // Kinds without a name give "", the value fileSystem has when unknown.
    default: return "";
  }
}

// The stretches of a whole source: partitions and gaps in the order they lie.
std::vector<ScanSource> Stretches(const ScanSource& whole, const SectorDevice& device, bool withGaps) {
  std::vector<ScanSource> out;
  // Only a whole, untabled source with a known sector size is split; a source that is already a
  // partition gets an empty list.
  if (whole.firstSector != 0 || whole.inTable || device.sectorSize == 0) return out;
  const uint32_t ss = device.sectorSize;
  // The reader succeeds only when it gets one whole sector at lba × ss; a short read or a buffer
  // of another size answers false.
  TableSectorReader read = [&](uint64_t lba, std::span<uint8_t> buf) {
    size_t got = 0;
    return buf.size() == ss && ReadAt(device.fd.Get(), lba * ss, buf.size(), buf.data(), &got) == 0 &&
           got == buf.size();
  };
  PartitionTable table = ReadPartitionTable(read, device.totalSectors, ss);
  // No table means the source is one volume, and the list stays empty.
  if (table.kind == PartitionTableKind::kNone) return out;
  // An image gets a drive number of its own, because each stretch is opened by disk number and
  // first sector, not by path.
  const int32_t disk = whole.isImage ? DriveNumbers::Instance().NumberOfImage(whole.path) : whole.diskNumber;
  uint16_t tag = whole.volumeTag;
  auto add = [&](uint64_t first, uint64_t count, int32_t number, uint8_t type) {
    ScanSource s = whole;
    s.isImage = false;
    s.inTable = true;
    s.diskNumber = disk;
    s.firstSector = first;
    s.sectorCount = count;
    s.sectorSize = ss;
    s.sizeBytes = count * ss;
    s.partitionNumber = number;
    s.partitionType = type;
    // Tags run on from the whole source's tag across partitions and gaps alike, for example 1001
    // for a leading gap, then 1002 for the first partition.
    s.volumeTag = tag++;
    // Only partitions are probed. Gaps, and partitions whose probe fails, keep an empty
    // fileSystem.
    if (number != 0) {
      std::vector<uint8_t> probe(kProbeBytes);
      if (ReadVolumeProbe(device.fd.Get(), first * ss, probe, ss, device.totalSectors * uint64_t{device.sectorSize}) ==
          kSuccess)
        s.fileSystem = FileSystemName(probe);
    }
    out.push_back(std::move(s));
  };
  // A gap smaller than what the detection reads holds nothing to find (the first track, alignment).
  const uint64_t minGap = kProbeBytes / ss;
  uint64_t at = 0;
  for (const TablePartition& p : table.partitions) {
    // A first partition at sector 2048 on a 512-byte disk leaves a 2048-sector gap, which is
    // listed. A partition that starts at or before the previous end leaves no gap.
    if (withGaps && p.firstSector > at && p.firstSector - at >= minGap) add(at, p.firstSector - at, 0, 0);
    add(p.firstSector, p.sectorCount, p.number, p.mbrType);
    at = p.firstSector + p.sectorCount;
  }
  // Space after the last partition is listed under the same minimum size.
  if (withGaps && device.totalSectors > at && device.totalSectors - at >= minGap)
    add(at, device.totalSectors - at, 0, 0);
  return out;
}

}  // namespace

std::string ScanSource::HistoryKey() const {
  // For example, "/dev/sdb@2048" for a tabled volume at sector 2048, or the plain path otherwise.
  return inTable ? path + "@" + std::to_string(firstSector) : path;
}

std::vector<ScanSource> SplitSource(const ScanSource& whole, bool withGaps) {
  SectorDevice device;
  // A device that does not open gives the same empty list as a source without a table.
  if (OpenSourceDevice(device, whole.path) != 0) return {};
  return Stretches(whole, device, withGaps);
}

std::vector<PartitionRecord> ListImagePartitions(const std::string& imagePath, uint16_t firstTag) {
  // The defaults (an image, first sector 0, not in a table) are what Stretches needs to accept the
  // source as whole.
  ScanSource whole;
  whole.path = imagePath;
  whole.volumeTag = firstTag;
  SectorDevice device;
  if (OpenImageDevice(device, imagePath) != 0) return {};
  std::vector<PartitionRecord> records;
  for (const ScanSource& s : Stretches(whole, device, true)) {
    PartitionRecord r;
    r.volumeTag = s.volumeTag;
    r.diskNumber = s.diskNumber;
    r.partitionNumber = s.partitionNumber;
    r.firstSector = s.firstSector;
    r.length = s.sectorCount;
    r.totalBytes = s.sizeBytes;
    r.sectorSize = s.sectorSize;
    r.fileSystemName = s.fileSystem;
    r.rootPath = imagePath;
    r.deviceName = fs::path(imagePath).filename().string();
    // The record takes the image's file name as its device name.
    r.partitionType = s.partitionType;  // nonzero marks a volume, 0 a gap, as in the disk list
    records.push_back(std::move(r));
  }
  return records;
}

ImageFileFault CheckImageSize(uint64_t sizeBytes) {
  // Zero is tested first so an empty file is not reported as merely too small.
  if (sizeBytes == 0) return ImageFileFault::kEmpty;
  return sizeBytes < kProbeBytes ? ImageFileFault::kTooSmall : ImageFileFault::kNone;
}

ImageFileFault CheckImageFile(const std::string& path, uint64_t* size) {
  struct stat st {};
  // The stat failure is left for the opening to report, and *size is left untouched.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ImageFileFault::kNone;
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return CheckImageSize(static_cast<uint64_t>(st.st_size));
}

std::string ImageFileFaultText(const std::string& path, ImageFileFault fault, uint64_t size) {
  switch (fault) {
    case ImageFileFault::kEmpty:
      return "'" + path + "' is empty (0 bytes): it holds no card to scan; the copy that made it may have failed";
    case ImageFileFault::kTooSmall:
      // "1 byte" but "2 bytes".
      return "'" + path + "' is only " + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
             " long, too small to hold a file system (less than 16 KiB); it may have been cut off while it was copied";
    case ImageFileFault::kNone: break;
  }
  return {};
}

bool ResolveSource(const std::string& path, ScanSource* source, std::string* error) {
  std::error_code ec;
  std::string absolute = fs::absolute(path, ec).string();
  // If the path cannot be made absolute, it is used as given.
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
    // An image's size is judged from stat before any open, so an empty file gets its own message.
    if (ImageFileFault fault = CheckImageSize(static_cast<uint64_t>(st.st_size)); fault != ImageFileFault::kNone) {
      *error = ImageFileFaultText(path, fault, static_cast<uint64_t>(st.st_size));
      return false;
    }
    s.isImage = true;
    // Images start at kFirstImageVolumeTag, block devices at 1.
    s.volumeTag = kFirstImageVolumeTag;
  } else if (S_ISBLK(st.st_mode)) {
    auto block = ResolveBlockSource(absolute);
    // Only block devices found among the listed disks are accepted.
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
  // Both kinds are opened through the absolute path.
  if (int32_t rc = OpenSourceDevice(device, absolute); rc != 0) {
    *error = "cannot read '" + path + "': " + OpenErrorMessage(absolute, rc);
    return false;
  }
  s.sizeBytes = device.totalSectors * device.sectorSize;
  // An image's extent comes from the opened device; a block device keeps the range it resolved to.
  if (s.isImage) s.sectorCount = device.totalSectors;
  // Nothing can be recognised in less than the 16 KiB the detection reads.
  std::vector<uint8_t> probe(kProbeBytes);
  // The probe also catches a block device too small to hold a file system. It reads with 512-byte
  // sectors when the device reports a sector size of 0.
  if (s.sizeBytes < kProbeBytes ||
      ReadVolumeProbe(device.fd.Get(), 0, probe, device.sectorSize != 0 ? device.sectorSize : 512, s.sizeBytes) !=
          kSuccess) {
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
  // The message is set only when the caller passed a place for it.
  if (!engine && error)
    *error = "no file system this program reads (FAT, NTFS, ext) was found on '" + source.path + "'";
  return engine;
}

bool DestinationOnSource(const ScanSource& source, const std::string& folder) {
  return DestinationOnSource(source.path, folder);
}

}  // namespace tallow
