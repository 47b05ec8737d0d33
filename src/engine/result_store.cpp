#include "engine/result_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <set>

#include "engine/file_types.h"
#include "engine/scan_history.h"
#include "platform/byte_order.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/file_time.h"
#include "platform/text_encoding.h"

namespace tallow {

namespace {

constexpr char kRelationSuffix[] = "_Relation";
constexpr char kDirInfoSuffix[] = "_DirInfo";

// A relation entry takes at most " | " + 20 key digits + " - [" + "]" and 11 characters plus a comma
// per record number, so a genuine relation file is never larger than this for the records in the
// main file. A larger file is read only this far: the rest cannot describe records we hold.
uint64_t RelationReadBound(uint64_t records) { return (records + 64) * 64; }
// At most one folder name per record.
uint64_t DirInfoReadBound(uint64_t records) { return (records + 64) * kDirInfoItemSize; }

// Reads at most bound bytes of a side file from its start.
std::vector<uint8_t> ReadSideFile(int fd, uint64_t bound) {
  uint64_t size = 0;
  if (GetDescriptorSize(fd, &size) != kSuccess || size == 0) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min(size, bound)));
  size_t done = 0;
  ReadAt(fd, 0, bytes.size(), bytes.data(), &done);  // a failed read leaves what was read
  bytes.resize(done);
  return bytes;
}

// Replaces a side file's content: written from its start, then cut to the written length, so that
// a longer file left by an earlier pass never leaves stale bytes behind the new content.
int32_t RewriteSideFile(int fd, const void* bytes, size_t count) {
  int32_t rc = WriteAt(fd, 0, bytes, count);
  if (rc != kSuccess) return rc;
  uint64_t size = 0;
  if (GetDescriptorSize(fd, &size) == kSuccess && size > count && ::ftruncate(fd, static_cast<off_t>(count)) != 0)
    return SetLastErrorFromErrno();
  return kSuccess;
}

void AppendDecimal(std::string& out, uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out += digits[--n];
}

void AppendSigned32(std::string& out, uint32_t number) {
  auto value = static_cast<int32_t>(number);
  if (value < 0) {
    out += '-';
    AppendDecimal(out, static_cast<uint64_t>(-static_cast<int64_t>(value)));
  } else {
    AppendDecimal(out, static_cast<uint64_t>(value));
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes of a raw record's name (up to its NUL, never past the field's last byte but one).
std::string_view RawName(const uint8_t* record) {
  const char* name = reinterpret_cast<const char*>(record + ResultRecord::kOffName);
  const void* nul = std::memchr(name, 0, kRecordNameSize - 1);
  size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - name) : kRecordNameSize - 1;
  return std::string_view(name, len);
}

}  // namespace

void DirInfoItem::Encode(std::span<uint8_t, kDirInfoItemSize> out) const {
  std::span<uint8_t> b(out);
  std::fill(out.begin(), out.end(), uint8_t{0});
  StoreLE32(b, 0, keyLow);
  StoreLE32(b, 4, recordNumber);
  std::string_view cut = TruncateUtf8(name, kRecordNameSize - 1);
  std::memcpy(out.data() + 8, cut.data(), cut.size());
}

DirInfoItem DirInfoItem::Decode(std::span<const uint8_t, kDirInfoItemSize> in) {
  std::span<const uint8_t> b(in);
  DirInfoItem item;
  item.keyLow = LoadLE32(b, 0);
  item.recordNumber = LoadLE32(b, 4);
  const char* name = reinterpret_cast<const char*>(in.data() + 8);
  const void* nul = std::memchr(name, 0, kRecordNameSize - 1);
  item.name.assign(name, nul ? static_cast<size_t>(static_cast<const char*>(nul) - name) : kRecordNameSize - 1);
  return item;
}

std::string FormatRelation(const RelationMap& map) {
  std::string text;
  size_t numbers = 0;
  for (const auto& [key, list] : map) numbers += list.size();
  text.reserve(map.size() * 32 + numbers * 8);
  for (const auto& [key, list] : map) {
    text += " | ";
    AppendDecimal(text, key);
    text += " - [";
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) text += ',';
      AppendSigned32(text, list[i]);
    }
    text += ']';
  }
  return text;
}

