// tallowmere-cli: the recovery engines without a window, for scripts and headless machines.
// Results go to stdout (text, or JSON with --json), progress and errors to stderr.
// Exit status: 0 done, 1 the job ran but something failed, 2 bad input, 130 interrupted (Ctrl-C).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/language_table.h"
#include "disk/disk_enumerator.h"
#include "disk/disk_image.h"
#include "disk/drive_numbers.h"
#include "disk/sector_device.h"
#include "engine/file_types.h"
#include "engine/resumable_scan.h"
#include "jobs/recover_job.h"
#include "jobs/scan_job.h"
#include "jobs/scan_source.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/file_time.h"
#include "platform/privileges.h"

namespace tallow {
namespace {

// Exit statuses the command runners return; 130 follows the shell habit of 128 plus the signal
// number, and SIGINT is 2.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// Printed to stderr when no command is given, and to stdout for --help, -h or help.
constexpr const char* kUsage =
    "Usage: tallowmere-cli COMMAND [ARGUMENTS] [OPTIONS]\n"
    "\n"
    "Finds deleted and lost files on memory cards, USB sticks and disk images, and copies them to a\n"
    "safe folder. Sources (devices, partitions, image files) are only ever read.\n"
    "\n"
    "Commands:\n"
    "  disks [--all] [--json]            list removable disks with their volumes, gaps and free space\n"
    "                                    (--all: every disk)\n"
    "  scan SOURCE [--fast] [--new] [--json]\n"
    "                                    scan an image file or a /dev node and count the findings; a\n"
    "                                    deep scan unless --fast; an interrupted deep scan of the same\n"
    "                                    card is continued, a finished one reopened, unless --new\n"
    "  files SOURCE [--json]             list the findings of the last scan of SOURCE\n"
    "  recover SOURCE --to DIR [--types LIST] [--fast] [--new] [--json]\n"
    "                                    scan (or reopen), then recover into DIR/<category>/<name>;\n"
    "                                    LIST: photo,audio,video,document,archive,others, extensions\n"
    "                                    (jpg,cr2) or all; default photo,audio,video\n"
    "  image SOURCE FILE.img [--json]    copy a disk or partition sector by sector into an image file;\n"
    "                                    unreadable sectors are written as zeros and listed\n"
    "\n"
    "Options:\n"
    "  --quiet      no progress on stderr\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "\n"
    "Exit status: 0 done, 1 the job ran but something failed, 2 bad input, 130 interrupted.\n";

// Ctrl-C asks the running job to stop the way the Cancel button does; a second Ctrl-C ends the
// program at once (the handler is reset after the first).
std::atomic<bool> g_interrupted{false};

// Does nothing but set the flag. The scan, search, recover and image callbacks each read
// g_interrupted and return kCancelled, so the job stops at its next progress report rather than
// inside the handler.
extern "C" void OnInterrupt(int) { g_interrupted.store(true); }

// SA_RESETHAND puts the default action back once the first SIGINT has been delivered, so the
// second Ctrl-C ends the process. The empty mask blocks no other signal while the handler runs.
void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

// Progress on stderr: a bar that redraws itself on a terminal, plain lines otherwise, nothing when
// quiet.
class ProgressDisplay {
 public:
  // Whether stderr is a terminal is decided once here, and it picks the redrawn bar or plain lines
  // for the life of the display.
  explicit ProgressDisplay(bool quiet) : quiet_(quiet), terminal_(isatty(STDERR_FILENO) != 0) {}

  // Percent is clamped to 0..100 first. On a terminal, a redraw is skipped only when stage and
  // percent are both unchanged and less than 200 ms have passed, so the detail text still
  // refreshes about five times a second. Example: 37% fills 37 * 30 / 100 = 11 of the 30 cells,
  // giving 11 '#' and 19 '-'.
  void Update(std::string_view stage, int32_t percent, const std::string& detail) {
    if (quiet_) return;
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    uint64_t now = GetTickCount64();
    if (terminal_) {
      if (percent == lastPercent_ && now - lastDraw_ < 200 && stage == stage_) return;
      constexpr int kWidth = 30;
      int filled = percent * kWidth / 100;
      std::string bar(static_cast<size_t>(filled), '#');
      bar.append(static_cast<size_t>(kWidth - filled), '-');
      // "\r\033[K" moves to the start of the line and clears it, so each draw overwrites the last
      // bar in place.
      std::fprintf(stderr, "\r\033[K%.*s [%s] %3d%% %s", static_cast<int>(stage.size()), stage.data(), bar.c_str(),
                   percent, detail.c_str());
      drawn_ = true;
    } else {
      // Plain lines (a log, a pipe): one every ten percent is enough.
      if (stage == stage_ && lastPercent_ >= 0 && percent / 10 == lastPercent_ / 10) return;
      // Reached on a new stage, after Finish (lastPercent_ is -1), or when the tens digit changes.
      // For example 42 then 47 prints once, and 50 prints again.
      std::fprintf(stderr, "%.*s: %d%% %s\n", static_cast<int>(stage.size()), stage.data(), percent, detail.c_str());
    }
    // The remembered percent, time and stage change only when something was printed, so a skipped
    // update never moves the thresholds.
    std::fflush(stderr);
    lastPercent_ = percent;
    lastDraw_ = now;
    stage_ = stage;
  }

  // Ends the bar's line, so text printed next starts on a line of its own. It resets lastPercent_
  // so the next Update prints even at an equal percent; stage_ is kept.
  void Finish() {
    if (drawn_) std::fputs("\n", stderr);
    drawn_ = false;
    lastPercent_ = -1;
  }

