/*
 * Turns a type selection into the records to recover, writes those records through their engines
 * into category folders under a destination, and reduces each file's status to a cause, a tally
 * and a closing headline. TypeSelection feeds CollectRecords, which either runs the engine's
 * extension search or walks every folder. CheckDestination is asked before RecoverRecords, which
 * builds each path with DestinationFor, calls the engine's Recover and hands each RecoveredFile to
 * the caller for RecoveryTally. Volumes found gone during the loop are remembered, so their
 * remaining records fail without further reads.
 */
#include "jobs/recover_job.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

#include <iterator>
#include <set>
#include <tuple>
#include <utility>

#include "app/language_table.h"
#include "engine/file_output.h"
#include "engine/file_types.h"
#include "engine/resumable_scan.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/text_encoding.h"

namespace tallow {

namespace {

// Deeper than any real tree; a damaged store cannot make the walk endless.
constexpr uint32_t kMaxWalkDepth = 256;

// Maps a lowercase category name to its extension list; the empty answer for anything else lets
// Parse treat the item as a plain extension.
std::string_view CategoryList(std::string_view category) {
  if (category == kCategoryPhoto) return kPhotoExtensions;
  if (category == kCategoryAudio) return kAudioExtensions;
  if (category == kCategoryVideo) return kVideoExtensions;
  if (category == kCategoryDocument) return kDocumentExtensions;
  if (category == kCategoryArchive) return kArchiveExtensions;
  return {};
}

// Folders are told apart by engine, depth and key: two engines may hold folders of one key (a deep
// FAT LostFolder at the first cluster of a folder the fast scan lists), and each holds its own
// files. A file is taken once however many folders list it.
struct FolderWalk {
  const TypeSelection& selection;
  // Visited folders keyed (engine code, depth, key low part): the same key at another depth is
  // walked again, and the depth cap ends any loop this lets through.
  std::set<std::tuple<uint32_t, uint32_t, uint32_t>> folders;
  // Taken files keyed (engine code, record number), so a file listed in two folders lands in out
  // once.
  std::set<std::pair<uint32_t, uint32_t>> files;
  RecordVector& out;
};

// Depth-first: the root is asked with a null folder and depth 0, and each folder's children are
// asked with the folder's own depth, one more than its parent's.
void Walk(IFileRecoveryParse& engine, const ResultRecord* folder, uint32_t depth, FolderWalk& state) {
  if (depth > kMaxWalkDepth) return;
  RecordVector children;
  // A failing listing drops only this subtree; the walk reports no error and keeps what it
  // gathered.
  if (engine.GetChildren(folder, folder ? depth : 0, children) != 0) return;
  for (const ResultRecord& child : children) {
    if (child.isFolder) {
      // The second member of emplace's answer is true only on the first visit, so each folder is
      // entered once per depth.
      if (state.folders.emplace(child.engineCode, depth + 1, child.keyLow).second)
        Walk(engine, &child, depth + 1, state);
    } else if (state.selection.Matches(child.Name()) && state.files.emplace(child.engineCode, child.recordNumber).second) {
      state.out.push_back(child);
    }
  }
}

struct RecoverContext {
  // Points at the caller's progress function, which must outlive each Recover call it serves;
  // RecoverRecords keeps both on its own stack for the whole loop.
  const std::function<int32_t(int32_t, const std::string&)>* onProgress;
};

// Statuses a card that was taken out gives (a pulled reader answers EIO as often as ENODEV).
bool ReadFailure(int32_t status) {
  return status == kErrorReadFault || status == kErrorNotReady || status == kErrorCrc || status == kErrorGenFailure;
}

// Progress only: the file's outcome is Recover's answer.
int32_t RecoverCallback(void* user, int32_t percent, int32_t weight, int32_t, const std::string& path) {
  auto* ctx = static_cast<RecoverContext*>(user);
  // Scales the engine's percent by its weight: 50 percent at weight 100 reports 50. Without a
  // progress function the answer is 0, which lets the engine go on.
  return *ctx->onProgress ? (*ctx->onProgress)(percent * weight / 100, path) : 0;
}

}  // namespace

TypeSelection TypeSelection::Default() {
  TypeSelection s;
  s.extensionList = std::string(kPhotoExtensions) + std::string(kAudioExtensions) + std::string(kVideoExtensions);
  return s;
}

// Splits on commas; because the loop runs while start is at most the size, a trailing comma or an
// empty list gives an empty last item and fails, so "jpg," and "" are refused.
bool TypeSelection::Parse(std::string_view list, TypeSelection* out, std::string* error) {
  TypeSelection s;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    // Each item is lowercased first, so "*.JPG" and "Photo" count as "jpg" and "photo".
    std::string item = ToLowerAscii(list.substr(start, comma == std::string_view::npos ? list.npos : comma - start));
    // Past the last comma, start jumps beyond the end, which ends the loop after this item.
    start = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
    if (item.starts_with("*.")) item.erase(0, 2);
    else if (item.starts_with(".")) item.erase(0, 1);
    if (item.empty()) {
      *error = "empty item in the type list '" + std::string(list) + "'";
      return false;
    }
    // "all" and "others" only set flags; later items are still checked and still extend the list.
    if (item == "all") {
      s.all = true;
    } else if (item == kCategoryOthers) {
      s.others = true;
    } else if (std::string_view categoryList = CategoryList(item); !categoryList.empty()) {
      s.extensionList += categoryList;
    } else {
      // Only letters and digits pass, so a compound extension such as "tar.gz" is refused.
      for (char c : item) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
          *error = "'" + item + "' is neither a category (photo, audio, video, document, archive, others, all) "
                   "nor an extension";
          return false;
        }
      }
      s.extensionList += "*." + item + "|";
    }
  }
  *out = std::move(s);
  return true;
}

