// The scan history: numbered scan folders in ScanLog for deep scans, and the index "config" that
// remembers, per scanned volume or image, where the walk had got to, so that a stopped deep scan can
// be continued. The index is replaced only by a completely written and synced "config.tmp".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallow {

inline constexpr size_t kHistoryHeaderSize = 8;
inline constexpr size_t kHistoryRecordSize = 1120;
inline constexpr uint32_t kImageDriveNumber = 128;

struct HistoryRecord {
  uint32_t driveNumber = 0;     // 128 for an image file
  uint64_t firstSector = 0;
  uint64_t sectorCount = 0;
  uint64_t rangeStart = 0;      // sectors, relative to the volume's first sector
  uint64_t rangeLength = 0;     // 0 when the walk has finished
  uint64_t offset = 0;          // inside the range
  uint64_t processed = 0;
  uint64_t filesFound = 0;
  uint64_t volumeBytes = 0;     // size of the volume's file system; 0 for an image
  uint64_t imageWriteTime = 0;  // FILETIME of the image; 0 for a drive
  std::string imagePath;        // UTF-8 here, UTF-16 in the index
  std::string scanFolder;       // ends in '/'

  void Encode(std::span<uint8_t, kHistoryRecordSize> out) const;
  static HistoryRecord Decode(std::span<const uint8_t, kHistoryRecordSize> in);
};

// Where a deep scan stopped, as saved at its end.
struct ScanPosition {
  uint32_t driveNumber = 0;
  uint64_t firstSector = 0;
  uint64_t sectorCount = 0;
  uint64_t rangeStart = 0;
  uint64_t rangeLength = 0;
  uint64_t offset = 0;
  uint64_t processed = 0;
  uint64_t filesFound = 0;
  uint64_t volumeBytes = 0;   // drives only
  std::string imagePath;      // empty for a drive
  std::string scanFolder;
};

// The identity of the volume a scan folder belongs to is kept in this file of the folder (the index
// records keep their format). A scan is continued or reopened only when the file holds exactly the
// identity of the volume being opened; a folder without one never matches.
inline constexpr std::string_view kScanIdentityFile = ".volume";
// A file of a scan folder (the folder may or may not end in '/').
std::string PathInScanFolder(const std::string& scanFolder, std::string_view name);
bool WriteScanIdentity(const std::string& scanFolder, const std::string& identity);
bool ScanIdentityMatches(const std::string& scanFolder, const std::string& identity);

class ScanHistory {
 public:
  // The process-wide history for the current user's ScanLog folder, loaded on first use.
  static ScanHistory& Get();

  explicit ScanHistory(std::string baseFolder);  // baseFolder without a trailing '/'
  void Load();
  // Parses index bytes: the counter and every complete record (a partial tail is ignored).
  static void ParseIndex(std::span<const uint8_t> bytes, uint64_t* counter, std::vector<HistoryRecord>* records);

  bool FindForDrive(uint32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint64_t volumeBytes,
                    HistoryRecord* out);
  bool FindForImage(const std::string& imagePath, HistoryRecord* out);
  void StartNewScanFolder();
  // The resumed folder in resume mode, else base/<counter>/.
  std::string CurrentScanFolder() const;
  // The name of the first entry of folder (dot files skipped) whose name contains prefix.
  bool FindResultFile(std::string_view prefix, const std::string& folder, std::string* name) const;
  void Forget(const std::string& scanFolder);
  // Whether folder is one of the history's own scan folders (a numbered folder directly inside the
  // base folder): the only folders it ever deletes or empties, whatever an index names.
  bool IsOwnScanFolder(const std::string& scanFolder) const;
  void SavePosition(const ScanPosition& position);
  void TakeBackFolderNumber();
  // Writes the index through config.tmp; false when it could not be written (the old index stays).
  bool WriteIndex() const;

  bool ResumeMode() const { return resumeMode_; }
  void ClearResumeMode() { resumeMode_ = false; resumedFolder_.clear(); }
  const std::string& ResumedFolder() const { return resumedFolder_; }
  uint64_t Counter() const { return counter_; }
  const std::vector<HistoryRecord>& Records() const { return records_; }
  const std::string& BaseFolder() const { return base_; }

 private:
  std::string base_;
  uint64_t counter_ = 0;
  bool resumeMode_ = false;
  std::string resumedFolder_;
  std::vector<HistoryRecord> records_;
};

}  // namespace tallow
