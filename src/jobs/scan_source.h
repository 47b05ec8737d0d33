// What a scan reads: an image file, a whole disk or one volume of a disk, named by a path. Resolving
// a path says clearly why it cannot be scanned (missing, unreadable, too small, not a disk).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk_enumerator.h"

#include "engine/recovery_engine.h"

namespace tallow {

// The first image gets this tag, as in the wizard (a counter from 1000, increased before each use).
inline constexpr uint16_t kFirstImageVolumeTag = 1001;

struct ScanSource {
  std::string path;           // as given, made absolute
  bool isImage = true;
  int32_t diskNumber = -1;    // block devices: the whole disk's drive number
  uint64_t firstSector = 0;   // in the disk's sectors
  uint64_t sectorCount = 0;
  uint32_t sectorSize = 512;
  uint64_t sizeBytes = 0;
  uint16_t volumeTag = kFirstImageVolumeTag;
  // A volume or gap inside a partitioned image or whole disk (partitionNumber 0 for a gap). Such a
  // source is opened by disk number and first sector; for an image the number is the image's own
  // (DriveNumbers::NumberOfImage).
  bool inTable = false;
  int32_t partitionNumber = 0;
  uint8_t partitionType = 0;  // MBR type byte, 0xEE for GPT, 0 for a gap
  std::string fileSystem;  // as in the disk list; empty when unknown

  // The key under which the last scan of this source is remembered: the path, and for a volume of a
  // table its first sector.
  std::string HistoryKey() const;
};

// What makes an image file unfit to be listed or scanned, judged by its size alone: an empty file (a
// copy that never started) or one shorter than the 16 KiB the detection reads (cut off, or no card
// image at all; nothing can be recognised in it).
enum class ImageFileFault { kNone, kEmpty, kTooSmall };
ImageFileFault CheckImageSize(uint64_t sizeBytes);
// The same for a file by path (*size set when given); kNone when it is not a regular file or cannot be
// looked at, which the opening then reports.
ImageFileFault CheckImageFile(const std::string& path, uint64_t* size = nullptr);
// One line for the command line: "'card.img' is empty (0 bytes) ...".
std::string ImageFileFaultText(const std::string& path, ImageFileFault fault, uint64_t size);

// Resolves a path to a source. On failure returns false with one line in *error.
bool ResolveSource(const std::string& path, ScanSource* source, std::string* error);

// The volumes (and, withGaps, the stretches between and after them) of a whole image or whole disk
// that holds an MBR or GPT table, by first sector; empty when it holds none (the source is one volume)
// or the source is itself a partition.
std::vector<ScanSource> SplitSource(const ScanSource& whole, bool withGaps);

// The partitions and gaps of an image file as the disk list shows those of a disk (positions in 512
// byte sectors of the image, tags from firstTag up); empty when the image holds no partition table.
std::vector<PartitionRecord> ListImagePartitions(const std::string& imagePath, uint16_t firstTag);

// The engine for a source from the engine factory (deep: the combined scan). Null with *error set
// when no engine reads it.
std::unique_ptr<IFileRecoveryParse> CreateEngineFor(const ScanSource& source, bool deep, std::string* error);

// True when folder lies on the source, whatever path leads there (jobs/destination_guard.h); writing
// there could overwrite what is being recovered.
bool DestinationOnSource(const ScanSource& source, const std::string& folder);

}  // namespace tallow