 private:
  bool quiet_;
  bool terminal_;
  bool drawn_ = false;
  int32_t lastPercent_ = -1;
  uint64_t lastDraw_ = 0;
  std::string stage_;
};

std::string Json(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// ISO 8601 in UTC, or null for a time the record does not hold.
std::string JsonTime(uint64_t fileTime) {
  // A zero time, or one that FileTimeToSystemTime rejects, becomes the JSON literal null.
  // Otherwise the result already carries its quotes, so callers paste it into the object as it is.
  SystemTime st;
  if (fileTime == 0 || !FileTimeToSystemTime(fileTime, &st)) return "null";
  char text[40];
  std::snprintf(text, sizeof text, "\"%04u-%02u-%02uT%02u:%02u:%02uZ\"", st.year, st.month, st.day, st.hour, st.minute,
                st.second);
  return text;
}

// Text counterpart of JsonTime: minutes only, and "-" where the record holds no time.
std::string TextTime(uint64_t fileTime) {
  SystemTime st;
  if (fileTime == 0 || !FileTimeToSystemTime(fileTime, &st)) return "-";
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", st.year, st.month, st.day, st.hour, st.minute);
  return text;
}

// Prints the message with the program's prefix and returns status, so every runner can end with
// return Fail(...).
int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "tallowmere-cli: %s\n", message.c_str());
  return status;
}

// Flags and values collected by ParseOptions. fresh is set by --new. haveTypes records that
// --types was given even when its value is empty; an empty `to` counts as --to not given.
struct Options {
  std::string command;
  std::vector<std::string> positional;
  bool all = false, json = false, fast = false, fresh = false, quiet = false;
  std::string to;
  std::string types;
  bool haveTypes = false;
};

// Parses the words after the command; false with a message for an unknown or incomplete option.
bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  // Starts at 2 because argv[1] is the command. Options and positional words may be mixed in any
  // order after it. The value lambda takes the next word and moves i past it; a missing or empty
  // next word is an error. A lone "-" is kept as a positional word.
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        *error = std::string(arg) + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    if (arg == "--all") o->all = true;
    else if (arg == "--json") o->json = true;
    else if (arg == "--fast") o->fast = true;
    else if (arg == "--new") o->fresh = true;
    else if (arg == "--quiet" || arg == "-q") o->quiet = true;
    else if (arg == "--to") {
      if (!value(&o->to)) return false;
    } else if (arg.starts_with("--to=")) {
      // The inline form takes whatever follows '=', so "--to=" leaves `to` empty, which later
      // reads as --to missing.
      o->to = std::string(arg.substr(5));
    } else if (arg == "--types") {
      if (!value(&o->types)) return false;
      o->haveTypes = true;
    } else if (arg.starts_with("--types=")) {
      o->types = std::string(arg.substr(8));
      o->haveTypes = true;
    } else if (arg.starts_with("-") && arg != "-") {
      *error = "unknown option '" + std::string(arg) + "' (see --help)";
      return false;
    } else {
      o->positional.emplace_back(arg);
    }
  }
  return true;
}

// allowed is the command's space-separated option list, searched as a substring. Options are
// checked in a fixed order, so the error names the first one that does not apply. --quiet is not
// checked, so every command accepts it.
bool AllowedOptions(const Options& o, std::string_view allowed, std::string* error) {
  auto check = [&](bool set, std::string_view name) {
    if (set && allowed.find(name) == std::string_view::npos) {
      *error = std::string(name) + " does not apply to '" + o.command + "'";
      return false;
    }
    return true;
  };
  return check(o.all, "--all") && check(o.json, "--json") && check(o.fast, "--fast") && check(o.fresh, "--new") &&
         check(!o.to.empty(), "--to") && check(o.haveTypes, "--types");
}

// ---- disks ----------------------------------------------------------------------------------------

int RunDisks(const Options& o) {
  // A count of zero from Enumerate is reported as an unreadable disk list under the sysfs block
  // directory.
  DiskEnumerator enumerator;
  if (enumerator.Enumerate() == 0) return Fail(kExitFailed, "cannot read the disk list (" + SysfsRoot() + "/block)");
  std::vector<PartitionRecord> records;
  enumerator.GetAllEntries(records);
  // The JSON is built by hand and printed once at the end. Each disk object leaves its "entries"
  // array open, and that array is closed with "]}" when the next disk starts.
  std::string json = "{\"disks\":[";
  bool firstDisk = true;
  int32_t currentDisk = -1;
  bool firstEntry = true;
  int shown = 0;
  std::string firstDenied;  // the first disk this user may not read
  // A new disk header opens whenever diskNumber differs from the previous record's, so the
  // grouping relies on one disk's records arriving together.
  for (const PartitionRecord& r : records) {
    // Without --all, the records of non-removable disks are skipped whole, header included.
    bool removable = IsRemovableDisk(r.diskNumber);
    if (!o.all && !removable) continue;
    if (r.diskNumber != currentDisk) {
      currentDisk = r.diskNumber;
      std::string name = DriveNumbers::Instance().NameOf(r.diskNumber).value_or("?");
      uint64_t length = DiskSizeBytes(r.diskNumber);
      // Permission is probed on the disk node. Only the first denied node is kept, for the single
      // advice line printed after the list.
      bool readable = !ReadPermissionDenied(DevfsRoot() + "/" + name);
      if (!readable && firstDenied.empty()) firstDenied = DevfsRoot() + "/" + name;
      ++shown;
      if (o.json) {
        if (!firstDisk) json += "]},";
        firstDisk = false;
        firstEntry = true;
        json += "{\"number\":" + std::to_string(r.diskNumber) + ",\"device\":" + Json(DevfsRoot() + "/" + name) +
                ",\"removable\":" + (removable ? "true" : "false") + ",\"readable\":" + (readable ? "true" : "false") +
                ",\"sizeBytes\":" + std::to_string(length) + ",\"entries\":[";
      } else {
        std::printf("Disk %d  %s/%s  %s%s%s\n", r.diskNumber, DevfsRoot().c_str(), name.c_str(),
                    FormatSize(static_cast<int64_t>(length)).c_str(), removable ? "  removable" : "",
                    readable ? "" : "  (no permission to read)");
      }
    }
    // A gap never starts at sector 0 (the walk starts at the first track), a whole disk always does.
    std::string kind = !r.IsGapOrWholeDisk() ? "volume" : r.firstSector == 0 ? "disk" : "unallocated";
    // Without the right to read a device its file system cannot be probed: say so rather than call it
    // empty.
    bool readable = !ReadPermissionDenied(r.rootPath);
    if (o.json) {
      if (!firstEntry) json += ",";
      firstEntry = false;
      json += "{\"tag\":" + std::to_string(r.volumeTag) + ",\"kind\":" + Json(kind) +
              ",\"readable\":" + (readable ? "true" : "false") +
              ",\"device\":" + Json(r.rootPath) + ",\"partition\":" + std::to_string(r.partitionNumber) +
              ",\"type\":" + std::to_string(r.partitionType) + ",\"fileSystem\":" + Json(r.fileSystemName) +
              ",\"label\":" + Json(r.volumeLabel) + ",\"mountPoint\":" + Json(r.mountPoint) +
              ",\"firstSector\":" + std::to_string(r.firstSector) + ",\"sectors\":" + std::to_string(r.length) +
              ",\"sectorSize\":" + std::to_string(r.sectorSize) + ",\"totalBytes\":" + std::to_string(r.totalBytes) +
              ",\"usedBytes\":" + std::to_string(r.usedBytes) + ",\"freeBytes\":" + std::to_string(r.freeBytes) + "}";
    } else {
      // Wording for the text line. An unallocated gap is named as such before permission is
      // considered, since a gap has no file system to probe.
      std::string what = kind == "unallocated" ? "unallocated space"
                         : !readable           ? "no permission to read"
                         : kind == "volume"    ? (r.fileSystemName.empty() ? "unknown file system" : r.fileSystemName)
                                               : "whole disk, no volume";
      std::printf("  %3u  %-14s %-22s %10s", r.volumeTag, kind == "volume" ? r.rootPath.c_str() : "",
                  what.c_str(), FormatSize(static_cast<int64_t>(r.length * r.sectorSize)).c_str());
      // The second number is firstSector + length, one past the last sector. For example, first
      // 2048 and length 1000 print "2048-3048".
      std::printf("  sectors %" PRIu64 "-%" PRIu64, r.firstSector, r.firstSector + r.length);
      if (!r.volumeLabel.empty()) std::printf("  \"%s\"", r.volumeLabel.c_str());
      if (!r.mountPoint.empty())
        std::printf("  on %s (%s free)", r.mountPoint.c_str(), FormatSize(static_cast<int64_t>(r.freeBytes)).c_str());
      std::printf("\n");
    }
  }
  // If any disk was opened, its entries and object are closed first; then the disks array and
  // outer object close. With nothing shown, the output is {"disks":[]}.
  if (o.json) {
    if (!firstDisk) json += "]}";
    json += "]}";
    std::printf("%s\n", json.c_str());
  } else if (shown == 0) {
    std::printf(o.all ? "No disks found.\n" : "No removable disks found (--all lists every disk).\n");
  }
  // The permission advice goes to stderr only; listing still succeeded, so the status stays 0.
  if (!firstDenied.empty())
    std::fprintf(stderr, "tallowmere-cli: disks without permission to read cannot be scanned as this user. %s\n",
                 AccessDeniedAdvice(firstDenied).c_str());
  return kExitOk;
}

