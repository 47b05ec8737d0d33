#include "ui/create_image_wnd.h"

#include "disk/disk_image.h"
#include "platform/error_codes.h"

namespace tallow {

ProgressClassState& CCreateImageProcessWnd::ClassState() {
  static ProgressClassState state;
  return state;
}

CCreateImageProcessWnd::CCreateImageProcessWnd()
    : CProgressWnd(ClassState(), "CreateImageProcessWnd", "CreateImageWnd", "MSG0306") {}

void CCreateImageProcessWnd::Work() {
  QueueText("stage", Msg("MSG0302") + " " + QString::fromStdString(imagePath_));
  ImageCopyJob job;
  job.progress = OnImageProgress;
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
  FinishAndClose(result_ == kCancelled ? kProgressCancelled : result_ != 0 ? kProgressFailed : kProgressDone);
}

int32_t CCreateImageProcessWnd::OnImageProgress(void* user, int32_t percent, uint64_t done, uint64_t total,
                                                int32_t secondsLeft) {
  auto* window = static_cast<CCreateImageProcessWnd*>(user);
  CallbackScope scope(*window);
  if (scope.Cancelled()) return kCancelled;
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