// Checked in order: all takes every name; others takes names whose category folder is "others",
// extensionless names among them; anything else must appear in the extension list.
bool TypeSelection::Matches(std::string_view name) const {
  if (all) return true;
  std::string extension = GetExtension(name);
  if (others && CategoryFolderFor(name) == kCategoryOthers) return true;
  return HasListEntry(extension, extensionList);
}

int32_t CollectRecords(IFileRecoveryParse& engine, const TypeSelection& selection, RecordVector& out,
                       PercentProc proc, void* user) {
  // The engine's search only knows extension patterns, so "all" and "others" take the folder walk
  // instead; that path always returns 0, and the duplicate drop starts at first, leaving records
  // already in out before the call alone.
  if (selection.all || selection.others) {
    const size_t first = out.size();
    FolderWalk state{selection, {}, {}, out};
    Walk(engine, nullptr, 0, state);
    // The same file found by several engines is written once, by the rule of the merged search.
    if (IResumableScan* deep = engine.ResumableScan()) deep->DropDuplicateFindings(out, first);
    return 0;
  }
  engine.SetSearchCallback(proc, user);
  // Any search error other than a cancel is answered with 0, leaving out with whatever the search
  // put there.
  int32_t rc = engine.Search(selection.extensionList, out);
  return rc == kCancelled ? kCancelled : 0;
}

// The content end takes precedence over the status, so a failed read that ended on reused clusters
// is kClustersReused even with kErrorReadFault; kErrorGenFailure and unlisted statuses fall to
// kOther.
FailureCause CauseOf(int32_t status, ContentEnd end) {
  if (status == kSuccess) return FailureCause::kNone;
  if (end == ContentEnd::kClustersReused) return FailureCause::kClustersReused;
  if (end == ContentEnd::kUnreadableSectors) return FailureCause::kUnreadableSectors;
  switch (status) {
    case kErrorNotReady: return FailureCause::kCardRemoved;
    case kErrorDiskFull: return FailureCause::kFolderFull;
    case kErrorWriteProtect: return FailureCause::kFolderReadOnly;
    case kErrorAccessDenied:
    case kErrorFileExists: return FailureCause::kFolderRefused;
    case kErrorReadFault:
    case kErrorCrc: return FailureCause::kReadError;
    default: return FailureCause::kOther;
  }
}

std::string_view CauseKey(FailureCause cause) {
  switch (cause) {
    case FailureCause::kNone: return {};
    case FailureCause::kClustersReused: return "clusters-reused";
    case FailureCause::kUnreadableSectors: return "unreadable-sectors";
    case FailureCause::kCardRemoved: return "card-removed";
    case FailureCause::kFolderFull: return "folder-full";
    case FailureCause::kFolderReadOnly: return "folder-read-only";
    case FailureCause::kFolderRefused: return "folder-refused";
    case FailureCause::kReadError: return "read-error";
    case FailureCause::kOther: return "other";
  }
  // Reached only for a value outside the enumerators, as is the fallback of CauseWords.
  return "other";
}