// ---- scan, files, recover -----------------------------------------------------------------------

std::string ScanDetail(const ScanProgress& p) {
  // Builds, for example, "500/2000 sectors, 3 found" followed by ", <duration> left". The sector
  // part is omitted when the total is unknown (0), and the time part when secondsLeft is negative.
  std::string detail;
  if (p.sectorsTotal != 0)
    detail = std::to_string(p.sectorsDone) + "/" + std::to_string(p.sectorsTotal) + " sectors, " +
             std::to_string(p.found) + " found";
  if (p.secondsLeft >= 0) detail += (detail.empty() ? "" : ", ") + FormatDuration(p.secondsLeft) + " left";
  return detail;
}

// Scans a source (deep unless fast; a deep scan continues an interrupted one unless fresh). Leaves
// the engine for searching and recovering; *folder receives the scan folder.
int32_t ScanSourceWith(const ScanSource& source, const Options& o, ProgressDisplay& progress,
                       std::unique_ptr<IFileRecoveryParse>* engineOut, std::string* folder, std::string* error,
                       bool* resumed) {
  // A deep engine unless --fast. When creation fails, *error explains why and no engine is handed
  // out; callers test the engine, not the returned code.
  auto engine = CreateEngineFor(source, !o.fast, error);
  if (!engine) return kErrorNotSupported;
  *resumed = !o.fast && ApplyResumeChoice(*engine, o.fresh);
  // Null for an engine without a resumable scan, which is why every use below tests deep first.
  IResumableScan* deep = engine->ResumableScan();
  // Returning kCancelled is how a Ctrl-C reaches the scan. The observer captures locals by
  // reference and is used only during RunScan.
  ScanObserver observer = [&](const ScanProgress& p) {
    if (g_interrupted.load()) return kCancelled;
    progress.Update(*resumed ? "scan (continued)" : "scan", p.percent, ScanDetail(p));
    return 0;
  };
  int32_t rc = RunScan(*engine, !o.fast, observer);
  // The bar is finished before the notes, so they do not land on the bar's line.
  progress.Finish();
  if (deep && deep->UnreadableSectors() != 0)
    std::fprintf(stderr, "note: %" PRIu64 " unreadable sectors were skipped\n", deep->UnreadableSectors());
  // A cancelled file-system pass is not reported here; the caller reports the cancel itself.
  if (deep && deep->FastPhaseResult() != 0 && deep->FastPhaseResult() != kCancelled)
    std::fprintf(stderr, "note: the file-system pass failed (%s); the whole volume was walked instead\n",
                 ErrorMessage(deep->FastPhaseResult()).c_str());
  // Whether the scan really went on from the earlier one (a damaged state starts it over). A finished
  // scan of this very volume is reopened, not repeated: say so, since its findings are those of the
  // earlier run.
  if (deep) *resumed = deep->Resumed();
  if (deep && deep->Reopened())
    std::fprintf(stderr, "tallowmere-cli: reopening the scan of %s (%s); --new scans it again\n", source.path.c_str(),
                 deep->ScanFolder().c_str());
  // The folder the engine wrote its results into, whatever ended the scan.
  *folder = deep && !deep->ScanFolder().empty() ? deep->ScanFolder() : CurrentScanFolder();
  // Stored under the source's history key; the files command finds the folder again through
  // LastScanFolder with the same key.
  RememberScanFolder(source.HistoryKey(), *folder);
  *engineOut = std::move(engine);
  return rc;
}

