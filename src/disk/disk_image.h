// Disk image creation: a raw copy of a whole disk, or of one volume, sector by sector into a file
// (no header, no trailer). The source is only read; the image is written sequentially in 64 KiB
// pieces. Progress reports give an estimate of the time left from the fifth second on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace tallow {

// Progress of a copy: user pointer; percent copied (0..100); sectors copied and in all; estimated
// seconds left, -1 while there is no estimate. A nonzero answer stops the copy and becomes its result.
using ImageProgressProc = int32_t (*)(void* user, int32_t percent, uint64_t sectorsDone, uint64_t sectorsTotal,
                                      int32_t secondsLeft);

inline constexpr size_t kImageCopyChunk = 65536;
// How often the time estimate is recomputed.
inline constexpr uint64_t kEstimateIntervalMs = 5000;

// The working state of one copy.
struct ImageCopyJob {
  uint32_t sectorSize = 512;   // the source's logical sector size once it is open
  uint64_t firstSector = 0;    // where the copy starts on the source, in its sectors
  uint64_t sectorCount = 0;    // 0 on entry: everything from firstSector to the end
  UniqueFd source;
  UniqueFd image;
  ImageProgressProc progress = nullptr;
  void* user = nullptr;
  // Sectors that stayed unreadable (zeros in the image): their count and the runs they form, first
  // sector (the source's, counted from the copy's first sector) and length, in order.
  uint64_t badSectors = 0;
  std::vector<std::pair<uint64_t, uint64_t>> badRanges;
  // The copy created (or emptied) the image file: whatever it holds now was written by this copy. A
  // copy that failed before (the source would not open, the range was wrong) left the file alone.
  bool imageCreated = false;
};

// Copies sectorCount sectors (0: the whole disk from firstSector on) of disk number driveNumber to
// imagePath. A piece that cannot be read is read again sector by sector; a sector that stays
// unreadable is written as zeros and noted in job.badRanges, and the copy goes on to the end.
// Returns 0 (also with bad sectors: check job.badSectors), the nonzero answer of the progress
// callback (-9527 after a cancel), or an error code: the source's open error, 87 for a range outside
// the source or an image that would be written onto the source itself, the image's create error, 30
// when not one sector of the source could be read, the write error.
// An existing image file is replaced: a longer old file is cut to the new length. A stopped or
// failed copy leaves the sectors copied so far; job.imageCreated tells whether the file is the copy's
// own, so that the caller may remove it or keep it as a partial copy.
int32_t CopyDiskToImage(ImageCopyJob& job, int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                        const std::string& imagePath, void* user);
// The same from any source path: a block device node (disk or partition) or an image file.
int32_t CopySourceToImage(ImageCopyJob& job, const std::string& sourcePath, uint64_t firstSector,
                          uint64_t sectorCount, const std::string& imagePath, void* user);

}  // namespace tallow
