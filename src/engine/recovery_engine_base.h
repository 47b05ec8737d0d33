// The part of an engine that every store-backed engine shares: callbacks, browsing, counting, paths
// and search answered from its ResultStore, and the output rules of Recover and ExtractPreview. An
// engine adds opening, scanning, and OpenContent (how a record's bytes are read).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/file_output.h"
#include "engine/recovery_engine.h"
#include "engine/result_store.h"

namespace tallow {

class RecoveryEngineBase : public IFileRecoveryParse {
 public:
  int32_t SetCallbacks(ScanProgressProc scanProc, RecoverProgressProc recoverProc, void* user,
                       int32_t weight) override;
  // Flushes the store, then lists the folder (top level: TopLevelKey()); 87 for a null folder with a
  // nonzero keyHigh.
  int32_t GetChildren(const ResultRecord* folder, uint32_t keyHigh, RecordVector& out) override;
  int32_t GetFileCount(const ResultRecord* folder, uint32_t keyHigh, uint32_t* count) override;
  uint64_t GetRecordCount() override;
  int32_t GetFullPath(const ResultRecord& record, std::string& path) override;
  // A file record to exactly destination (missing folders created, the file truncated first); a
  // folder record as a tree below destination: the chosen folder is listed at its own depth in the
  // scan (FolderDepth), each sub-folder one level deeper, so trees chosen at any depth come out whole.
  // rootSeparators only matters when the store cannot tell the folder's depth.
  RecoverOutcome Recover(const ResultRecord* record, const std::string& destination, int32_t rootSeparators) override;
  int32_t GetNextFreeRange(uint64_t*, uint64_t*) override { return 0; }
  int32_t SetSearchCallback(PercentProc proc, void* user) override;
  int32_t Search(const std::string& extensionList, RecordVector& out) override;
  int32_t LoadAllocationMap() override { return 0; }
  int32_t ExtractPreview(const ResultRecord* record, std::string& previewPath, uint8_t* buffer,
                         uint32_t* byteCount, PercentProc proc, void* user) override;

  // Writes one record to path: a file's bytes, or for a folder record the folder itself (its
  // children follow through the recover queue). Reports the file's end at 100 percent.
  RecoverOutcome CopyFileOut(const ResultRecord& record, const std::string& path);

  ResultStore& Store() { return store_; }

 protected:
  // How the engine reads a record's bytes; null with *status set when it cannot (29 for a read unit
  // above kMaxReadUnit, 30 for an unreadable start, ...).
  virtual std::unique_ptr<RecordContent> OpenContent(const ResultRecord& record, int32_t* status) = 0;
  // The key of the volume's top level (0: the first folder of the relation map).
  virtual uint64_t TopLevelKey() const { return 0; }
  // The depth (key high half) under which a folder record's own children are listed: one below the
  // folder that lists it in the store. False when the store does not list the record anywhere.
  virtual bool FolderDepth(const ResultRecord& folder, uint32_t* depth);

  // Reports scan progress; returns the callback's answer (0 without a callback).
  int32_t ReportScan(int32_t percent, int32_t secondsLeft, uint64_t done = 0, uint64_t total = 0,
                     uint64_t found = 0);
  int32_t ReportRecover(int32_t percent, int32_t status, const std::string& path);
  // The folder walk of a fast scan: walk(cluster) once for every queued cluster not walked before
  // (walk may queue more). Nothing tells how much of the tree is left, so the reports every
  // intervalMs creep up by one and stay below the 80 percent of the folder pass that follows; an
  // answer to the first report is only remembered. Returns the first nonzero answer (the walk
  // stops there), else the answer to the report of 80 percent.
  int32_t WalkFolderQueue(std::deque<uint32_t>& queue, std::unordered_set<uint32_t>& walked, uint32_t intervalMs,
                          const std::function<void(uint32_t)>& walk);

  ResultStore store_;
  ScanProgressProc scanProc_ = nullptr;
  RecoverProgressProc recoverProc_ = nullptr;
  void* user_ = nullptr;
  int32_t weight_ = 100;
  PercentProc searchProc_ = nullptr;
  void* searchUser_ = nullptr;
  uint16_t volumeTag_ = 0;

 private:
  struct QueuedFolder {
    ResultRecord folder;
    std::string parentPath;  // destination of the folder that holds it
    uint32_t depth;          // key high half of its own children
  };
  std::deque<QueuedFolder> recoverQueue_;
  std::string currentFolderPath_;
  uint32_t currentDepth_ = 0;
};

}  // namespace tallow