// Where a volume of a partitioned image or disk lies, for its JSON line; empty for a whole source.
std::string JsonPlace(const ScanSource& source) {
  // Only a volume split out of a partition table carries place fields; partition number 0 marks an
  // unallocated gap.
  if (!source.inTable) return "";
  return ",\"partition\":" + std::to_string(source.partitionNumber) +
         ",\"kind\":" + Json(source.partitionNumber == 0 ? "unallocated" : "volume") +
         ",\"fileSystem\":" + Json(source.fileSystem) + ",\"firstSector\":" + std::to_string(source.firstSector) +
         ",\"sectors\":" + std::to_string(source.sectorCount);
}

// "partition 2 (FAT32, sectors 2048-...)" or "unallocated sectors ..." for the text output.
std::string TextPlace(const ScanSource& source) {
  // The end printed is firstSector + sectorCount, one past the last sector, as in the disks
  // listing.
  std::string range = "sectors " + std::to_string(source.firstSector) + "-" +
                      std::to_string(source.firstSector + source.sectorCount);
  if (source.partitionNumber == 0) return "unallocated " + range;
  return "partition " + std::to_string(source.partitionNumber) + " (" +
         (source.fileSystem.empty() ? std::string("unknown file system") : source.fileSystem) + ", " + range + ")";
}

// The volumes to scan: the partitions of a partitioned image or whole disk (a deep scan also walks
// the gaps), else the source itself.
std::vector<ScanSource> VolumesOf(const ScanSource& source, bool deep) {
  // An unpartitioned source yields no parts and stands for itself as the single volume.
  std::vector<ScanSource> parts = SplitSource(source, deep);
  if (parts.empty()) parts.push_back(source);
  return parts;
}

// Declared ahead because RunScanCommand, defined first, calls it.
int ScanOneVolume(const ScanSource& source, const Options& o);

int RunScanCommand(const Options& o) {
  ScanSource whole;
  std::string error;
  // positional[0] exists, because Main has already checked the argument count.
  if (!ResolveSource(o.positional[0], &whole, &error)) return Fail(kExitUsage, error);
  std::vector<ScanSource> volumes = VolumesOf(whole, !o.fast);
  // A source that is not split is scanned directly with no "==" header. A table with a single
  // volume still goes through the loop, so its place is printed.
  if (volumes.size() == 1 && !volumes[0].inTable) return ScanOneVolume(whole, o);
  int status = kExitOk;
  size_t scanned = 0;
  for (const ScanSource& volume : volumes) {
    if (!o.json) std::printf("== %s of %s\n", TextPlace(volume).c_str(), volume.path.c_str());
    // A fast scan passes over a partition it cannot read the file system of.
    if (o.fast && volume.fileSystem.empty()) {
      std::fprintf(stderr, "tallowmere-cli: %s: no file system this program reads; skipped\n",
                   TextPlace(volume).c_str());
      continue;
    }
    ++scanned;
    int rc = ScanOneVolume(volume, o);
    // Ctrl-C stops the remaining volumes at once. Any other failure is remembered (the last one
    // wins) and the loop goes on to the next volume.
    if (rc == kExitInterrupted) return rc;
    if (rc != kExitOk) status = rc;
  }
  // Reached only in a fast scan when every partition was skipped for lacking a known file system.
  if (scanned == 0) return Fail(kExitUsage, "no partition of '" + whole.path + "' holds a file system this program reads");
  return status;
}

int ScanOneVolume(const ScanSource& source, const Options& o) {
  std::string error;
  // Each volume gets its own display, so each scan's bar starts from a clean state.
  ProgressDisplay progress(o.quiet);
  std::unique_ptr<IFileRecoveryParse> engine;
  std::string folder;
  bool resumed = false;
  int32_t rc = ScanSourceWith(source, o, progress, &engine, &folder, &error, &resumed);
  if (!engine) return Fail(kExitUsage, error);
  uint64_t sectorsDone = 0, sectorsTotal = 0, unreadable = 0;
  int32_t fastResult = 0;
  bool reopened = false;
  // The counters are read now, while the engine still exists; it is released a few lines below.
  if (IResumableScan* deep = engine->ResumableScan()) {
    sectorsDone = deep->SectorsProcessed();
    sectorsTotal = deep->SectorsTotal();
    unreadable = deep->UnreadableSectors();
    fastResult = deep->FastPhaseResult();
    reopened = deep->Reopened();
  }
  auto categoryCounts = SearchCategoryCounts(*engine);
  engine.reset();  // closes the result stores, so that everything found is in the files
  // Totals come from the stored files after closing. Category counts are taken from the engine
  // before the close and merged in.
  ScanSummary summary = SummariseScanFolder(folder);
  ApplyCategoryCounts(summary, categoryCounts);
  // A cancel exits with 130. A device that stopped answering is a failure instead, though both
  // show as interrupted.
  bool cancelled = rc == kCancelled;
  // The card stopped answering (taken out, its reader unplugged): the scan stopped where it was.
  const bool gone = rc == kErrorNotReady;
  if (o.json) {
    // One JSON object per volume, on one line. "continued" and "resumed" are both written from the
    // same flag.
    std::string json = "{\"source\":" + Json(source.path) + JsonPlace(source) + ",\"mode\":" + Json(o.fast ? "fast" : "deep") +
                       ",\"continued\":" + (resumed ? "true" : "false") +
                       ",\"resumed\":" + (resumed ? "true" : "false") +
                       ",\"reopened\":" + (reopened ? "true" : "false") +
                       ",\"sectorsProcessed\":" + std::to_string(sectorsDone) +
                       ",\"sectorsTotal\":" + std::to_string(sectorsTotal) +
                       ",\"unreadableSectors\":" + std::to_string(unreadable) +
                       ",\"cancelled\":" + (cancelled ? "true" : "false") +
                       ",\"interrupted\":" + (cancelled || gone ? "true" : "false") + ",\"result\":" + std::to_string(rc) +
                       ",\"fileSystemPassResult\":" + std::to_string(fastResult) +
                       ",\"scanFolder\":" + Json(folder) + ",\"files\":" + std::to_string(summary.files) +
                       ",\"deletedFiles\":" + std::to_string(summary.deletedFiles) + ",\"engines\":{";
    bool first = true;
    for (const auto& [name, count] : summary.filesPerEngine) {
      json += (first ? "" : ",") + Json(name) + ":" + std::to_string(count);
      first = false;
    }
    json += "},\"categories\":{";
    first = true;
    // All six categories appear in this fixed order, with 0 for any that are absent; the text
    // output lists only non-zero counts, in map order.
    for (std::string_view category : {kCategoryPhoto, kCategoryAudio, kCategoryVideo, kCategoryDocument,
                                      kCategoryArchive, kCategoryOthers}) {
      auto it = summary.filesPerCategory.find(std::string(category));
      json += (first ? "" : ",") + Json(category) + ":" +
              std::to_string(it == summary.filesPerCategory.end() ? 0 : it->second);
      first = false;
    }
    // The two closing braces end the categories object and the outer object.
    std::printf("%s}}\n", json.c_str());
  } else {
    std::printf("%s scan of %s%s: %" PRIu64 " files found\n", o.fast ? "Fast" : "Deep", source.path.c_str(),
                cancelled || gone ? " (interrupted)" : (reopened ? " (reopened)" : resumed ? " (continued)" : ""),
                summary.files);
    std::printf("Per engine (a file that two engines found is listed by both):\n");
    for (const auto& [name, count] : summary.filesPerEngine) std::printf("  %-10s %10" PRIu64 "\n", name.c_str(), count);
    std::printf("Per category:\n");
    for (const auto& [category, count] : summary.filesPerCategory)
      if (count != 0) std::printf("  %-10s %10" PRIu64 "\n", category.c_str(), count);
  }
  // The summary is printed first in every case. The status then comes from cancel, then a lost
  // device, then any other error code.
  if (cancelled) return kExitInterrupted;
  if (gone)
    return Fail(kExitFailed, "'" + source.path +
                                 "' stopped answering during the scan (the card was taken out or its reader "
                                 "disconnected); what was found until then is kept as an interrupted scan (" +
                                 folder + "). Put the card back and run the same scan again" +
                                 (o.fast ? "" : " to continue where it stopped"));
  if (rc != 0) return Fail(kExitFailed, "the scan ended with an error: " + ErrorMessage(rc));
  return kExitOk;
}

