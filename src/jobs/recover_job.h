// The search and recover jobs without their windows: choosing the wanted records, and writing each
// into <destination>/<category>/<name> without ever overwriting an existing file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/recovery_engine.h"

namespace tallow {

// Which records a recovery takes. Built from a comma list of categories (photo, audio, video,
// document, archive, others) and extensions, or "all".
struct TypeSelection {
  bool all = false;
  bool others = false;
  std::string extensionList;  // "*.jpg|*.png|..." for the engine's search

  // The wizard's default: photo, audio and video.
  static TypeSelection Default();
  // False with a message for an empty item or one that is neither a category nor an extension.
  static bool Parse(std::string_view list, TypeSelection* out, std::string* error);
  // Whether a file record's name is selected.
  bool Matches(std::string_view name) const;
};

// The records of an engine that a selection takes: the engine's search for plain lists; a walk over
// every folder browsing reaches for "all" and "others" (each engine's folders on their own), where a
// file that several engines found is taken once by the merged search's rule. -9527 when the
// progress callback stopped it.
int32_t CollectRecords(IFileRecoveryParse& engine, const TypeSelection& selection, RecordVector& out,
                       PercentProc proc = nullptr, void* user = nullptr);

// "photo", "audio", "video", "document", "archive" or "others" for a record name.
std::string CategoryFolderFor(std::string_view name);
// path, or the first "base(n).ext" beside it that does not exist (n = 1, 2, ...).
std::string UniqueDestination(const std::string& path);
// destination/<category>/<safe name>, made unique.
std::string DestinationFor(const std::string& destination, const ResultRecord& record);

// Outcome of one file of a recovery.
struct RecoveredFile {
  std::string path;     // where it was written
  int32_t status = 0;   // 0 or an error code
  uint64_t size = 0;
  std::string name;
  ContentEnd cause = ContentEnd::kUnknown;  // why a failed file's content ended early

  // Written whole, but with zeros where the card could not be read.
  bool Damaged() const { return status != 0 && cause == ContentEnd::kUnreadableSectors; }
};

// The status text of a finished file, as the detail list and the command line show it: "Success",
// the cause in words where the engine knew it ("part of the file's clusters now belong to another
// file"), else the system's message text for the status.
std::string RecoverStatusText(int32_t status, ContentEnd cause = ContentEnd::kUnknown);

// Recovers each record into destination. onFile is called once per finished file; onProgress with
// the current file's percent (answer kCancelled to stop). Returns 0, or kCancelled when stopped;
// failed files do not stop the job.
int32_t RecoverRecords(IFileRecoveryParse& engine, const RecordVector& records, const std::string& destination,
                       const std::function<void(const RecoveredFile&)>& onFile,
                       const std::function<int32_t(int32_t percent, const std::string& path)>& onProgress);

}  // namespace tallow
