// The rules every engine shares for writing found files out: recovered files and folder trees below a
// destination folder, and the preview files "tmp.jpg" / "tmp.avi" in ScanLog.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/recovery_engine.h"

namespace tallow {

// A file whose engine read unit is larger than this cannot be written out (status 29).
inline constexpr uint64_t kMaxReadUnit = 104857600;

inline constexpr std::string_view kPreviewPicture = "tmp.jpg";
inline constexpr std::string_view kPreviewMedia = "tmp.avi";

// A name found on disk made safe as one path component: '/', '\' and NUL become '_', and "", "."
// and ".." become "_", "_." and "_.." so that no name can leave its destination folder. A name longer
// than a file name may be here (255 bytes) is shortened before its extension, at a character boundary.
std::string SafeFileName(std::string_view name);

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