// Lists every volume that has a remembered scan folder. Gaps are included, because a deep scan may
// have walked them; volumes never scanned are skipped silently.
int RunFiles(const Options& o) {
  ScanSource whole;
  std::string error;
  if (!ResolveSource(o.positional[0], &whole, &error)) return Fail(kExitUsage, error);
  uint64_t count = 0;
  size_t listed = 0;
  for (const ScanSource& source : VolumesOf(whole, true)) {
    std::string folder = LastScanFolder(source.HistoryKey());
    if (folder.empty()) continue;
    ++listed;
    if (source.inTable && !o.json) std::printf("== %s\n", TextPlace(source).c_str());
    const std::string place = source.inTable ? ",\"partition\":" + std::to_string(source.partitionNumber) +
                                                   ",\"volumeFirstSector\":" + std::to_string(source.firstSector)
                                             : std::string();
    // One JSON object per line, per stored record. The "folder" key holds whether the entry is a
    // folder, and path is the stored folder path followed by the name.
    ForEachStoredRecord(folder, [&](const StoredRecord& s) {
      const ResultRecord& r = s.record;
      ++count;
      std::string path = s.folderPath + std::string(r.Name());
      if (o.json) {
        std::printf("{\"engine\":%s,\"folder\":%s,\"deleted\":%s,\"check\":%s,\"name\":%s,\"path\":%s,\"size\":%" PRIu64
                    ",\"created\":%s,\"modified\":%s,\"accessed\":%s,\"entrySector\":%" PRIu64 "%s}\n",
                    Json(EngineName(r.engineCode)).c_str(), r.isFolder ? "true" : "false",
                    r.isDeleted ? "true" : "false", r.contentOk ? "true" : "false", Json(r.Name()).c_str(),
                    Json(path).c_str(), r.size, JsonTime(r.created).c_str(), JsonTime(r.modified).c_str(),
                    JsonTime(r.accessed).c_str(), r.entrySector, place.c_str());
      } else {
        // The flag column shows "d" for a folder and "x" for a deleted entry, with "-" otherwise.
        std::printf("%-9s %s%s %12" PRIu64 "  %s  %s%s\n", std::string(EngineName(r.engineCode)).c_str(),
                    r.isFolder ? "d" : "-", r.isDeleted ? "x" : "-", r.size, TextTime(r.modified).c_str(),
                    path.c_str(), r.isFolder ? "/" : "");
      }
    });
  }
  if (listed == 0) return Fail(kExitUsage, "no scan of '" + o.positional[0] + "' was found; run 'scan' first");
  // The count goes to stderr so that stdout carries only the entries.
  if (!o.json) std::fprintf(stderr, "%" PRIu64 " entries\n", count);
  return kExitOk;
}

// Accumulates across every volume of one recover command; RunRecover turns it into the summary and
// the exit status.
struct RecoverTotals {
  RecoveryTally tally;
  uint64_t bytes = 0;
  std::vector<std::string> damaged;  // written whole with zeros for unreadable sectors
  bool scanFailed = false;
  bool shortOfRoom = false;  // the selection was larger than the room the destination had
};

