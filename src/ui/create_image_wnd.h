// The disk image window: copies a whole disk or one volume sector by sector into an image file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "disk/disk_enumerator.h"
#include "ui/progress_wnd.h"

namespace tallow {

inline constexpr int kCreateImageWndWidth = 450;
inline constexpr int kCreateImageWndHeight = 250;

class CCreateImageProcessWnd : public CProgressWnd {
 public:
  CCreateImageProcessWnd();

  void SetImagePath(const std::string& path) { imagePath_ = path; }
  // A whole disk (drive number), or one partition (the first record of the list). A partition wins.
  void SetDriveNumber(int32_t drive) { driveNumber_ = drive; }
  void SetPartitions(std::vector<PartitionRecord> partitions) { partitions_ = std::move(partitions); }

  // Close codes: 1 the image is complete, 2 cancelled, 3 the copy failed. After 2 or 3 the file the
  // copy wrote is not an image of the source: see PartialBytes, KeepPartialImage, DiscardPartialImage.
  int Run(QWidget* owner) { return CProgressWnd::Run(owner, kCreateImageWndWidth, kCreateImageWndHeight); }
  // Once the window has closed after a cancel or a failure: the bytes of the source that the copy's
  // own file holds (0 when it holds none, or made no file, or the copy was complete) and the bytes of
  // the whole source.
  uint64_t PartialBytes() const;
  uint64_t SourceBytes() const { return sourceBytes_; }
  // The name a kept partial copy gets: the image's name with ".partial" added (then ".partial2", ...
  // while that is taken), so that it is never taken for a whole image.
  std::string PartialImagePath() const;
  // Renames the copy's file to PartialImagePath(); answers the new path, or "" when it failed.
  std::string KeepPartialImage();
  // Removes the copy's own file (never a file the copy did not create); true when none is left.
  bool DiscardPartialImage();
  // The copy's result code (0, -9527 or an error), once the window has closed.
  int32_t CopyResult() const { return result_; }
  // Sectors the source could not read, written as zeros (the copy still completes), and their ranges
  // (first sector, count) in the source's sectors.
  uint64_t BadSectors() const { return badSectors_; }
  const std::vector<std::pair<uint64_t, uint64_t>>& BadRanges() const { return badRanges_; }

  static int32_t OnImageProgress(void* user, int32_t percent, uint64_t done, uint64_t total, int32_t secondsLeft);
  static ProgressClassState& ClassState();

 protected:
  void Work() override;

 private:
  std::string imagePath_;
  int32_t driveNumber_ = -1;
  std::vector<PartitionRecord> partitions_;
  int32_t result_ = 0;
  bool imageCreated_ = false;
  uint64_t sourceBytes_ = 0;
  uint64_t badSectors_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> badRanges_;
};

}  // namespace tallow
