/*
 * Runs a scan on a recovery engine and reads back what it stored. RunScan takes a fresh scan
 * folder for a fast scan, then installs ScanCallback, which turns the engine's per-phase progress
 * into a weighted ScanProgress for the observer and passes the observer's answer back to the
 * engine. The folder a scan wrote is remembered per source in an INI file in the scan log folder,
 * under the source path with some characters escaped. ForEachStoredRecord reads every result file
 * in such a folder, and SummariseScanFolder counts its records. SearchCategoryCounts and
 * ApplyCategoryCounts replace those category counts with the engine's search answer, and the
 * resume helpers ask a deep engine's IResumableScan about an earlier scan.
 */
#include "jobs/scan_job.h"

#include <dirent.h>

#include <algorithm>
#include <vector>

#include "engine/file_types.h"
#include "engine/result_store.h"
#include "engine/resumable_scan.h"
#include "engine/scan_history.h"
#include "jobs/recover_job.h"
#include "platform/app_folders.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "signature/deep_recovery.h"

namespace tallow {

namespace {

constexpr std::string_view kLastScansFile = "last_scans.ini";
constexpr std::string_view kLastScansSection = "LastScans";

// user must point at a ScanObserver, as RunScan arranges. The last argument is ignored.
int32_t ScanCallback(void* user, int32_t percent, int32_t weight, int32_t secondsLeft, uint64_t done, uint64_t total,
                     uint64_t found, int32_t) {
  auto* observer = static_cast<const ScanObserver*>(user);
  ScanProgress p;
  // Turns a phase-local percent into one over the whole scan. For example, 50 in a phase of weight
  // 90 gives 45; the clamp keeps odd engine values within 0..100.
  p.percent = std::clamp(percent * weight / 100, 0, 100);
  p.weight = weight;
  p.secondsLeft = secondsLeft;
  p.sectorsDone = done;
  p.sectorsTotal = total;
  p.found = found;
  // The observer's answer goes straight back to the engine, so returning kCancelled stops the
  // scan.
  return (*observer)(p);
}

std::string LastScansPath() { return GetScanLogFolder() + "/" + std::string(kLastScansFile); }

// A path as an INI key: '%', '=', '[', ']' and ';' would end or hide the key, so they are escaped.
std::string KeyFor(const std::string& path) {
  std::string key;
  for (char c : path) {
    if (c == '%' || c == '=' || c == '[' || c == ']' || c == ';') {
      static const char* hex = "0123456789ABCDEF";
      key += '%';
      // '=' (0x3D) becomes "%3D". Escaping '%' as well keeps "a%3Db" and "a=b" as two different
      // keys.
      key += hex[(c >> 4) & 15];
      key += hex[c & 15];
    } else {
      key += c;
    }
  }
  return key;
}

// Files with these endings are never opened as result stores.
bool IsSideFile(std::string_view name) { return name.ends_with("_Relation") || name.ends_with("_DirInfo"); }

}  // namespace

void PrepareScanFolder(bool deep) {
  if (deep) return;  // the combined engine chooses a new or the resumed folder itself
  ScanHistory& history = ScanHistory::Get();
  history.StartNewScanFolder();
  history.WriteIndex();  // the folder number is taken: the next process must not reuse it
}

int32_t RunScan(IFileRecoveryParse& engine, bool deep, const ScanObserver& observer) {
  PrepareScanFolder(deep);
  // The callback is installed only when the observer is non-empty. The observer's address is the
  // user pointer, so the observer must outlive Scan, which holds as long as Scan only calls back
  // before it returns. The const_cast only fits the void* slot; ScanCallback casts the pointer
  // back to const.
  engine.SetCallbacks(observer ? ScanCallback : nullptr, nullptr, const_cast<ScanObserver*>(&observer), 100);
  return engine.Scan(nullptr);
}

void RememberScanFolder(const std::string& sourcePath, const std::string& folder) {
  CreateDirectories(GetScanLogFolder());
  // The folder is created first so the INI write has somewhere to go.
  WriteIniString(LastScansPath(), kLastScansSection, KeyFor(sourcePath), folder);
}

std::string LastScanFolder(const std::string& sourcePath) {
  // A missing file or key falls back to "", which means the source was never remembered.
  std::string folder = ReadIniString(LastScansPath(), kLastScansSection, KeyFor(sourcePath), "");
  return folder;
}

std::string CurrentScanFolder() { return ScanHistory::Get().CurrentScanFolder(); }

int ForEachStoredRecord(const std::string& folder, const std::function<void(const StoredRecord&)>& visit) {
  std::vector<std::string> names;
  // A folder that cannot be opened yields no names and a return of 0.
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name.starts_with(".") || IsSideFile(name) || name.ends_with(".ini") || name == "config") continue;
      // DT_UNKNOWN is kept because some file systems do not fill d_type. A name that is no store
      // then fails OpenStoreIn and is skipped.
      if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
      names.emplace_back(name);
    }
    ::closedir(dir);
  }
  // readdir gives no defined order; sorting gives the name order the callers rely on.
  std::sort(names.begin(), names.end());
  int files = 0;
  for (const std::string& name : names) {
    ResultStore store;
    // Only stores that open count toward the result.
    if (store.OpenStoreIn(folder, name) != 0) continue;
    ++files;
    StoredRecord stored;
    // Record numbers start at 1 and are capped at the 32-bit range that ReadRecord takes. The
    // first failed read ends that file.
    for (uint64_t n = 1; n <= store.RecordCount() && n <= UINT32_MAX; ++n) {
      if (store.ReadRecord(static_cast<uint32_t>(n), &stored.record) != 0) break;
      // stored is reused for every record, so its path is emptied before each fill.
      stored.folderPath.clear();
      store.GetFolderPath(stored.record, stored.folderPath);
      visit(stored);
    }
  }
  return files;
}