// Scans one volume and recovers what the selection names into destination. kExitOk, or the exit
// status that ends the command (usage, interrupted); a failed scan or file is counted in totals.
int RecoverVolume(const ScanSource& source, const Options& o, const TypeSelection& selection,
                  const std::string& destination, RecoverTotals& totals, bool* cancelled) {
  std::string error;
  ProgressDisplay progress(o.quiet);
  std::unique_ptr<IFileRecoveryParse> engine;
  std::string folder;
  bool resumed = false;
  int32_t rc = ScanSourceWith(source, o, progress, &engine, &folder, &error, &resumed);
  if (!engine) return Fail(kExitUsage, error);
  // A cancelled scan recovers nothing and ends the whole command with 130; the scan folder keeps
  // what was found.
  if (rc == kCancelled) return Fail(kExitInterrupted, "interrupted; what was found is kept (" + folder + ")");
  // What a failed scan found is still recovered, but the job has failed.
  if (rc != 0) {
    totals.scanFailed = true;
    std::fprintf(stderr, "tallowmere-cli: the scan ended with an error: %s\n", ErrorMessage(rc).c_str());
  }

  RecordVector records;
  // Captureless, so it can be passed as a plain callback; the ProgressDisplay arrives through the
  // user pointer (&progress below).
  auto searchProgress = [](void* user, int32_t percent, int32_t) -> int32_t {
    if (g_interrupted.load()) return kCancelled;
    static_cast<ProgressDisplay*>(user)->Update("search", percent, "");
    return 0;
  };
  // The flag is also tested after the call, in case Ctrl-C came after the last progress report.
  if (CollectRecords(*engine, selection, records, searchProgress, &progress) == kCancelled || g_interrupted.load()) {
    progress.Finish();
    return Fail(kExitInterrupted, "interrupted; what was found is kept (" + folder + ")");
  }
  progress.Finish();
  // Each volume's own subfolder is created here; the top folder already exists.
  if (int32_t made = CreateDirectories(destination); made != 0)
    return Fail(kExitUsage, "cannot create '" + destination + "': " + ErrorMessage(made));
  // Before the first file: the room left against the selection. Short of room, the files that fit
  // still come back; the rest fail as the folder fills.
  const DestinationCheck check = CheckDestination(destination, records);
  // An unwritable destination ends the command as bad input before any file is read.
  if (!check.Writable()) return Fail(kExitUsage, DestinationProblemText(check, destination));
  if (check.state == DestinationState::kShortOfRoom) {
    totals.shortOfRoom = true;
    std::fprintf(stderr, "tallowmere-cli: note: %s\n", DestinationProblemText(check, destination).c_str());
  }

  uint64_t done = 0;
  // Trailing slashes are trimmed, but a lone "/" is kept. For example, --to out/ makes
  // "out/photo/a.jpg" print as "photo/a.jpg"; paths outside root print in full.
  std::string root = o.to;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  auto relative = [&](const std::string& path) {
    return path.starts_with(root + "/") ? path.substr(root.size() + 1) : path;
  };
  const std::string place = source.inTable ? ",\"partition\":" + std::to_string(source.partitionNumber) : "";
  // Bytes count only files that came back whole with status 0. Damaged files are listed by
  // relative path for the summary.
  auto onFile = [&](const RecoveredFile& f) {
    ++done;
    totals.tally.Add(f);
    if (f.Damaged()) totals.damaged.push_back(relative(f.path));
    else if (f.status == 0) totals.bytes += f.size;
    if (o.json) {
      // A damaged file names the byte ranges that are zeros (to the engine's read unit).
      std::string ranges;
      if (f.Damaged()) {
        // Each pair is a byte range, first and end, printed as [first,end]; for example
        // [[4096,8192]].
        for (const auto& [first, end] : f.damagedRanges)
          ranges += std::string(ranges.empty() ? "" : ",") + "[" + std::to_string(first) + "," + std::to_string(end) + "]";
        ranges = ",\"damagedRanges\":[" + ranges + "]";
      }
      std::printf("{\"status\":%s,\"path\":%s,\"name\":%s,\"size\":%" PRIu64
                  ",\"code\":%d,\"cause\":%s,\"error\":%s%s%s}\n",
                  Json(f.status == 0 ? "ok" : f.Damaged() ? "damaged" : "failed").c_str(), Json(f.path).c_str(),
                  Json(f.name).c_str(), f.size, f.status, f.status == 0 ? "null" : Json(CauseKey(f.Cause())).c_str(),
                  f.status == 0 ? "null" : Json(RecoverStatusText(f.status, f.cause)).c_str(), ranges.c_str(),
                  place.c_str());
    } else if (f.status == 0) {
      std::printf("ok      %s (%s)\n", relative(f.path).c_str(), FormatSize(static_cast<int64_t>(f.size)).c_str());
    } else {
      std::printf("%s %s: %s\n", f.Damaged() ? "DAMAGED" : "FAILED ", relative(f.path).c_str(),
                  RecoverStatusText(f.status, f.cause).c_str());
    }
    std::fflush(stdout);
  };
  const size_t total = records.size();
  auto onProgress = [&](int32_t percent, const std::string&) -> int32_t {
    if (g_interrupted.load()) return kCancelled;
    // The current file's percent is folded into the overall figure. With 4 files, 1 done and the
    // second at 50%, the result is (100 + 50) / 4 = 37. done is advanced by onFile.
    int32_t overall = total == 0 ? 100 : static_cast<int32_t>((done * 100 + static_cast<uint64_t>(percent)) / total);
    progress.Update("recover", overall, std::to_string(done) + "/" + std::to_string(total) + " files");
    return 0;
  };
  // A card taken out during the copy: its files say so, and the rest are not read.
  auto gone = [&source](const ResultRecord&) { return SourceGone(source.path); };
  int32_t recoverResult = RecoverRecords(*engine, records, destination, onFile, onProgress, gone);
  progress.Finish();
  // selected grows by each volume's record count, so the summary totals all volumes.
  totals.tally.selected += total;
  *cancelled = recoverResult == kCancelled;
  return kExitOk;
}