void ParseRelation(std::string_view text, RelationMap& map) {
  constexpr std::string_view kSeparator = " | ";
  constexpr std::string_view kOpen = "- [";
  size_t pos = text.find(kSeparator);
  while (pos != std::string_view::npos) {
    size_t p = pos + kSeparator.size();
    size_t next = text.find(kSeparator, p);
    // An entry never reaches into the next one: a malformed part is skipped up to the next separator.
    std::string_view entry = text.substr(p, next == std::string_view::npos ? std::string_view::npos : next - p);
    pos = next;

    size_t i = 0;
    uint64_t key = 0;
    bool ok = i < entry.size() && IsDigit(entry[i]);
    while (ok && i < entry.size() && IsDigit(entry[i])) {
      uint64_t digit = static_cast<uint64_t>(entry[i] - '0');
      if (key > (UINT64_MAX - digit) / 10) ok = false;
      key = key * 10 + digit;
      ++i;
    }
    if (!ok) continue;
    size_t open = entry.find(kOpen, i);
    if (open == std::string_view::npos) continue;
    i = open + kOpen.size();

    std::vector<uint32_t> list;
    bool closed = false;
    if (i < entry.size() && entry[i] == ']') {
      closed = true;
    }
    while (ok && !closed && i < entry.size()) {
      bool negative = entry[i] == '-';
      if (negative) ++i;
      if (i >= entry.size() || !IsDigit(entry[i])) {
        ok = false;
        break;
      }
      int64_t value = 0;
      while (i < entry.size() && IsDigit(entry[i]) && value <= 0xFFFFFFFFLL) value = value * 10 + (entry[i++] - '0');
      if (negative) value = -value;
      // Numbers are written as signed 32-bit values; unsigned ones up to 2^32 - 1 are read too.
      if (value < INT32_MIN || value > 0xFFFFFFFFLL) {
        ok = false;
        break;
      }
      list.push_back(static_cast<uint32_t>(value));
      if (i < entry.size() && entry[i] == ',') {
        ++i;
      } else if (i < entry.size() && entry[i] == ']') {
        closed = true;
      } else {
        ok = false;
      }
    }
    if (ok && closed) map[key] = std::move(list);
  }
}

void SortRecords(RecordVector& records, size_t first) {
  if (first >= records.size() || records.size() - first < 2) return;
  ResultRecord* part = records.data() + first;
  // Records are large: sort small keys and move every record once.
  // The first 16 bytes of a name, folded as CompareNoCase folds them, packed big-endian: comparing
  // the two numbers orders names like CompareNoCase does up to there (a NUL pad sorts a shorter name
  // first, as it does), so most comparisons never look at the names themselves.
  struct Key {
    uint64_t head[2];
    std::string_view name;
    uint32_t folder;
    uint32_t index;
  };
  std::vector<Key> keys(records.size() - first);
  for (size_t i = 0; i < keys.size(); ++i) {
    Key& k = keys[i];
    k.name = part[i].Name();
    k.folder = part[i].isFolder != 0;
    k.index = static_cast<uint32_t>(i);
    for (size_t w = 0; w < 2; ++w) {
      uint64_t v = 0;
      for (size_t j = 0; j < 8; ++j) {
        size_t at = w * 8 + j;
        uint8_t c = at < k.name.size() ? static_cast<uint8_t>(k.name[at]) : 0;
        v = v << 8 | LowerAscii(c);
      }
      k.head[w] = v;
    }
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.folder != b.folder) return a.folder < b.folder;
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    return CompareNoCase(a.name, b.name) < 0;
  });
  // Put every record in its place by following the permutation's cycles: one move per record and no
  // second copy of the whole vector.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].index == i) continue;
    ResultRecord held = std::move(part[i]);
    size_t at = i;
    while (keys[at].index != i) {
      size_t from = keys[at].index;
      part[at] = std::move(part[from]);
      keys[at].index = static_cast<uint32_t>(at);
      at = from;
    }
    part[at] = std::move(held);
    keys[at].index = static_cast<uint32_t>(at);
  }
}

ResultStore::~ResultStore() { CloseStore(); }

std::string TimedStoreName(const char* prefix, uint64_t firstSector) {
  SystemTime now = LocalNow();
  char name[96];
  std::snprintf(name, sizeof(name), "%s_%lld_%d%d%d%d%2d", prefix, static_cast<long long>(firstSector), now.year,
                now.month, now.day, now.hour, now.minute);
  return name;
}

int32_t ResultStore::OpenStore(const std::string& name) {
  return OpenStoreIn(ScanHistory::Get().CurrentScanFolder(), name);
}

