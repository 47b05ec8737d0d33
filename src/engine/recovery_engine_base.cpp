#include "engine/recovery_engine_base.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

#include "engine/file_types.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/file_time.h"
#include "platform/text_encoding.h"

namespace tallow {

namespace {

bool CreatedOrThere(int32_t rc) { return rc == kSuccess || rc == kErrorFileExists || rc == kErrorAlreadyExists; }

}  // namespace

int32_t RecoveryEngineBase::SetCallbacks(ScanProgressProc scanProc, RecoverProgressProc recoverProc, void* user,
                                         int32_t weight) {
  scanProc_ = scanProc;
  recoverProc_ = recoverProc;
  user_ = user;
  weight_ = weight;
  return kSuccess;
}

int32_t RecoveryEngineBase::GetChildren(const ResultRecord* folder, uint32_t keyHigh, RecordVector& out) {
  if (!folder && keyHigh != 0) return kErrorInvalidParameter;
  if (!store_.IsOpen()) return kSuccess;
  store_.Flush();
  return store_.ListChildren(folder ? MakeFolderKey(keyHigh, folder->keyLow) : TopLevelKey(), out);
}

int32_t RecoveryEngineBase::GetFileCount(const ResultRecord* folder, uint32_t keyHigh, uint32_t* count) {
  if (!count || (!folder && keyHigh != 0)) return kErrorInvalidParameter;
  *count = 0;
  if (!store_.IsOpen()) return kSuccess;
  store_.Flush();
  return store_.CountFiles(folder ? MakeFolderKey(keyHigh, folder->keyLow) : TopLevelKey(), count);
}

uint64_t RecoveryEngineBase::GetRecordCount() { return store_.IsOpen() ? store_.RecordCount() : 0; }

int32_t RecoveryEngineBase::GetFullPath(const ResultRecord& record, std::string& path) {
  path.clear();
  if (!store_.IsOpen()) return kSuccess;
  return store_.GetFolderPath(record, path);
}

int32_t RecoveryEngineBase::SetSearchCallback(PercentProc proc, void* user) {
  searchProc_ = proc;
  searchUser_ = user;
  store_.SetSearchCallback(proc, user);
  return kSuccess;
}

int32_t RecoveryEngineBase::Search(const std::string& extensionList, RecordVector& out) {
  if (!store_.IsOpen()) return 0;
  store_.SetSearchCallback(searchProc_, searchUser_);
  return store_.FindByExtension(extensionList, out);
}

int32_t RecoveryEngineBase::ReportScan(int32_t percent, int32_t secondsLeft, uint64_t done, uint64_t total,
                                       uint64_t found) {
  return scanProc_ ? scanProc_(user_, percent, weight_, secondsLeft, done, total, found, 0) : 0;
}

int32_t RecoveryEngineBase::ReportRecover(int32_t percent, int32_t status, const std::string& path) {
  return recoverProc_ ? recoverProc_(user_, percent, 100, status, path) : 0;
}

bool RecoveryEngineBase::FolderDepth(const ResultRecord& folder, uint32_t* depth) {
  uint64_t parentKey = 0;
  if (!store_.IsOpen() || !store_.ParentKeyOf(folder.recordNumber, &parentKey)) return false;
  *depth = KeyDepth(parentKey) + 1;
  return true;
}

RecoverOutcome RecoveryEngineBase::Recover(const ResultRecord* record, const std::string& destination,
                                           int32_t rootSeparators) {
  if (!record || destination.empty()) return RecoverOutcome::Of(kErrorInvalidParameter);
  if (!record->isFolder) {
    std::string folder = ParentPath(destination);
    if (!folder.empty() && !IsDirectory(folder)) {
      int32_t rc = CreateDirectories(folder);
      if (!CreatedOrThere(rc)) {
        RecoverOutcome failed = RecoverOutcome::Of(rc);
        failed.stopped = ReportRecover(100, rc, destination) == kCancelled;
        return failed;
      }
    }
    return CopyFileOut(*record, destination);
  }

  RecoverOutcome tree;
  tree.path = destination;
  if (!IsDirectory(destination)) {
    int32_t rc = CreateDirectories(destination);
    if (!CreatedOrThere(rc)) {
      tree.status = rc;
      tree.path.clear();
      return tree;
    }
  }
  // The chosen folder's children are listed at its real depth in the scan. Counting separators in
  // the destination would give the depth the destination happens to have below the user's folder
  // (always 2 below destination/category/), and the children of folders at any other depth would not
  // be found. The separator count stays the fallback for a folder the store does not list.
  uint32_t depth = 0;
  if (!FolderDepth(*record, &depth)) {
    int diff = CountSeparators(destination) - rootSeparators;
    depth = diff > 0 ? static_cast<uint32_t>(diff) : 0;
  }
  recoverQueue_.clear();
  recoverQueue_.push_back({*record, std::string(), depth});
  // A damaged store could list a folder inside itself; every folder is written out once per tree.
  std::set<uint32_t> listed;
  bool first = true;
  while (!recoverQueue_.empty()) {
    QueuedFolder entry = std::move(recoverQueue_.front());
    recoverQueue_.pop_front();
    currentFolderPath_ = first ? destination : entry.parentPath + "/" + SafeFileName(entry.folder.Name());
    currentDepth_ = entry.depth;
    first = false;
    if (!listed.insert(entry.folder.keyLow).second) continue;
    RecordVector children;
    if (int32_t rc = GetChildren(&entry.folder, entry.depth, children); rc != kSuccess) {
      recoverQueue_.clear();
      tree.status = rc;
      return tree;
    }
    for (const ResultRecord& child : children) {
      RecoverOutcome file = CopyFileOut(child, currentFolderPath_ + "/" + SafeFileName(child.Name()));
      tree.bytesWritten += file.bytesWritten;
      // The tree's status is its last file's, as each file's own end went to the callback.
      tree.status = file.status;
      tree.cause = file.cause;
      if (file.stopped) {
        recoverQueue_.clear();
        tree.status = kCancelled;
        tree.stopped = true;
        return tree;
      }
    }
  }
  return tree;
}

RecoverOutcome RecoveryEngineBase::CopyFileOut(const ResultRecord& record, const std::string& path) {
  if (record.isFolder) {
    CreateDirectories(path);  // an existing folder is fine; a failure shows in its files
    recoverQueue_.push_back({record, currentFolderPath_, currentDepth_ + 1});
    return RecoverOutcome::Of(kSuccess);
  }
  RecoverOutcome outcome;
  // A failure is reported as the file's end (percent 100); a cancel answered there still stops.
  auto fail = [&](int32_t status, ContentEnd cause = ContentEnd::kUnknown) {
    outcome.status = status;
    outcome.cause = cause;
    outcome.stopped = ReportRecover(100, status, outcome.path.empty() ? path : outcome.path) == kCancelled;
    return outcome;
  };

  // The bytes go to a temporary file beside path, which becomes path only once it is whole: a
  // cancel, a failed read or a refused write never leaves a cut-off file under the file's name. An
  // existing file of that name (names repeat inside a recovered tree) is replaced whole.
  StagedOutput out;
  if (int32_t rc = out.Open(path); rc != kSuccess) return fail(rc);
  if (record.size == 0) {
    if (int32_t rc = out.Commit(path); rc != kSuccess) return fail(rc);
    KeepOriginalTimes(path, record);
    outcome.path = path;
    outcome.stopped = ReportRecover(100, kSuccess, path) == kCancelled;
    return outcome;
  }

  int32_t status = kSuccess;
  std::unique_ptr<RecordContent> content = OpenContent(record, &status);
  if (!content) return fail(status != kSuccess ? status : kErrorReadFault);

  uint64_t written = 0;
  while (written < record.size) {
    std::span<const uint8_t> unit;
    const uint64_t unreadableBefore = content->UnreadableSectors();
    int32_t rc = content->ReadUnit(&unit);
    if (rc != kSuccess || unit.empty()) {
      // A source that cannot be read further: what was read is kept, under a name that says the
      // file is incomplete.
      const ContentEnd cause = rc == kSuccess ? content->EndReason() : ContentEnd::kUnknown;
      if (written != 0) {
        std::string kept = IncompletePath(path);
        if (out.Commit(kept) == kSuccess) {
          outcome.path = kept;
          outcome.bytesWritten = written;
        }
      }
      return fail(rc != kSuccess ? rc : kErrorReadFault, cause);
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(unit.size(), record.size - written));
    // A failed write ends the file with that error: the destination refused the bytes (full,
    // read-only, over quota), and the temporary file goes with the failure.
    if (int32_t wrc = WriteWhole(out.Fd(), unit.data(), n, nullptr); wrc != kSuccess) {
      out.Discard();
      outcome.damagedRanges.clear();
      return fail(wrc);
    }
    // Sectors of this unit the card could not give are zeros in it.
    if (content->UnreadableSectors() != unreadableBefore) {
      if (!outcome.damagedRanges.empty() && outcome.damagedRanges.back().second == written)
        outcome.damagedRanges.back().second = written + n;
      else
        outcome.damagedRanges.emplace_back(written, written + n);
    }
    written += n;
    if (written >= record.size) break;
    auto percent = static_cast<int32_t>(written * 100 / record.size);
    if (int32_t answer = ReportRecover(percent, kSuccess, path); answer != kSuccess) {
      outcome.status = answer;
      outcome.stopped = answer == kCancelled;
      outcome.damagedRanges.clear();
      return outcome;
    }
  }
  // Some file systems (network, FUSE) refuse the bytes only when the file is closed.
  if (int32_t rc = out.Commit(path); rc != kSuccess) {
    outcome.damagedRanges.clear();
    return fail(rc);
  }
  outcome.path = path;
  outcome.bytesWritten = written;
  KeepOriginalTimes(path, record);  // the file is closed: its times are the card's
  // Sectors the card could not give are zeros in the file. It is kept whole (it is all the card
  // gives), but reported as damaged, not as recovered.
  if (content->UnreadableSectors() != 0) return fail(kErrorReadFault, ContentEnd::kUnreadableSectors);
  outcome.stopped = ReportRecover(100, kSuccess, path) == kCancelled;
  return outcome;
}

int32_t RecoveryEngineBase::ExtractPreview(const ResultRecord* record, std::string& previewPath, uint8_t* buffer,
                                           uint32_t* byteCount, PercentProc proc, void* user) {
  auto report = [&](int32_t percent, int32_t error) { return proc ? proc(user, percent, error) : 0; };
  uint32_t capacity = byteCount ? *byteCount : 0;
  if (byteCount) *byteCount = 0;
  if (!record) {
    report(100, kErrorInvalidParameter);
    return kErrorInvalidParameter;
  }

  std::string name(record->Name());
  UniqueFd file;
  std::string filePath;
  if (name.find('.') != std::string::npos) {
    std::string ext = GetExtension(name);
    bool media = HasListEntry(ext, kAudioExtensions) || HasListEntry(ext, kVideoExtensions);
    if (media || HasListEntry(ext, kPhotoExtensions)) {
      std::string folder = PreviewFolder();
      CreateDirectories(folder);
      std::string path = folder + std::string(media ? kPreviewMedia : kPreviewPicture);
      // Linux paths may be long; only a path the system cannot take falls back to the buffer.
      if (path.size() < PATH_MAX) {
        previewPath = path;
        filePath = path;
        RemoveFile(path);
        file = OpenForWriting(path, CreateMode::kCreateAlways);
        if (!file) {
          int32_t rc = LastError();
          previewPath.clear();
          report(100, rc);
          return rc;
        }
      }
    }
  }

  const bool toFile = file.Valid();
  uint64_t amount = toFile ? record->size : std::min<uint64_t>(record->size, buffer ? capacity : 0);
  if (amount == 0) {
    report(100, kSuccess);
    return kSuccess;
  }

  int32_t status = kSuccess;
  uint64_t done = 0;
  std::unique_ptr<RecordContent> content = OpenContent(*record, &status);
  if (!content) {
    if (status == kSuccess) status = kErrorReadFault;
    report(100, status);
  }
  while (content && done < amount) {
    std::span<const uint8_t> unit;
    int32_t rc = content->ReadUnit(&unit);
    if (rc != kSuccess || unit.empty()) {
      status = rc != kSuccess ? rc : kErrorReadFault;
      report(100, status);
      break;
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(unit.size(), amount - done));
    if (toFile) {
      if (int32_t wrc = WriteWhole(file.Get(), unit.data(), n, nullptr); wrc != kSuccess) {
        status = wrc;
        report(100, status);
        break;
      }
    } else {
      std::memcpy(buffer + done, unit.data(), n);
    }
    done += n;
    if (int32_t answer = report(static_cast<int32_t>(done * 100 / amount), kSuccess); answer != kSuccess) {
      status = answer;
      break;
    }
  }

  file.Reset();
  if (toFile && status != kSuccess) {
    // A failed or cancelled preview leaves no half file for a viewer to open.
    RemoveFile(filePath);
    previewPath.clear();
  }
  if (byteCount) *byteCount = toFile ? 0 : static_cast<uint32_t>(done);
  return status;
}

int32_t RecoveryEngineBase::WalkFolderQueue(std::deque<uint32_t>& queue, std::unordered_set<uint32_t>& walked,
                                            uint32_t intervalMs, const std::function<void(uint32_t)>& walk) {
  const int32_t firstAnswer = ReportScan(1, -1);
  uint32_t lastReport = GetTickCount();
  int32_t reports = 0;
  while (!queue.empty()) {
    const uint32_t cluster = queue.front();
    queue.pop_front();
    if (walked.insert(cluster).second) walk(cluster);
    if (GetTickCount() - lastReport < intervalMs) continue;
    lastReport = GetTickCount();
    ++reports;
    int32_t answer = kSuccess;
    if (weight_ == 100) answer = ReportScan(std::min(1 + reports, 79), std::max(100 - reports, 10));
    else if (weight_ == 9) answer = ReportScan(std::min(20 + reports, 79), -1);
    if (answer != kSuccess) return answer;
  }
  if (firstAnswer != kSuccess) return firstAnswer;
  return ReportScan(80, 10);
}

}  // namespace tallow