int RunRecover(const Options& o) {
  // `to` is empty both when --to is missing and when it was given an empty value.
  if (o.to.empty()) return Fail(kExitUsage, "recover needs --to DIR, the folder the files are copied into");
  TypeSelection selection = TypeSelection::Default();
  std::string error;
  // Without --types, the default selection applies; with it, parse errors are usage errors.
  if (o.haveTypes && !TypeSelection::Parse(o.types, &selection, &error)) return Fail(kExitUsage, error);
  ScanSource whole;
  if (!ResolveSource(o.positional[0], &whole, &error)) return Fail(kExitUsage, error);
  // Nothing is written onto what is being recovered, whatever path leads there (a mount of the card or
  // of the image, a bind mount, a symbolic link).
  if (DestinationOnSource(whole, o.to))
    return Fail(kExitUsage, "'" + o.to + "' lies on '" + whole.path +
                                "', the card being recovered: writing there could overwrite the files still to be "
                                "recovered. Choose a folder on another disk");
  // The top folder must exist before its writability can be checked.
  if (int32_t rc = CreateDirectories(o.to); rc != 0)
    return Fail(kExitUsage, "cannot create '" + o.to + "': " + ErrorMessage(rc));
  // A folder that takes no file (read-only, no permission) is refused before the card is scanned.
  if (DestinationCheck check = CheckDestination(o.to, {}); !check.Writable()) {
    if (o.json) {
      RecoveryTally nothing;
      nothing.failedBy[static_cast<size_t>(CauseOf(check.status, ContentEnd::kUnknown))] = 1;
      std::printf("{\"summary\":{\"source\":%s,\"destination\":%s,\"selected\":0,\"recovered\":0,\"damaged\":0,"
                  "\"damagedFiles\":[],\"failed\":0,\"bytes\":0,\"cancelled\":false,\"refused\":true,\"code\":%d,"
                  "\"cause\":%s,\"headline\":%s}}\n",
                  Json(whole.path).c_str(), Json(o.to).c_str(), check.status,
                  Json(CauseKey(nothing.MainCause())).c_str(),
                  Json("Nothing was recovered: " + CauseWords(nothing.MainCause())).c_str());
    }
    return Fail(kExitUsage, DestinationProblemText(check, o.to));
  }

  // Each volume of a partitioned image or disk goes to a folder of its own, so that the same names
  // on two partitions do not meet: DIR/partition-N, DIR/unallocated-<first sector>.
  RecoverTotals totals;
  bool cancelled = false;
  size_t recovered = 0;
  // As in scan, a fast run skips partitions without a known file system. Gaps are named by first
  // sector because their partition number is 0.
  for (const ScanSource& volume : VolumesOf(whole, !o.fast)) {
    std::string destination = o.to;
    if (volume.inTable) {
      if (o.fast && volume.fileSystem.empty()) continue;
      destination += volume.partitionNumber != 0 ? "/partition-" + std::to_string(volume.partitionNumber)
                                                 : "/unallocated-" + std::to_string(volume.firstSector);
      if (!o.json) std::printf("== %s\n", TextPlace(volume).c_str());
    }
    ++recovered;
    // Usage and interrupted statuses end the command at once, without a summary.
    if (int rc = RecoverVolume(volume, o, selection, destination, totals, &cancelled); rc != kExitOk) return rc;
    if (cancelled) break;
  }
  // recovered counts volumes attempted, not files; it is zero only when every partition was
  // skipped.
  if (recovered == 0)
    return Fail(kExitUsage, "no partition of '" + whole.path + "' holds a file system this program reads");
  RecoveryTally& tally = totals.tally;
  tally.cancelled = cancelled;
  // Computed after tally.cancelled is set, so that the headline can reflect an interruption.
  const std::string headline = RecoveryHeadline(tally);
  if (o.json) {
    std::string names;
    for (const std::string& path : totals.damaged) names += (names.empty() ? "" : ",") + Json(path);
    const FailureCause cause = tally.MainCause();
    std::printf("{\"summary\":{\"source\":%s,\"destination\":%s,\"selected\":%" PRIu64 ",\"recovered\":%" PRIu64
                ",\"damaged\":%" PRIu64 ",\"damagedFiles\":[%s],\"failed\":%" PRIu64 ",\"bytes\":%" PRIu64
                ",\"cancelled\":%s,\"shortOfRoom\":%s,\"cause\":%s,\"headline\":%s}}\n",
                Json(whole.path).c_str(), Json(o.to).c_str(), tally.selected, tally.recovered, tally.damaged,
                names.c_str(), tally.failed, totals.bytes, cancelled ? "true" : "false",
                totals.shortOfRoom ? "true" : "false",
                cause == FailureCause::kNone ? "null" : Json(CauseKey(cause)).c_str(), Json(headline).c_str());
  } else {
    std::string tail;
    if (tally.damaged) tail += ", " + std::to_string(tally.damaged) + " damaged";
    if (tally.failed) tail += ", " + std::to_string(tally.failed) + " failed";
    std::printf("Recovered %" PRIu64 " of %" PRIu64 " files (%s) into %s%s%s\n", tally.recovered, tally.selected,
                FormatSize(static_cast<int64_t>(totals.bytes)).c_str(), o.to.c_str(), tail.c_str(),
                cancelled ? "; interrupted" : "");
    // A damaged file is all the card gives of it; the user should know which ones to check.
    for (const std::string& path : totals.damaged)
      std::printf("Damaged (unreadable sectors are zeros): %s\n", path.c_str());
    // The last line says what happened, as the wizard's headline does.
    std::printf("%s\n", headline.c_str());
  }
  // Status is 0 only when every selected file came back and no scan failed; anything else that ran
  // is 1.
  if (cancelled) return kExitInterrupted;
  return EndOf(tally) == RecoveryEnd::kAllRecovered && !totals.scanFailed ? kExitOk : kExitFailed;
}

// ---- image -------------------------------------------------------------------------------------------

