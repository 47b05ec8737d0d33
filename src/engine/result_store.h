// ResultStore: an engine's findings on disk. Three files in the current scan folder: the main file of
// 346-byte records (append only), the "_Relation" text (folder key -> record numbers) and the
// "_DirInfo" folder names (268-byte items). Browsing, counting, paths and search read them back, and
// a stored result set can be reopened by name to browse an earlier scan.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/recovery_engine.h"
#include "engine/result_record.h"
#include "platform/unique_fd.h"

namespace tallow {

inline constexpr size_t kRecordsPerBlock = 200;
inline constexpr size_t kPendingBytes = kRecordsPerBlock * kResultRecordSize;  // 69,200
inline constexpr size_t kDirInfoItemSize = 268;

// A folder key: depth below the volume's top level (high half) and first cluster / file-record
// number (low half).
constexpr uint64_t MakeFolderKey(uint32_t depth, uint32_t keyLow) { return uint64_t{depth} << 32 | keyLow; }
constexpr uint32_t KeyDepth(uint64_t key) { return static_cast<uint32_t>(key >> 32); }
constexpr uint32_t KeyLow(uint64_t key) { return static_cast<uint32_t>(key); }

struct DirInfoItem {
  uint32_t keyLow = 0;        // the folder's key low half
  uint32_t recordNumber = 0;  // the folder's own record
  std::string name;           // UTF-8, at most 259 bytes

  void Encode(std::span<uint8_t, kDirInfoItemSize> out) const;
  static DirInfoItem Decode(std::span<const uint8_t, kDirInfoItemSize> in);
};

using RelationMap = std::map<uint64_t, std::vector<uint32_t>>;

// The relation text: for every key in ascending order " | <key> - [n1,n2,...]".
std::string FormatRelation(const RelationMap& map);

// The name of a scan's store: prefix, the volume's first sector and the local time to the minute
// ("Fast_2048_2026121314 5").
std::string TimedStoreName(const char* prefix, uint64_t firstSector);
// Parses relation text into map (a later duplicate key replaces the earlier list). Never reads beyond
// text, whatever it holds; malformed parts are skipped.
void ParseRelation(std::string_view text, RelationMap& map);

class ResultStore {
 public:
  ResultStore() = default;
  ~ResultStore();
  ResultStore(const ResultStore&) = delete;
  ResultStore& operator=(const ResultStore&) = delete;

  // Opens (creating when missing) the store of that file name in the current scan folder of the
  // scan history. Existing records stay and new ones are appended after them.
  int32_t OpenStore(const std::string& name);
  // Opens an empty store of that name in the current scan folder: what an earlier scan of the same
  // name (the same volume in the same minute) left there is removed first.
  int32_t OpenFreshStore(const std::string& name);
  // The same in an explicit folder.
  int32_t OpenStoreIn(const std::string& folder, const std::string& name);
  bool IsOpen() const { return main_.Valid(); }

  // The next record, zeroed, counted, with its record number (its 1-based position in the main file,
  // after any records an earlier scan left there) already set. Valid until the next AppendRecord or
  // Flush. Every 201st call first writes the 200 pending records to the main file in one write.
  ResultRecord& AppendRecord();
  // Registers record n in folder (folderLow, folderHigh); a folder passes its own key low half and
  // name, which go to the folder-name list.
  void AddChild(uint32_t folderLow, uint32_t folderHigh, uint32_t recordNumber, uint32_t childKeyLow,
                const char* name);
  int32_t Flush();
  // Takes the store back to its first `records` records: later records leave the main file, and
  // their entries leave the folder lists and the folder-name list (every entry names the record
  // that was appended with it). A continued scan uses it to drop what was found after the point it
  // continues from. 87 when the store holds fewer records or is not open.
  int32_t TruncateTo(uint64_t records);

  // Key 0 means the first folder of the map (the top level).
  int32_t ListChildren(uint64_t folderKey, RecordVector& out);
  int32_t CountFiles(uint64_t folderKey, uint32_t* count);
  int32_t GetAncestors(const ResultRecord* record, RecordVector& out);
  // The key of the folder whose list holds record number n (the lowest such key); false when none.
  bool ParentKeyOf(uint32_t n, uint64_t* key);
  // Ancestor names, outermost first, each followed by '/'; empty at the top level.
  int32_t GetFolderPath(const ResultRecord& record, std::string& path);
  int32_t FindFolderRecord(uint32_t keyLow, ResultRecord* out);
  // Every file record whose extension occurs in list (hidden photos left out), sorted. 1, or 0 when
  // the main file cannot be read.
  int32_t FindByExtension(std::string_view list, RecordVector& out);
  void SetSearchCallback(PercentProc proc, void* user);
  // Reads record number n (1-based); 87 for a number outside the file.
  int32_t ReadRecord(uint32_t number, ResultRecord* out);

  void CloseStore();

  // Records appended through this object since it was opened.
  uint32_t AppendedCount() const { return appended_; }
  // Records in the main file, those of an earlier scan included.
  uint64_t RecordCount() const { return existing_ + appended_; }
  const std::string& MainPath() const { return mainPath_; }
  const RelationMap& Relation() const { return relation_; }
  const std::vector<DirInfoItem>& FolderNames() const { return folderNames_; }

 private:
  // Writes the pending records to the main file at their own positions (one write).
  int32_t WritePending();
  int32_t WriteSideFiles();
  // Calls visit(raw record bytes, record number) for every whole record of the main file, read
  // through a second handle in blocks of kRecordsPerBlock; afterBlock(bytes done, total) may stop the
  // pass by returning false. 0, or the error that kept the pass from opening or ended it early;
  // *opened tells whether the second handle could be opened at all.
  template <typename Visit, typename AfterBlock>
  int32_t ScanMainFile(Visit&& visit, AfterBlock&& afterBlock, bool* opened);
  const DirInfoItem* FolderNameOf(uint32_t keyLow);
  const std::vector<uint32_t>* ListFor(uint64_t folderKey) const;
  uint64_t RecordsInFile() const { return existing_ + appended_ - pending_.size(); }

  UniqueFd main_, relationFile_, dirInfoFile_;
  std::string mainPath_, relationPath_, dirInfoPath_;
  std::vector<ResultRecord> pending_;
  std::vector<uint8_t> block_;  // the encoded pending records of one write
  uint64_t existing_ = 0;       // whole records the main file held when it was opened
  uint32_t appended_ = 0;
  RelationMap relation_;
  std::vector<DirInfoItem> folderNames_;
  // Lookup indexes for paths, rebuilt lazily after the map or the list changed.
  std::vector<uint64_t> parentKeyPlusOne_;
  bool parentIndexValid_ = false;
  bool sideFilesDirty_ = false;  // the map or the list changed since the side files were written
  std::map<uint32_t, size_t> firstFolderName_;
  size_t folderNamesIndexed_ = 0;
  PercentProc searchProc_ = nullptr;
  void* searchUser_ = nullptr;
};

// Sorts records as listings show them: files before folders, then by name without case (stable).
// Only the records from index first on are sorted (a search appends behind earlier results).
void SortRecords(RecordVector& records, size_t first = 0);

}  // namespace tallow
