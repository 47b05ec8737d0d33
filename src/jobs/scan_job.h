// The scan job without its window: one engine scans one source with a progress callback; its result
// files stay in a scan folder, which is remembered per source so that the findings of the last scan
// can be listed again without scanning.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/recovery_engine.h"
#include "engine/result_record.h"
#include "jobs/scan_source.h"

namespace tallow {

// Progress of a scan as the callbacks report it, already weighted (0..100 over the whole scan).
struct ScanProgress {
  int32_t percent = 0;
  int32_t weight = 100;  // the reporting phase's weight (a deep scan: 9 for the fast phase, 90 for the walk)
  int32_t secondsLeft = -1;
  uint64_t sectorsDone = 0;
  uint64_t sectorsTotal = 0;
  uint64_t found = 0;
};
// Answer 0 to go on, kCancelled to stop.
using ScanObserver = std::function<int32_t(const ScanProgress&)>;

// Runs a new scan on the engine (callbacks installed with weight 100): 0, kCancelled, or the
// engine's error. A fast scan first takes a fresh scan folder from the scan history, so that its
// result files never mix with another scan's.
int32_t RunScan(IFileRecoveryParse& engine, bool deep, const ScanObserver& observer);
// What RunScan does before the engine's Scan: a fast scan takes a fresh scan folder.
void PrepareScanFolder(bool deep);

// The scan folder of the last scan of a source (by its absolute path), remembered in the per-user
// data folder. Empty when the source was never scanned. A scan that found nothing leaves no folder.
void RememberScanFolder(const std::string& sourcePath, const std::string& folder);
std::string LastScanFolder(const std::string& sourcePath);
// The scan history's current scan folder (where a scan that just ran wrote).
std::string CurrentScanFolder();

// One record of a stored result file, with the folder path it lies in.
struct StoredRecord {
  ResultRecord record;
  std::string folderPath;  // ancestor names, each followed by '/'
};
// Calls visit for every record of every result file in folder, file by file in name order. Returns
// the number of result files read.
int ForEachStoredRecord(const std::string& folder, const std::function<void(const StoredRecord&)>& visit);

// The engine's name for a record's engine code ("fast NTFS", "fast FAT", "deep NTFS", "deep FAT",
// "carving").
std::string_view EngineName(uint32_t engineCode);

// Findings of one scan folder: file records per engine and per category (hidden photos not counted).
struct ScanSummary {
  std::map<std::string, uint64_t> filesPerEngine;
  std::map<std::string, uint64_t> foldersPerEngine;
  std::map<std::string, uint64_t> filesPerCategory;
  uint64_t files = 0;
  uint64_t deletedFiles = 0;
};
ScanSummary SummariseScanFolder(const std::string& folder);

}  // namespace tallow

namespace tallow {

// For a deep engine that found an interrupted scan of its volume: continue it, or (newScan) forget
// it so that the scan starts over. True when the scan will continue an earlier one.
bool ApplyResumeChoice(IFileRecoveryParse& engine, bool newScan);
// True when the engine is a deep engine that found an earlier scan of its volume (one that stopped
// before the end, or one that finished: see FoundFinishedScan).
bool FoundInterruptedScan(IFileRecoveryParse& engine);
// True when that earlier scan had finished: the scan then only reopens its results. *endedAt receives
// when it ended (seconds since 1970, 0 when unknown).
bool FoundFinishedScan(IFileRecoveryParse& engine, int64_t* endedAt);

}  // namespace tallow

namespace tallow {

// Files per category as the engine's search answers them (a file that two engines found counts
// once), for the five categories that have extension lists.
std::map<std::string, uint64_t> SearchCategoryCounts(IFileRecoveryParse& engine);
// Puts those counts into a summary of the stores; "others", which no list reaches, keeps the
// stores' count, and the total follows.
void ApplyCategoryCounts(ScanSummary& summary, const std::map<std::string, uint64_t>& counts);

}  // namespace tallow