int32_t ResultStore::OpenFreshStore(const std::string& name) {
  CloseStore();
  std::string folder = ScanHistory::Get().CurrentScanFolder();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  for (const char* suffix : {"", "_Relation", "_DirInfo"}) RemoveFile(folder + name + suffix);
  return OpenStore(name);
}

int32_t ResultStore::OpenStoreIn(const std::string& folder, const std::string& name) {
  CloseStore();
  if (name.empty() || name.find('/') != std::string::npos) return kErrorInvalidParameter;
  if (!IsDirectory(folder)) {
    int32_t rc = CreateDirectories(folder);
    if (rc != kSuccess && rc != kErrorFileExists && rc != kErrorAlreadyExists) return rc;
  }
  std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::string mainPath = base + name;
  UniqueFd main = OpenForWriting(mainPath, CreateMode::kOpenAlways);
  if (!main) return LastError();
  UniqueFd relation = OpenForWriting(mainPath + kRelationSuffix, CreateMode::kOpenAlways);
  if (!relation) return LastError();
  uint64_t mainSize = 0;
  if (int32_t rc = GetDescriptorSize(main.Get(), &mainSize); rc != kSuccess) return rc;

  // New records follow the whole records already there; a torn record at the end is overwritten.
  existing_ = mainSize / kResultRecordSize;
  std::vector<uint8_t> text = ReadSideFile(relation.Get(), RelationReadBound(existing_));
  ParseRelation(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), relation_);

  // Without a folder-name file the store still works; paths then fall back to the folder records.
  UniqueFd dirInfo = OpenForWriting(mainPath + kDirInfoSuffix, CreateMode::kOpenAlways);
  if (dirInfo) {
    std::vector<uint8_t> items = ReadSideFile(dirInfo.Get(), DirInfoReadBound(existing_));
    for (size_t off = 0; off + kDirInfoItemSize <= items.size(); off += kDirInfoItemSize)
      folderNames_.push_back(DirInfoItem::Decode(std::span<const uint8_t, kDirInfoItemSize>(items.data() + off, kDirInfoItemSize)));
  }

  main_ = std::move(main);
  relationFile_ = std::move(relation);
  dirInfoFile_ = std::move(dirInfo);
  mainPath_ = mainPath;
  relationPath_ = mainPath + kRelationSuffix;
  dirInfoPath_ = mainPath + kDirInfoSuffix;
  pending_.reserve(kRecordsPerBlock);
  block_.resize(kPendingBytes);
  sideFilesDirty_ = true;  // the first flush writes them in our own form (and cuts what we dropped)
  return kSuccess;
}

ResultRecord& ResultStore::AppendRecord() {
  // A failed write here cannot be reported to the scan; those records are lost, but the next ones
  // still land at their own positions.
  if (pending_.size() >= kRecordsPerBlock) WritePending();
  ResultRecord& record = pending_.emplace_back();
  ++appended_;
  record.recordNumber = static_cast<uint32_t>(existing_ + appended_);
  return record;
}

void ResultStore::AddChild(uint32_t folderLow, uint32_t folderHigh, uint32_t recordNumber, uint32_t childKeyLow,
                           const char* name) {
  relation_[MakeFolderKey(folderHigh, folderLow)].push_back(recordNumber);
  parentIndexValid_ = false;
  sideFilesDirty_ = true;
  if (name) folderNames_.push_back(DirInfoItem{childKeyLow, recordNumber, std::string(TruncateUtf8(name, kRecordNameSize - 1))});
}

int32_t ResultStore::WritePending() {
  if (pending_.empty()) return kSuccess;
  if (!main_) {
    pending_.clear();
    return kErrorInvalidHandle;
  }
  uint64_t first = RecordsInFile();
  size_t bytes = pending_.size() * kResultRecordSize;
  if (block_.size() < bytes) block_.resize(bytes);
  for (size_t i = 0; i < pending_.size(); ++i)
    pending_[i].Encode(std::span<uint8_t, kResultRecordSize>(block_.data() + i * kResultRecordSize, kResultRecordSize));
  int32_t rc = WriteAt(main_.Get(), first * kResultRecordSize, block_.data(), bytes);
  pending_.clear();
  return rc;
}