std::string CauseWords(FailureCause cause) {
  switch (cause) {
    case FailureCause::kNone: return {};
    case FailureCause::kClustersReused: return "the files' clusters now belong to other files";
    case FailureCause::kUnreadableSectors: return "the card could not be read in places";
    case FailureCause::kCardRemoved: return "the card was removed";
    case FailureCause::kFolderFull: return "the folder is full";
    case FailureCause::kFolderReadOnly: return "the folder is read-only";
    case FailureCause::kFolderRefused: return "the folder refused the files";
    case FailureCause::kReadError: return "the card could not be read";
    case FailureCause::kOther: return "the files could not be written";
  }
  return {};
}

// Damaged files are counted apart from failures and never enter failedBy; a failed file's index is
// its cause's enumerator value, never kNone because its status is nonzero.
void RecoveryTally::Add(const RecoveredFile& file) {
  if (file.status == kSuccess) {
    ++recovered;
  } else if (file.Damaged()) {
    ++damaged;
  } else {
    ++failed;
    ++failedBy[static_cast<size_t>(file.Cause())];
  }
}

// The strict comparison keeps the lower enumerator on a tie: three folder-full and three
// read-error failures give kFolderFull.
FailureCause RecoveryTally::MainCause() const {
  size_t best = 0;
  for (size_t i = 1; i < std::size(failedBy); ++i)
    if (failedBy[i] > failedBy[best]) best = i;
  return failedBy[best] == 0 ? FailureCause::kNone : static_cast<FailureCause>(best);
}

// Order matters: a cancel wins over every count, and an empty selection reaches kAllRecovered
// since zero recovered equals zero selected. Example: 8 selected, 5 recovered, 3 failed gives
// kSome.
RecoveryEnd EndOf(const RecoveryTally& tally) {
  if (tally.cancelled) return RecoveryEnd::kStopped;
  if (tally.Written() == 0 && tally.selected != 0) return RecoveryEnd::kNothing;
  if (tally.recovered == tally.selected) return RecoveryEnd::kAllRecovered;
  return RecoveryEnd::kSome;
}

std::string RecoveryHeadline(const RecoveryTally& t) {
  auto n = [](uint64_t value) { return std::to_string(value); };
  switch (EndOf(t)) {
    case RecoveryEnd::kAllRecovered: return t.recovered == 1 ? "1 file recovered" : n(t.recovered) + " files recovered";
    case RecoveryEnd::kSome: {
      // Written counts damaged files too: 5 clean, 1 damaged and 2 failed of 8 read "6 of 8
      // recovered, 1 damaged, 2 failed".
      std::string text = n(t.Written()) + " of " + n(t.selected) + " recovered";
      if (t.damaged) text += ", " + n(t.damaged) + " damaged";
      if (t.failed) text += ", " + n(t.failed) + " failed";
      return text;
    }
    case RecoveryEnd::kNothing: return "Nothing was recovered: " + CauseWords(t.MainCause());
    case RecoveryEnd::kStopped:
      return "Stopped: " + n(t.Written()) + " of " + n(t.selected) + " files were recovered before the cancel";
  }
  return {};
}

std::string RecoverStatusText(int32_t status, ContentEnd cause) {
  switch (CauseOf(status, cause)) {
    case FailureCause::kNone: return "Success";
    case FailureCause::kClustersReused:
      return "Part of the file's clusters now belong to another file; what could be read was kept, marked "
             "(incomplete).";
    case FailureCause::kUnreadableSectors:
      return "Damaged: some of the file's sectors could not be read from the card; they are zeros in the copy.";
    case FailureCause::kCardRemoved: return "The card was removed or is not ready; connect it again and retry.";
    case FailureCause::kFolderFull: return "The folder is full: there is not enough space on the disk.";
    case FailureCause::kFolderReadOnly: return "The folder is read-only (the media is write protected).";
    // Refused-folder, read-error and other causes have no text of their own here and show the
    // system's message for the status.
    default: return ErrorMessage(status);
  }
}

std::string CategoryFolderFor(std::string_view name) {
  // A name without an extension says nothing about its content: it goes to "others", not to the
  // first list that an empty extension would match.
  if (GetExtension(name).empty()) return std::string(kCategoryOthers);
  return std::string(ClassifyName(name));
}

