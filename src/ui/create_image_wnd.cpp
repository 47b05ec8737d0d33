/*
 * Runs a disk-to-image copy inside a progress window, then lets the caller deal with the file it
 * wrote. Work copies either the first partition record or the whole drive and passes this window
 * along. OnImageProgress treats its user pointer as that window and queues stage, percent, time
 * and sector texts to it. Work then stores the job's results and closes the window with a done,
 * cancelled or failed code. Once it has closed, PartialBytes, KeepPartialImage and
 * DiscardPartialImage act on the file only when the copy created one and did not end with result
 * 0.
 */
#include "ui/create_image_wnd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "disk/disk_image.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"

namespace tallow {

ProgressClassState& CCreateImageProcessWnd::ClassState() {
  // One function-local static, shared by every window of this class.
  static ProgressClassState state;
  return state;
}

CCreateImageProcessWnd::CCreateImageProcessWnd()
    : CProgressWnd(ClassState(), "CreateImageProcessWnd", "CreateImageWnd", "MSG0306") {}

void CCreateImageProcessWnd::Work() {
  QueueText("stage", Msg("MSG0302") + " " + QString::fromStdString(imagePath_));
  ImageCopyJob job;
  job.progress = OnImageProgress;
  // When a partition is set it wins over the drive number, and only its first record is copied.
  if (!partitions_.empty()) {
    const PartitionRecord& partition = partitions_.front();
    result_ = CopyDiskToImage(job, partition.diskNumber, partition.firstSector, partition.length, imagePath_, this);
  } else if (driveNumber_ >= 0) {
    result_ = CopyDiskToImage(job, driveNumber_, 0, 0, imagePath_, this);
  } else {
    result_ = kErrorInvalidParameter;  // neither a disk nor a partition to copy
  }
  badSectors_ = job.badSectors;
  badRanges_ = job.badRanges;
  imageCreated_ = job.imageCreated;
  sourceBytes_ = job.sectorCount * job.sectorSize;
  // kCancelled maps to cancelled, any other nonzero result to failed, and 0 to done.
  FinishAndClose(result_ == kCancelled ? kProgressCancelled : result_ != 0 ? kProgressFailed : kProgressDone);
}

uint64_t CCreateImageProcessWnd::PartialBytes() const {
  if (!imageCreated_ || result_ == 0) return 0;
  struct stat info {};
  // A failed stat or a path that is not a regular file counts as nothing written.
  if (::stat(imagePath_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<uint64_t>(info.st_size);
}

std::string CCreateImageProcessWnd::PartialImagePath() const {
  std::string path = imagePath_ + ".partial";
  // Tries .partial first, then .partial2, .partial3 and so on up to .partial999.
  for (int n = 2; PathExists(path) && n < 1000; ++n) path = imagePath_ + ".partial" + std::to_string(n);
  return path;
}

std::string CCreateImageProcessWnd::KeepPartialImage() {
  if (!imageCreated_ || result_ == 0) return {};
  std::string kept = PartialImagePath();
  // link + unlink rather than rename, so that a file that appeared under the new name meanwhile
  // stays; a file system without hard links (FAT, exFAT) gets a rename onto the free name.
  if (::link(imagePath_.c_str(), kept.c_str()) == 0) {
    ::unlink(imagePath_.c_str());
  } else if (errno == EEXIST || PathExists(kept) || ::rename(imagePath_.c_str(), kept.c_str()) != 0) {
    return {};
  }
  // The file is no longer under imagePath_, so PartialBytes and DiscardPartialImage treat it as
  // gone.
  imageCreated_ = false;
  return kept;
}

bool CCreateImageProcessWnd::DiscardPartialImage() {
  if (!imageCreated_ || result_ == 0) return true;
  // A file that is already missing counts as removed.
  if (::unlink(imagePath_.c_str()) != 0 && errno != ENOENT) return false;
  imageCreated_ = false;
  return true;
}

int32_t CCreateImageProcessWnd::OnImageProgress(void* user, int32_t percent, uint64_t done, uint64_t total,
                                                int32_t secondsLeft) {
  auto* window = static_cast<CCreateImageProcessWnd*>(user);
  CallbackScope scope(*window);
  if (scope.Cancelled()) return kCancelled;
  // Packs the percent and whether the remaining time is unknown into one key: 40% with a known
  // time gives 80, and with -1 gives 81.
  if (!window->DueForUpdate(int64_t{percent} << 1 | (secondsLeft == -1 ? 1 : 0))) return 0;
  window->QueueText("percent", PercentText(window->Msg("MSG0301"), percent));
  window->QueueProgress(percent);
  window->QueueText("time", secondsLeft == -1 ? window->Msg("MSG0304")
                                              : window->Msg("MSG0305") + " " +
                                                    QString::fromStdString(FormatDuration(secondsLeft)));
  window->QueueText("sectors", QString("%1 %2 / %3").arg(window->Msg("MSG0303")).arg(done).arg(total));
  return 0;
}

}  // namespace tallow