int32_t ResultStore::WriteSideFiles() {
  // Nothing was added since the last complete write: the files already say it all.
  if (!sideFilesDirty_) return kSuccess;
  std::string text = FormatRelation(relation_);
  int32_t relationResult = RewriteSideFile(relationFile_.Get(), text.data(), text.size());
  int32_t result = kSuccess;
  if (dirInfoFile_) {
    std::vector<uint8_t> items(folderNames_.size() * kDirInfoItemSize);
    for (size_t i = 0; i < folderNames_.size(); ++i)
      folderNames_[i].Encode(std::span<uint8_t, kDirInfoItemSize>(items.data() + i * kDirInfoItemSize, kDirInfoItemSize));
    result = RewriteSideFile(dirInfoFile_.Get(), items.data(), items.size());
  }
  sideFilesDirty_ = relationResult != kSuccess || result != kSuccess;
  return result;
}

int32_t ResultStore::Flush() {
  if (!main_) return kSuccess;
  if (int32_t rc = WritePending(); rc != kSuccess) return rc;
  return WriteSideFiles();
}

int32_t ResultStore::TruncateTo(uint64_t records) {
  if (!main_ || records > RecordCount()) return kErrorInvalidParameter;
  if (int32_t rc = WritePending(); rc != kSuccess) return rc;
  if (::ftruncate(main_.Get(), static_cast<off_t>(records * kResultRecordSize)) != 0) return SetLastErrorFromErrno();
  for (auto it = relation_.begin(); it != relation_.end();) {
    std::vector<uint32_t>& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [&](uint32_t n) { return n > records; }), list.end());
    it = list.empty() ? relation_.erase(it) : std::next(it);
  }
  folderNames_.erase(std::remove_if(folderNames_.begin(), folderNames_.end(),
                                    [&](const DirInfoItem& item) { return item.recordNumber > records; }),
                     folderNames_.end());
  existing_ = records;
  appended_ = 0;
  parentIndexValid_ = false;
  firstFolderName_.clear();
  folderNamesIndexed_ = 0;
  sideFilesDirty_ = true;
  return WriteSideFiles();
}

const std::vector<uint32_t>* ResultStore::ListFor(uint64_t folderKey) const {
  if (relation_.empty()) return nullptr;
  if (folderKey == 0) return &relation_.begin()->second;
  auto it = relation_.find(folderKey);
  return it == relation_.end() ? nullptr : &it->second;
}

int32_t ResultStore::ReadRecord(uint32_t number, ResultRecord* out) {
  if (!main_ || number == 0 || number > RecordCount() || !out) return kErrorInvalidParameter;
  uint64_t inFile = RecordsInFile();
  if (number > inFile) {
    *out = pending_[number - inFile - 1];
    return kSuccess;
  }
  uint8_t bytes[kResultRecordSize];
  size_t done = 0;
  int32_t rc = ReadAt(main_.Get(), uint64_t{number - 1} * kResultRecordSize, kResultRecordSize, bytes, &done);
  if (rc != kSuccess) return rc;
  *out = ResultRecord::Decode(std::span<const uint8_t, kResultRecordSize>(bytes, kResultRecordSize));
  return kSuccess;
}

int32_t ResultStore::ListChildren(uint64_t folderKey, RecordVector& out) {
  const std::vector<uint32_t>* list = ListFor(folderKey);
  if (!list) return kSuccess;
  int32_t result = kSuccess;
  for (uint32_t n : *list) {
    ResultRecord record;
    if (int32_t rc = ReadRecord(n, &record); rc != kSuccess) {
      result = rc;
      break;
    }
    if (IsHiddenPhoto(record.Name(), record.contentOk)) continue;
    out.push_back(record);
  }
  SortRecords(out);
  return result;
}

int32_t ResultStore::CountFiles(uint64_t folderKey, uint32_t* count) {
  if (!count) return kErrorInvalidParameter;
  *count = 0;
  if (relation_.empty()) return kSuccess;
  if (folderKey == 0) folderKey = relation_.begin()->first;
  // A damaged store could make a folder its own descendant; each folder key is walked once.
  std::set<uint64_t> seen{folderKey};
  std::deque<uint64_t> queue{folderKey};
  while (!queue.empty()) {
    uint64_t key = queue.front();
    queue.pop_front();
    auto it = relation_.find(key);
    if (it == relation_.end()) continue;
    for (uint32_t n : it->second) {
      ResultRecord record;
      if (int32_t rc = ReadRecord(n, &record); rc != kSuccess) return rc;
      if (record.isFolder) {
        uint64_t child = MakeFolderKey(KeyDepth(key) + 1, record.keyLow);
        if (seen.insert(child).second) queue.push_back(child);
      } else {
        ++*count;
      }
    }
  }
  return kSuccess;
}

