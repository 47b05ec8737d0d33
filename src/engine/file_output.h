// The rules every engine shares for writing found files out: recovered files and folder trees below a
// destination folder, and the preview files "tmp.jpg" / "tmp.avi" in ScanLog.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/recovery_engine.h"
#include "platform/unique_fd.h"

namespace tallow {

// A file whose engine read unit is larger than this cannot be written out (status 29).
inline constexpr uint64_t kMaxReadUnit = 104857600;

inline constexpr std::string_view kPreviewPicture = "tmp.jpg";
inline constexpr std::string_view kPreviewMedia = "tmp.avi";

// A name found on disk made safe as one path component: '/', '\' and NUL become '_', and "", "."
// and ".." become "_", "_." and "_.." so that no name can leave its destination folder. A name longer
// than a file name may be here (255 bytes) is shortened before its extension, at a character boundary.
std::string SafeFileName(std::string_view name);

// Where the readable start of a file whose content ended early is kept: "<stem> (incomplete)<ext>"
// beside path, so that nothing cut short ever stands under the file's own name.
std::string IncompletePath(const std::string& path);

// A recovered file is written under a temporary name in its destination folder (".tallowmere-<pid>-
// <n>.part", hidden, the same file system, so the rename cannot copy) and takes its final name only
// when every byte is written and the file closed without an error. Whatever ends a write before
// that (a cancel, a failed read or a refused write) leaves neither the final name nor the temporary
// file behind: the destructor removes a file that was not committed.
class StagedOutput {
 public:
  StagedOutput() = default;
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;
  ~StagedOutput() { Discard(); }

  // Creates the temporary file for finalPath. 0, or the code why the folder refuses it; 80 when
  // finalPath names something that is not a regular file (a folder, a device, a pipe), which a
  // recovered file never replaces.
  int32_t Open(const std::string& finalPath);
  int Fd() const { return fd_.Get(); }
  // Closes the file (where network and FUSE file systems refuse bytes late) and renames it to to,
  // replacing a regular file of that name. 0, or the code; on a failure nothing is left.
  int32_t Commit(const std::string& to);
  // Removes the temporary file, unless it was committed.
  void Discard();
  const std::string& TemporaryPath() const { return temp_; }

 private:
  UniqueFd fd_;
  std::string temp_;
  bool committed_ = false;
};

// Gives a written file the modification and access times its record holds (FILETIME, UTC); a time
// of 0 is left as the writing made it. A file the times cannot be set on keeps the writing's times:
// they are a courtesy, never a reason to fail the recovery.
void KeepOriginalTimes(const std::string& path, const ResultRecord& record);

// The preview folder (ScanLog) with a trailing '/'.
std::string PreviewFolder();

// The bytes of one found file, read in the engine's own units (a cluster, a run, a block).
class RecordContent {
 public:
  virtual ~RecordContent() = default;
  // Fills *unit with the next piece of the file. Returns 0 with a non-empty unit, or a nonzero
  // status on a read failure; an empty unit with status 0 means the content ended early (reported
  // as 30 by the caller). The caller never asks for more than the recorded size.
  virtual int32_t ReadUnit(std::span<const uint8_t>* unit) = 0;
  // Why the content ended early, asked after ReadUnit gave an empty unit.
  virtual ContentEnd EndReason() const { return ContentEnd::kUnknown; }
  // Sectors of the file the card could not give; they are zeros in the units read.
  uint64_t UnreadableSectors() const { return unreadable_; }

 protected:
  uint64_t unreadable_ = 0;
};

}  // namespace tallow