std::string_view EngineName(uint32_t engineCode) {
  switch (engineCode) {
    case kEngineFastNtfs: return "fast NTFS";
    case kEngineFastFat: return "fast FAT";
    case kEngineDeepNtfs: return "deep NTFS";
    case kEngineDeepFat: return "deep FAT";
    case kEngineCarving: return "carving";
    case kEngineFastExfat: return "fast exFAT";
    case kEngineDeepExfat: return "deep exFAT";
    default: return "unknown";
  }
}

ScanSummary SummariseScanFolder(const std::string& folder) {
  ScanSummary summary;
  ForEachStoredRecord(folder, [&](const StoredRecord& s) {
    std::string engine(EngineName(s.record.engineCode));
    // Folders are counted per engine only, never as files or categories.
    if (s.record.isFolder) {
      ++summary.foldersPerEngine[engine];
      return;
    }
    // Hidden photos are dropped before any file count is raised.
    if (IsHiddenPhoto(s.record.Name(), s.record.contentOk)) return;
    ++summary.filesPerEngine[engine];
    ++summary.filesPerCategory[std::string(ClassifyName(s.record.Name()))];
    ++summary.files;
    if (s.record.isDeleted) ++summary.deletedFiles;
  });
  return summary;
}

bool FoundInterruptedScan(IFileRecoveryParse& engine) {
  IResumableScan* deep = engine.ResumableScan();
  return deep && deep->CanResume();
}

bool FoundFinishedScan(IFileRecoveryParse& engine, int64_t* endedAt) {
  // Zeroed first, so *endedAt reads 0 whenever the answer is false.
  if (endedAt) *endedAt = 0;
  IResumableScan* deep = engine.ResumableScan();
  return deep && deep->CanResume() && deep->EarlierScanFinished(endedAt);
}

bool ApplyResumeChoice(IFileRecoveryParse& engine, bool newScan) {
  IResumableScan* deep = engine.ResumableScan();
  // False covers both a non-deep engine and one with nothing to resume.
  if (!deep || !deep->CanResume()) return false;
  if (newScan) {
    deep->DeclineResume();
    return false;
  }
  return true;
}

std::map<std::string, uint64_t> SearchCategoryCounts(IFileRecoveryParse& engine) {
  // The five extension lists are joined into one search string.
  std::string lists = std::string(kPhotoExtensions) + std::string(kAudioExtensions) + std::string(kVideoExtensions) +
                      std::string(kDocumentExtensions) + std::string(kArchiveExtensions);
  RecordVector found;
  engine.SetSearchCallback(nullptr, nullptr);
  std::map<std::string, uint64_t> counts;
  // A cancelled search yields an empty map; any other result still counts what was found.
  if (engine.Search(lists, found) == kCancelled) return counts;
  for (const ResultRecord& r : found)
    if (!r.isFolder) ++counts[CategoryFolderFor(r.Name())];
  return counts;
}

void ApplyCategoryCounts(ScanSummary& summary, const std::map<std::string, uint64_t>& counts) {
  // The "others" count is read before the map is replaced, because the search lists never reach
  // that category. For example, stores with others 7 and counts {photos: 10} give {photos: 10,
  // others: 7} and a total of 17.
  uint64_t others = summary.filesPerCategory[std::string(kCategoryOthers)];
  summary.filesPerCategory = counts;
  summary.filesPerCategory[std::string(kCategoryOthers)] += others;
  summary.files = 0;
  // The total is recomputed from the categories alone.
  for (const auto& [category, count] : summary.filesPerCategory) summary.files += count;
}

}  // namespace tallow