template <typename Visit, typename AfterBlock>
int32_t ResultStore::ScanMainFile(Visit&& visit, AfterBlock&& afterBlock, bool* opened) {
  UniqueFd fd = OpenReadOnly(mainPath_);
  if (opened) *opened = fd.Valid();
  if (!fd) return LastError();
  uint64_t size = 0;
  if (int32_t rc = GetDescriptorSize(fd.Get(), &size); rc != kSuccess) return rc;
  uint64_t records = size / kResultRecordSize;
  std::vector<uint8_t> block(kPendingBytes);
  uint64_t number = 0;
  while (number < records) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(kRecordsPerBlock, records - number));
    size_t want = count * kResultRecordSize, done = 0;
    // A failed read ends the pass with what was found so far: retrying a failing disk would not end.
    int32_t rc = ReadAt(fd.Get(), number * kResultRecordSize, want, block.data(), &done);
    size_t whole = done / kResultRecordSize;
    for (size_t i = 0; i < whole; ++i) {
      if (!visit(block.data() + i * kResultRecordSize, number + i + 1)) return kSuccess;
    }
    number += whole;
    if (rc != kSuccess) return rc;
    if (!afterBlock(number * kResultRecordSize, records * kResultRecordSize)) return kSuccess;
  }
  return kSuccess;
}

int32_t ResultStore::FindFolderRecord(uint32_t keyLow, ResultRecord* out) {
  if (!main_ || !out) return kErrorInvalidParameter;
  WritePending();
  bool found = false;
  ScanMainFile(
      [&](const uint8_t* raw, uint64_t) {
        std::span<const uint8_t> b(raw, kResultRecordSize);
        if (LoadLE32(b, ResultRecord::kOffKeyLow) != keyLow || LoadLE32(b, ResultRecord::kOffIsFolder) == 0) return true;
        *out = ResultRecord::Decode(std::span<const uint8_t, kResultRecordSize>(raw, kResultRecordSize));
        found = true;
        return false;
      },
      [](uint64_t, uint64_t) { return true; }, nullptr);
  return found ? kSuccess : kErrorInvalidParameter;
}

bool ResultStore::ParentKeyOf(uint32_t n, uint64_t* key) {
  if (!parentIndexValid_) {
    parentKeyPlusOne_.assign(static_cast<size_t>(RecordCount()) + 1, 0);
    // Keys are visited in ascending order, so the first key written for a number is the lowest.
    for (const auto& [k, list] : relation_)
      for (uint32_t m : list)
        if (m < parentKeyPlusOne_.size() && parentKeyPlusOne_[m] == 0) parentKeyPlusOne_[m] = k + 1;
    parentIndexValid_ = true;
  }
  if (n >= parentKeyPlusOne_.size() || parentKeyPlusOne_[n] == 0) return false;
  *key = parentKeyPlusOne_[n] - 1;
  return true;
}

const DirInfoItem* ResultStore::FolderNameOf(uint32_t keyLow) {
  for (; folderNamesIndexed_ < folderNames_.size(); ++folderNamesIndexed_)
    firstFolderName_.try_emplace(folderNames_[folderNamesIndexed_].keyLow, folderNamesIndexed_);
  auto it = firstFolderName_.find(keyLow);
  return it == firstFolderName_.end() ? nullptr : &folderNames_[it->second];
}

int32_t ResultStore::GetAncestors(const ResultRecord* record, RecordVector& out) {
  if (!record) return kErrorInvalidParameter;
  if (relation_.empty()) return kSuccess;
  const uint64_t topKey = relation_.begin()->first;
  // A damaged store could chain folders into a ring; each folder record is taken once.
  std::set<uint32_t> seen{record->recordNumber};
  uint32_t current = record->recordNumber;
  for (;;) {
    uint64_t key = 0;
    if (!ParentKeyOf(current, &key) || key == topKey) return kSuccess;
    ResultRecord folder;
    if (const DirInfoItem* item = FolderNameOf(KeyLow(key))) {
      folder.SetName(item->name);
      folder.recordNumber = item->recordNumber;
      folder.keyLow = item->keyLow;
      folder.isFolder = 1;
    } else if (int32_t rc = FindFolderRecord(KeyLow(key), &folder); rc != kSuccess) {
      return rc;
    }
    if (!seen.insert(folder.recordNumber).second) return kSuccess;
    out.push_back(folder);
    current = folder.recordNumber;
  }
}

