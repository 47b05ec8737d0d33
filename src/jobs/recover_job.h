// The search and recover jobs without their windows: choosing the wanted records, and writing each
// into <destination>/<category>/<name> without ever overwriting an existing file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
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

// Why a file did not come back whole, in the terms the user can act on.
enum class FailureCause : uint8_t {
  kNone,
  kClustersReused,     // part of the file's clusters belong to another file now
  kUnreadableSectors,  // written whole, with zeros where the card could not be read (damaged)
  kCardRemoved,        // the card is gone (no longer listed, or the system says there is no medium)
  kFolderFull,         // the destination has no room left
  kFolderReadOnly,     // the destination is read-only
  kFolderRefused,      // the destination refused the file otherwise (permissions, a folder in the way)
  kReadError,          // the card could not be read there
  kOther,
};

FailureCause CauseOf(int32_t status, ContentEnd end);
// The cause's key in --json ("folder-full", "clusters-reused", ...); empty for kNone.
std::string_view CauseKey(FailureCause cause);

// Outcome of one file of a recovery.
struct RecoveredFile {
  std::string path;     // where it was written
  int32_t status = 0;   // 0 or an error code
  uint64_t size = 0;
  std::string name;
  ContentEnd cause = ContentEnd::kUnknown;  // why a failed file's content ended early
  // Byte ranges [first, end) of a damaged file that hold zeros for unreadable sectors.
  std::vector<std::pair<uint64_t, uint64_t>> damagedRanges;

  // Written whole, but with zeros where the card could not be read.
  bool Damaged() const { return status != 0 && cause == ContentEnd::kUnreadableSectors; }
  FailureCause Cause() const { return CauseOf(status, cause); }
};

// What a whole recovery gave, as both front ends state it at its end.
struct RecoveryTally {
  uint64_t selected = 0;
  uint64_t recovered = 0;  // written whole and clean
  uint64_t damaged = 0;    // written whole, with zeros for unreadable sectors
  uint64_t failed = 0;
  bool cancelled = false;
  uint64_t failedBy[static_cast<size_t>(FailureCause::kOther) + 1] = {};

  void Add(const RecoveredFile& file);
  uint64_t Done() const { return recovered + damaged + failed; }
  // Files that are on the destination now.
  uint64_t Written() const { return recovered + damaged; }
  // The cause most of the failed files share (kNone without failures).
  FailureCause MainCause() const;
};

enum class RecoveryEnd : uint8_t {
  kAllRecovered,  // every selected file came back clean
  kSome,          // some came back (clean or damaged), some did not or are damaged
  kNothing,       // nothing was written
  kStopped,       // cancelled
};
RecoveryEnd EndOf(const RecoveryTally& tally);
// The end in English words, as the command line ends with it: "8 files recovered", "5 of 8
// recovered, 3 failed", "Nothing was recovered: the folder is read-only", "Stopped: 2 of 8 files
// were recovered before the cancel".
std::string RecoveryHeadline(const RecoveryTally& tally);
// A cause in a few English words for a headline ("the folder is full").
std::string CauseWords(FailureCause cause);

// The status text of a finished file, as the detail list and the command line show it: "Success",
// the cause in words where the engine knew it ("part of the file's clusters now belong to another
// file"), else the system's message text for the status.
std::string RecoverStatusText(int32_t status, ContentEnd cause = ContentEnd::kUnknown);

// Whether a folder can take a recovery, asked before the first file is written.
enum class DestinationState : uint8_t {
  kReady,
  kShortOfRoom,  // writable, but the selection is larger than the room left: the files that fit come back
  kReadOnly,     // a read-only file system (a locked card, a read-only mount or share)
  kRefused,      // no file can be created there (permissions, a missing folder that cannot be made, ...)
};

struct DestinationCheck {
  DestinationState state = DestinationState::kReady;
  int32_t status = 0;      // why a trial file could not be created (kReadOnly, kRefused)
  uint64_t needed = 0;     // bytes the selected files take there (each rounded up to the folder's blocks)
  uint64_t available = 0;  // bytes free there for this user

  bool Writable() const { return state == DestinationState::kReady || state == DestinationState::kShortOfRoom; }
};

// The bytes the selected records take in a folder whose file system allocates in blocks of
// blockSize (folders count nothing of their own).
uint64_t SelectionBytes(const RecordVector& records, uint64_t blockSize = 1);
// Creates folder when missing, checks that a file can be created there (an empty temporary file,
// removed again at once: permissions, read-only mounts and FUSE file systems answer for real), and
// compares the selection's size with the free room (statvfs).
DestinationCheck CheckDestination(const std::string& folder, const RecordVector& records);
// The check in words, for the command line: empty when ready.
std::string DestinationProblemText(const DestinationCheck& check, const std::string& folder);

// The engine that holds a record (the wizard has one per scanned volume); nullptr when none does any
// more (its disk was removed).
using RecordEngineLookup = std::function<IFileRecoveryParse*(const ResultRecord& record)>;

// Whether the card or image a scan read is gone: the path no longer answers (a card taken out, a
// reader without its medium, an image on a mount that ended). A path that still answers is there.
bool SourceGone(const std::string& path);

// Whether the source of a record is gone (SourceGone of its card or image).
using RecordSourceGone = std::function<bool(const ResultRecord& record)>;

// Recovers each record, through the engine the lookup gives for it, into destination. onFile is
// called once per finished file (a record without an engine fails with 21 "The device is not
// ready."); onProgress with the current file's percent (answer kCancelled to stop). With sourceGone,
// a file that fails reading is asked about: when its card is gone it fails with 21 (the card was
// removed), and the remaining files of that card fail at once instead of reading. Returns 0, or
// kCancelled when stopped; failed files do not stop the job.
int32_t RecoverRecords(const RecordEngineLookup& engineFor, const RecordVector& records,
                       const std::string& destination, const std::function<void(const RecoveredFile&)>& onFile,
                       const std::function<int32_t(int32_t percent, const std::string& path)>& onProgress,
                       const RecordSourceGone& sourceGone = nullptr);
// The same with one engine for every record (the command line scans one volume at a time).
int32_t RecoverRecords(IFileRecoveryParse& engine, const RecordVector& records, const std::string& destination,
                       const std::function<void(const RecoveredFile&)>& onFile,
                       const std::function<int32_t(int32_t percent, const std::string& path)>& onProgress,
                       const RecordSourceGone& sourceGone = nullptr);

}  // namespace tallow