// The dot starts the extension only in the last component and not at its start: "a.jpg" becomes
// "a(1).jpg", while ".profile" and "x.d/name" take the number at the end.
std::string UniqueDestination(const std::string& path) {
  if (!PathExists(path)) return path;
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // Without a slash, slash + 1 wraps to 0, so a leading dot of a bare relative name also stays in
  // the stem.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) dot = path.size();
  std::string stem = path.substr(0, dot);
  std::string extension = path.substr(dot);
  for (int n = 1;; ++n) {
    std::string candidate = stem + "(" + std::to_string(n) + ")" + extension;
    if (!PathExists(candidate)) return candidate;
  }
}

std::string DestinationFor(const std::string& destination, const ResultRecord& record) {
  std::string folder = destination;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return UniqueDestination(folder + "/" + CategoryFolderFor(record.Name()) + "/" + SafeFileName(record.Name()));
}

// Each file is rounded up to whole blocks: 5000 bytes in 4096-byte blocks take 8192, a 0-byte file
// takes 0; a block size of 0 counts bytes as they are.
uint64_t SelectionBytes(const RecordVector& records, uint64_t blockSize) {
  if (blockSize == 0) blockSize = 1;
  uint64_t total = 0;
  for (const ResultRecord& record : records)
    if (!record.isFolder) total += (record.size + blockSize - 1) / blockSize * blockSize;
  return total;
}

DestinationCheck CheckDestination(const std::string& folder, const RecordVector& records) {
  DestinationCheck check;
  // Each refusal returns a copy with its status; only kErrorWriteProtect reads as read-only, any
  // other status as refused.
  auto refuse = [&](int32_t status) {
    check.status = status;
    check.state = status == kErrorWriteProtect ? DestinationState::kReadOnly : DestinationState::kRefused;
    return check;
  };
  // Creating the folder first lets statvfs and the trial file be asked of the folder itself.
  if (int32_t rc = CreateDirectories(folder); rc != kSuccess) return refuse(rc);
  struct statvfs room {};
  const bool haveRoom = ::statvfs(folder.c_str(), &room) == 0;
  // A read-only mount is refused before any trial file is attempted.
  if (haveRoom && (room.f_flag & ST_RDONLY)) return refuse(kErrorWriteProtect);
  // A real file says more than the mode bits: root passes every access() check, and FUSE and
  // network file systems decide only when asked.
  StagedOutput probe;
  if (int32_t rc = probe.Open(folder + "/.tallowmere-check"); rc != kSuccess) return refuse(rc);
  probe.Discard();
  // Without statvfs figures the folder is judged ready with needed and available left at zero, so
  // room is never the reason to refuse.
  if (!haveRoom) return check;
  // f_frsize is the unit of f_bavail, with f_bsize standing in when it is zero; f_bavail counts
  // the blocks free to an unprivileged user, not those kept for root.
  const uint64_t block = room.f_frsize ? room.f_frsize : room.f_bsize;
  check.needed = SelectionBytes(records, block);
  check.available = static_cast<uint64_t>(room.f_bavail) * block;
  // Short of room still counts as writable: the job goes on with the files that fit.
  if (check.needed > check.available) check.state = DestinationState::kShortOfRoom;
  return check;
}

std::string DestinationProblemText(const DestinationCheck& check, const std::string& folder) {
  switch (check.state) {
    case DestinationState::kReady: return {};
    case DestinationState::kReadOnly:
      return "'" + folder + "' is read-only: nothing can be recovered there; choose another folder";
    case DestinationState::kRefused:
      return "no file can be created in '" + folder + "' (" + ErrorMessage(check.status) + "); choose another folder";
    case DestinationState::kShortOfRoom:
      return "the selected files need " + FormatSize(static_cast<int64_t>(check.needed)) + ", but only " +
             FormatSize(static_cast<int64_t>(check.available)) + " are free in '" + folder +
             "'; only the files that fit will be recovered";
  }
  return {};
}