int32_t ResultStore::GetFolderPath(const ResultRecord& record, std::string& path) {
  RecordVector ancestors;
  GetAncestors(&record, ancestors);
  path.clear();
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    path += it->Name();
    path += '/';
  }
  return kSuccess;
}

void ResultStore::SetSearchCallback(PercentProc proc, void* user) {
  searchProc_ = proc;
  searchUser_ = user;
}

int32_t ResultStore::FindByExtension(std::string_view list, RecordVector& out) {
  if (!main_) return 0;
  const size_t before = out.size();  // what the caller's vector held stays in front, in its order
  Flush();
  // First pass: find the matching record numbers, looking only at the folder flag, the name bytes
  // and the content-check flag of each raw record.
  char ext[kRecordNameSize];
  std::vector<uint64_t> matches;
  bool opened = false;
  ScanMainFile(
      [&](const uint8_t* raw, uint64_t number) {
        if (raw[ResultRecord::kOffIsFolder] | raw[ResultRecord::kOffIsFolder + 1] | raw[ResultRecord::kOffIsFolder + 2] |
            raw[ResultRecord::kOffIsFolder + 3])
          return true;
        std::string_view name = RawName(raw);
        size_t dot = name.rfind('.');
        // No '.' or nothing after it: no extension, and an empty one would match every list.
        if (dot == std::string_view::npos || dot + 1 == name.size()) return true;
        size_t len = name.size() - dot - 1;
        for (size_t i = 0; i < len; ++i) ext[i] = LowerAscii(name[dot + 1 + i]);
        std::string_view extension(ext, len);
        // The list must name the extension itself: "avi" inside the photo list's "*.avif|" is no match.
        if (!HasListEntry(extension, list)) return true;
        std::span<const uint8_t> b(raw, kResultRecordSize);
        if (LoadLE32(b, ResultRecord::kOffContentOk) == 0 && HasListEntry(extension, kPhotoExtensions)) return true;
        matches.push_back(number);
        return true;
      },
      [&](uint64_t done, uint64_t total) {
        if (!searchProc_) return true;
        auto percent = static_cast<int32_t>(total ? done * 100 / total : 100);
        return searchProc_(searchUser_, percent, 0) == 0;
      },
      &opened);
  if (!opened) return 0;

  // Second pass: decode the matches into room reserved once, reading each block's matching span
  // (the blocks are still in the page cache). Growing the vector record by record would copy and
  // fault in far more memory than the results themselves.
  out.reserve(out.size() + matches.size());
  UniqueFd fd = OpenReadOnly(mainPath_);
  std::vector<uint8_t> block(kPendingBytes);
  for (size_t i = 0; fd && i < matches.size();) {
    uint64_t first = matches[i], blockIndex = (first - 1) / kRecordsPerBlock;
    size_t j = i;
    while (j + 1 < matches.size() && (matches[j + 1] - 1) / kRecordsPerBlock == blockIndex) ++j;
    size_t want = static_cast<size_t>(matches[j] - first + 1) * kResultRecordSize, done = 0;
    ReadAt(fd.Get(), (first - 1) * kResultRecordSize, want, block.data(), &done);
    for (; i <= j; ++i) {
      size_t off = static_cast<size_t>(matches[i] - first) * kResultRecordSize;
      if (off + kResultRecordSize > done) continue;
      out.push_back(ResultRecord::Decode(std::span<const uint8_t, kResultRecordSize>(block.data() + off, kResultRecordSize)));
    }
  }
  SortRecords(out, before);
  return 1;
}

void ResultStore::CloseStore() {
  if (main_) Flush();
  main_.Reset();
  relationFile_.Reset();
  dirInfoFile_.Reset();
  mainPath_.clear();
  relationPath_.clear();
  dirInfoPath_.clear();
  pending_.clear();
  block_.clear();
  block_.shrink_to_fit();
  existing_ = 0;
  appended_ = 0;
  relation_.clear();
  folderNames_.clear();
  parentKeyPlusOne_.clear();
  parentIndexValid_ = false;
  sideFilesDirty_ = false;
  firstFolderName_.clear();
  folderNamesIndexed_ = 0;
}

}  // namespace tallow