int RunImage(const Options& o) {
  // Main already checks for two positional words; this repeats that check inside the runner.
  if (o.positional.size() != 2) return Fail(kExitUsage, "image needs a SOURCE and an image FILE");
  const std::string& sourcePath = o.positional[0];
  const std::string& imagePath = o.positional[1];
  // Every check here runs before anything is written.
  if (!PathExists(sourcePath))
    return Fail(kExitUsage, "cannot open '" + sourcePath + "': " + ErrorMessage(kErrorFileNotFound));
  if (IsDirectory(sourcePath)) return Fail(kExitUsage, "'" + sourcePath + "' is a folder, not a disk or an image");
  if (IsDirectory(imagePath)) return Fail(kExitUsage, "'" + imagePath + "' is a folder; name the image file");
  ProgressDisplay progress(o.quiet);
  ImageCopyJob job;
  job.progress = [](void* user, int32_t percent, uint64_t done, uint64_t total, int32_t secondsLeft) -> int32_t {
    if (g_interrupted.load()) return kCancelled;
    std::string detail = std::to_string(done) + "/" + std::to_string(total) + " sectors";
    if (secondsLeft >= 0) detail += ", " + FormatDuration(secondsLeft) + " left";
    static_cast<ProgressDisplay*>(user)->Update("image", percent, detail);
    return 0;
  };
  uint64_t t0 = GetTickCount64();
  int32_t rc;
  // A path that resolves to a block device is copied by disk number and sector range. Any other
  // path is copied with CopySourceToImage.
  if (auto block = ResolveBlockSource(sourcePath)) {
    rc = CopyDiskToImage(job, block->diskNumber, block->firstSector, block->sectorCount, imagePath, &progress);
  } else {
    rc = CopySourceToImage(job, sourcePath, 0, 0, imagePath, &progress);
  }
  progress.Finish();
  // A cancel leaves the image file in place, holding only the part copied so far.
  if (rc == kCancelled) return Fail(kExitInterrupted, "interrupted; '" + imagePath + "' holds the part copied so far");
  // This code is read as the image path lying on the source being copied.
  if (rc == kErrorInvalidParameter)
    return Fail(kExitUsage, "'" + imagePath + "' would be written onto the source itself; choose another disk");
  if (rc != 0) {
    // When the image file does not exist after the failure, the copy never started, so the status
    // is 2, not 1.
    bool beforeCopy = !PathExists(imagePath);
    return Fail(beforeCopy ? kExitUsage : kExitFailed,
                "copying '" + sourcePath + "' failed: " +
                    (ReadPermissionDenied(sourcePath) ? OpenErrorMessage(sourcePath, rc) : ErrorMessage(rc)));
  }
  // The copy fills in the job's sector count and size; bytes is their product.
  uint64_t bytes = job.sectorCount * job.sectorSize;
  double seconds = static_cast<double>(GetTickCount64() - t0) / 1000.0;
  if (o.json) {
    std::string json = "{\"source\":" + Json(sourcePath) + ",\"image\":" + Json(imagePath) +
                       ",\"sectors\":" + std::to_string(job.sectorCount) +
                       ",\"sectorSize\":" + std::to_string(job.sectorSize) +
                       ",\"badSectors\":" + std::to_string(job.badSectors) + ",\"badRanges\":[";
    for (size_t i = 0; i < job.badRanges.size(); ++i)
      json += (i ? ",{\"first\":" : "{\"first\":") + std::to_string(job.badRanges[i].first) +
              ",\"count\":" + std::to_string(job.badRanges[i].second) + "}";
    std::printf("%s]}\n", json.c_str());
  } else {
    std::printf("Copied %" PRIu64 " sectors (%s) to %s in %.1f s", job.sectorCount,
                FormatSize(static_cast<int64_t>(bytes)).c_str(), imagePath.c_str(), seconds);
    // The rate is shown only when more than 0.05 s have passed, so a near-zero time does not
    // inflate it. For example, 100,000,000 bytes in 2 s is 50.0 MB/s.
    if (seconds > 0.05) std::printf(" (%.1f MB/s)", static_cast<double>(bytes) / 1e6 / seconds);
    std::printf("\n");
    // Each range is a first sector and a count, printed with an inclusive last sector. For
    // example, (100, 8) prints "100-107 (8)".
    for (const auto& [first, count] : job.badRanges)
      std::printf("Unreadable: sectors %" PRIu64 "-%" PRIu64 " (%" PRIu64 "), written as zeros\n", first,
                  first + count - 1, count);
  }
  // The image is whole, but what the card did not give is missing from it: the job did not succeed.
  if (job.badSectors != 0)
    return Fail(kExitFailed, std::to_string(job.badSectors) + " unreadable sectors of '" + sourcePath +
                                 "' were written as zeros in '" + imagePath + "'");
  return kExitOk;
}

// Help and version are answered before parsing, so they need no valid options. The interrupt
// handler and file owner are set only after parsing succeeds, before any command runs.
int Main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  Options o;
  o.command = argv[1];
  if (o.command == "--help" || o.command == "-h" || o.command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (o.command == "--version") {
    std::printf("tallowmere-cli %s\n", TALLOWMERE_VERSION);
    return kExitOk;
  }
  std::string error;
  if (!ParseOptions(argc, argv, &o, &error)) return Fail(kExitUsage, error);
  InstallInterruptHandler();
  // Run through sudo or pkexec, what the program writes belongs to the user who asked for it.
  SetCreatedFileOwner(InvokingUser());
  // One row per command: its exact count of positional words, its allowed options as a
  // space-separated list for AllowedOptions, and its runner.
  struct Command {
    std::string_view name;
    size_t arguments;
    std::string_view options;
    int (*run)(const Options&);
  };
  static const Command commands[] = {
      {"disks", 0, "--all --json", RunDisks},
      {"scan", 1, "--fast --new --json", RunScanCommand},
      {"files", 1, "--json", RunFiles},
      {"recover", 1, "--to --types --fast --new --json", RunRecover},
      {"image", 2, "--json", RunImage},
  };
  for (const Command& c : commands) {
    if (c.name != o.command) continue;
    // The positional count is checked before the options, so a wrong count is reported first.
    if (o.positional.size() != c.arguments) {
      return Fail(kExitUsage, "'" + o.command + "' takes " +
                                  (c.arguments == 0 ? std::string("no arguments")
                                                    : c.arguments == 1 ? std::string("a SOURCE")
                                                                       : std::string("a SOURCE and an image FILE")) +
                                  " (see --help)");
    }
    if (!AllowedOptions(o, c.options, &error)) return Fail(kExitUsage, error);
    return c.run(o);
  }
  return Fail(kExitUsage, "unknown command '" + o.command + "' (see --help)");
}

}  // namespace
}  // namespace tallow

// A std::exception escaping any command is printed with the program's prefix and gives status 1,
// the same value as kExitFailed.
int main(int argc, char** argv) {
  try {
    return tallow::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tallowmere-cli: %s\n", e.what());
    return 1;
  }
}