int32_t RecoverRecords(const RecordEngineLookup& engineFor, const RecordVector& records,
                       const std::string& destination, const std::function<void(const RecoveredFile&)>& onFile,
                       const std::function<int32_t(int32_t percent, const std::string& path)>& onProgress,
                       const RecordSourceGone& sourceGone) {
  std::string root = destination;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // Counts the separators of the root with one slash added; each engine's Recover receives this
  // count with the path.
  int32_t rootSeparators = CountSeparators(root + "/");
  std::set<uint16_t> goneVolumes;  // cards found gone: their remaining files are not read
  RecoverContext ctx{&onProgress};
  for (const ResultRecord& record : records) {
    // The path is chosen before the engine runs and is made unique against what exists at that
    // moment.
    std::string path = DestinationFor(root, record);
    // Records of a volume already found gone skip the lookup, so they fail at once with the
    // not-ready outcome below instead of reading a card that is no longer there.
    IFileRecoveryParse* engine = engineFor && !goneVolumes.count(record.volumeTag) ? engineFor(record) : nullptr;
    // No scanned volume holds this record any more (its disk was removed): "The device is not ready."
    RecoverOutcome outcome = RecoverOutcome::Of(kErrorNotReady);
    if (engine) {
      // The callbacks are set for this one call and cleared afterwards, so the engine keeps no
      // pointer to ctx past it.
      engine->SetCallbacks(nullptr, RecoverCallback, &ctx, 100);
      outcome = engine->Recover(&record, path, rootSeparators);
      engine->SetCallbacks(nullptr, nullptr, nullptr, 100);
    }
    // Stopped in the middle of the file: nothing of it was written, and it is no file's outcome.
    if (outcome.status == kCancelled) return kCancelled;
    // The engine's own path wins when it gave one; otherwise the planned path stands.
    RecoveredFile file{outcome.path.empty() ? path : outcome.path, outcome.status, record.size,
                       std::string(record.Name()), outcome.cause, std::move(outcome.damagedRanges)};
    // A card taken out answers every read with an error: the reader goes on over zeros, and the file
    // would look damaged. It is the card that is gone, and the file (whole in size, zeros where
    // nothing came any more) takes the mark of an incomplete one.
    if (engine && file.status != 0 && file.cause != ContentEnd::kClustersReused && ReadFailure(file.status) &&
        sourceGone && sourceGone(record)) {
      // The first such file marks its whole volume gone; the rename applies only when sector
      // damage was written at the planned path, and a failed rename keeps the old path.
      goneVolumes.insert(record.volumeTag);
      if (file.cause == ContentEnd::kUnreadableSectors && file.path == path) {
        std::string marked = IncompletePath(path);
        if (RenameFile(path, marked) == kSuccess) file.path = marked;
      }
      // Not-ready with an unknown end makes Cause() give kCardRemoved and Damaged() false, so the
      // tally counts the file as failed by a removed card.
      file.status = kErrorNotReady;
      file.cause = ContentEnd::kUnknown;
      file.damagedRanges.clear();
    }
    if (onFile) onFile(file);
    // A stop the engine asked for still reports this file before the job ends.
    if (outcome.stopped) return kCancelled;
    // A record without an engine reported no progress of its own.
    if (!engine && onProgress && onProgress(100, path) == kCancelled) return kCancelled;
  }
  return 0;
}

int32_t RecoverRecords(IFileRecoveryParse& engine, const RecordVector& records, const std::string& destination,
                       const std::function<void(const RecoveredFile&)>& onFile,
                       const std::function<int32_t(int32_t percent, const std::string& path)>& onProgress,
                       const RecordSourceGone& sourceGone) {
  // The lambda holds the engine by reference, which holds up because the lookup is called only
  // during this call.
  return RecoverRecords([&engine](const ResultRecord&) { return &engine; }, records, destination, onFile, onProgress,
                        sourceGone);
}

// An empty path is never gone. A failed stat counts as gone only for errors of a missing or
// unreachable path; others, such as a denied permission, leave the source in place.
bool SourceGone(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTCONN || errno == ENODEV || errno == ENXIO || errno == EIO;
  // An image file or other non-device path that still exists is not gone.
  if (!S_ISBLK(st.st_mode)) return false;
  // A device node that stays behind a reader without its medium no longer opens, or has no size.
  UniqueFd fd = OpenReadOnly(path);
  // Only a not-ready or not-found open means gone; any other open error keeps the device as
  // present.
  if (!fd) return LastError() == kErrorNotReady || LastError() == kErrorFileNotFound;
  uint64_t size = 0;
  // A size that cannot be read is no proof of absence; only a readable size of zero is.
  return GetDescriptorSize(fd.Get(), &size) == kSuccess && size == 0;
}

}  // namespace tallow
