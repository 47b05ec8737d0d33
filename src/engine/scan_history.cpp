#include "engine/scan_history.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/app_folders.h"
#include "platform/byte_order.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/text_encoding.h"

namespace tallow {

namespace {

constexpr size_t kPathFieldSize = 520;   // 260 UTF-16 units, the terminator included
constexpr size_t kPathFieldUnits = 259;  // units of text that fit before the terminator
constexpr size_t kOffImagePath = 80;
constexpr size_t kOffScanFolder = 600;
// The index holds one record per scanned volume or image; anything beyond this is not an index.
constexpr uint64_t kMaxIndexBytes = 16u << 20;

// UTF-16 code units of a UTF-8 path, or nothing when they do not fit the field.
bool FitsPathField(const std::string& utf8) { return Utf8ToUtf16(utf8).size() <= kPathFieldUnits; }

void StorePath(std::span<uint8_t> out, size_t offset, const std::string& utf8) {
  std::u16string units = Utf8ToUtf16(utf8);
  size_t n = std::min(units.size(), kPathFieldUnits);
  // Never keep half of a surrogate pair at the cut.
  if (n < units.size() && n > 0 && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) --n;
  for (size_t i = 0; i < n; ++i) StoreLE16(out, offset + 2 * i, units[i]);
}

std::string LoadPath(std::span<const uint8_t> in, size_t offset) {
  return Utf16LeBytesToUtf8(in.subspan(offset, kPathFieldSize), true);
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string PathInScanFolder(const std::string& folder, std::string_view name) {
  return (folder.empty() || folder.back() == '/' ? folder : folder + "/") + std::string(name);
}

bool WriteScanIdentity(const std::string& scanFolder, const std::string& identity) {
  if (scanFolder.empty() || CreateDirectories(scanFolder) != kSuccess) return false;
  UniqueFd fd = OpenForWriting(PathInScanFolder(scanFolder, kScanIdentityFile), CreateMode::kCreateAlways);
  return fd.Valid() && WriteAt(fd.Get(), 0, identity.data(), identity.size()) == kSuccess;
}

bool ScanIdentityMatches(const std::string& scanFolder, const std::string& identity) {
  if (scanFolder.empty() || identity.empty()) return false;
  UniqueFd fd = OpenReadOnly(PathInScanFolder(scanFolder, kScanIdentityFile));
  if (!fd) return false;
  // One byte more than expected tells a longer file from an equal one.
  std::string held(identity.size() + 1, '\0');
  size_t done = 0;
  ReadAt(fd.Get(), 0, held.size(), held.data(), &done);
  return done == identity.size() && held.compare(0, done, identity) == 0;
}

void HistoryRecord::Encode(std::span<uint8_t, kHistoryRecordSize> out) const {
  std::span<uint8_t> b(out);
  std::fill(out.begin(), out.end(), uint8_t{0});
  StoreLE32(b, 0, driveNumber);
  StoreLE64(b, 8, firstSector);
  StoreLE64(b, 16, sectorCount);
  StoreLE64(b, 24, rangeStart);
  StoreLE64(b, 32, rangeLength);
  StoreLE64(b, 40, offset);
  StoreLE64(b, 48, processed);
  StoreLE64(b, 56, filesFound);
  StoreLE64(b, 64, volumeBytes);
  StoreLE64(b, 72, imageWriteTime);
  StorePath(b, kOffImagePath, imagePath);
  StorePath(b, kOffScanFolder, scanFolder);
}

HistoryRecord HistoryRecord::Decode(std::span<const uint8_t, kHistoryRecordSize> in) {
  std::span<const uint8_t> b(in);
  HistoryRecord r;
  r.driveNumber = LoadLE32(b, 0);
  r.firstSector = LoadLE64(b, 8);
  r.sectorCount = LoadLE64(b, 16);
  r.rangeStart = LoadLE64(b, 24);
  r.rangeLength = LoadLE64(b, 32);
  r.offset = LoadLE64(b, 40);
  r.processed = LoadLE64(b, 48);
  r.filesFound = LoadLE64(b, 56);
  r.volumeBytes = LoadLE64(b, 64);
  r.imageWriteTime = LoadLE64(b, 72);
  r.imagePath = LoadPath(b, kOffImagePath);
  r.scanFolder = LoadPath(b, kOffScanFolder);
  return r;
}

ScanHistory& ScanHistory::Get() {
  // The history belongs to the per-user data folder. When that folder changes while the process
  // runs (tests point XDG_DATA_HOME at a fresh folder for every case), the history of the new folder
  // is loaded into the same object, so references handed out earlier stay valid and never mix the
  // index of one folder with the scan folders of another.
  static ScanHistory history{std::string()};
  static bool loaded = false;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string base = GetScanLogFolder();
  if (!loaded || history.base_ != base) {
    history.base_ = base;
    history.Load();
    loaded = true;
  }
  return history;
}

ScanHistory::ScanHistory(std::string baseFolder) : base_(WithoutTrailingSlash(std::move(baseFolder))) {}

void ScanHistory::ParseIndex(std::span<const uint8_t> bytes, uint64_t* counter, std::vector<HistoryRecord>* records) {
  *counter = 0;
  records->clear();
  ByteReader reader(bytes);
  uint64_t value = reader.Read<uint64_t>();
  if (!reader.Ok()) return;
  *counter = value;
  while (reader.Remaining() >= kHistoryRecordSize) {
    std::span<const uint8_t> item = reader.ReadBytes(kHistoryRecordSize);
    records->push_back(HistoryRecord::Decode(std::span<const uint8_t, kHistoryRecordSize>(item.data(), kHistoryRecordSize)));
  }
}

void ScanHistory::Load() {
  counter_ = 0;
  resumeMode_ = false;
  resumedFolder_.clear();
  records_.clear();
  const std::string index = base_ + "/config";
  const std::string temp = base_ + "/config.tmp";
  // A save that stopped between writing config.tmp and renaming it leaves only config.tmp.
  if (!PathExists(index) && PathExists(temp)) RenameFile(temp, index);
  UniqueFd fd = OpenReadOnly(index);
  if (!fd) return;
  uint64_t size = 0;
  if (GetDescriptorSize(fd.Get(), &size) != kSuccess || size == 0) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min(size, kMaxIndexBytes)));
  size_t done = 0;
  ReadAt(fd.Get(), 0, bytes.size(), bytes.data(), &done);  // a failed read leaves what was read
  bytes.resize(done);
  ParseIndex(bytes, &counter_, &records_);
}

bool ScanHistory::FindForDrive(uint32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint64_t volumeBytes,
                               HistoryRecord* out) {
  resumeMode_ = false;
  resumedFolder_.clear();
  auto it = std::find_if(records_.begin(), records_.end(), [&](const HistoryRecord& r) {
    return r.driveNumber == driveNumber && r.firstSector == firstSector && r.sectorCount == sectorCount;
  });
  if (it == records_.end()) return false;
  if (it->volumeBytes != volumeBytes) {
    Forget(std::string(it->scanFolder));  // the volume was changed since: its old results go
    return false;
  }
  resumeMode_ = true;
  resumedFolder_ = it->scanFolder;
  if (out) *out = *it;
  return true;
}

bool ScanHistory::FindForImage(const std::string& imagePath, HistoryRecord* out) {
  resumeMode_ = false;
  resumedFolder_.clear();
  auto it = std::find_if(records_.begin(), records_.end(), [&](const HistoryRecord& r) {
    return r.driveNumber == kImageDriveNumber && r.imagePath == imagePath;
  });
  if (it == records_.end()) return false;
  if (it->imageWriteTime != GetLastWriteFileTime(imagePath)) {
    Forget(std::string(it->scanFolder));
    return false;
  }
  resumeMode_ = true;
  resumedFolder_ = it->scanFolder;
  if (out) *out = *it;
  return true;
}

void ScanHistory::StartNewScanFolder() {
  ++counter_;
  resumeMode_ = false;
  resumedFolder_.clear();
  // A number handed out again must not inherit the results of the scan that had it before.
  Forget(CurrentScanFolder());
}

std::string ScanHistory::CurrentScanFolder() const {
  if (resumeMode_ && !resumedFolder_.empty()) return resumedFolder_;
  return base_ + "/" + std::to_string(counter_) + "/";
}

bool ScanHistory::FindResultFile(std::string_view prefix, const std::string& folder, std::string* name) const {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  // Directory order is arbitrary here; sorted names make "the first" the same on every run, and put
  // a main result file before its "_DirInfo" and "_Relation" side files.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (n.find(prefix) != std::string::npos) {
      if (name) *name = n;
      return true;
    }
  }
  return false;
}

void ScanHistory::Forget(const std::string& scanFolderRef) {
  // A copy: callers may name the folder by a record of this history, which the erase destroys.
  const std::string scanFolder = scanFolderRef;
  auto it = std::find_if(records_.begin(), records_.end(),
                         [&](const HistoryRecord& r) { return r.scanFolder == scanFolder; });
  if (it != records_.end()) records_.erase(it);
  std::string folder = WithoutTrailingSlash(scanFolder);
  if (IsOwnScanFolder(folder) && IsDirectory(folder)) RemoveTree(folder);
}

bool ScanHistory::IsOwnScanFolder(const std::string& scanFolder) const {
  std::string folder = WithoutTrailingSlash(scanFolder);
  const std::string prefix = base_ + "/";
  if (folder.size() <= prefix.size() || folder.compare(0, prefix.size(), prefix) != 0) return false;
  std::string leaf = folder.substr(prefix.size());
  return !leaf.empty() && std::all_of(leaf.begin(), leaf.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void ScanHistory::SavePosition(const ScanPosition& p) {
  const bool image = !p.imagePath.empty();
  const uint64_t writeTime = image ? GetLastWriteFileTime(p.imagePath) : 0;
  auto it = std::find_if(records_.begin(), records_.end(), [&](const HistoryRecord& r) {
    if (image) return r.driveNumber == kImageDriveNumber && r.imagePath == p.imagePath;
    return r.driveNumber == p.driveNumber && r.firstSector == p.firstSector && r.sectorCount == p.sectorCount;
  });
  if (it != records_.end() && (image ? it->imageWriteTime != writeTime : it->volumeBytes != p.volumeBytes)) {
    // A stale record is forgotten as at any lookup, but the folder this very scan wrote into stays.
    if (it->scanFolder == p.scanFolder)
      records_.erase(it);
    else
      Forget(std::string(it->scanFolder));
    it = records_.end();
  }
  if (it != records_.end()) {
    it->rangeStart = p.rangeStart;
    it->rangeLength = p.rangeLength;
    it->offset = p.offset;
    it->processed = p.processed;
    it->filesFound = p.filesFound;
  } else if (FitsPathField(p.scanFolder) && FitsPathField(p.imagePath)) {
    // A path cut to fit its field would name another folder or image; such a scan is not recorded.
    HistoryRecord r;
    r.driveNumber = image ? kImageDriveNumber : p.driveNumber;
    r.firstSector = p.firstSector;
    r.sectorCount = p.sectorCount;
    r.rangeStart = p.rangeStart;
    r.rangeLength = p.rangeLength;
    r.offset = p.offset;
    r.processed = p.processed;
    r.filesFound = p.filesFound;
    r.volumeBytes = image ? 0 : p.volumeBytes;
    r.imageWriteTime = writeTime;
    r.imagePath = p.imagePath;
    r.scanFolder = p.scanFolder;
    records_.push_back(std::move(r));
  }
  WriteIndex();
}

void ScanHistory::TakeBackFolderNumber() {
  if (counter_ > 0) --counter_;
}

bool ScanHistory::WriteIndex() const {
  if (CreateDirectories(base_) != kSuccess) return false;
  const std::string index = base_ + "/config";
  const std::string temp = base_ + "/config.tmp";
  std::vector<uint8_t> bytes(kHistoryHeaderSize + records_.size() * kHistoryRecordSize);
  StoreLE64(bytes, 0, counter_);
  for (size_t i = 0; i < records_.size(); ++i)
    records_[i].Encode(std::span<uint8_t, kHistoryRecordSize>(bytes.data() + kHistoryHeaderSize + i * kHistoryRecordSize,
                                                               kHistoryRecordSize));
  // The old index stays until a complete, synced copy can take its place in one rename.
  UniqueFd fd = OpenForWriting(temp, CreateMode::kCreateAlways);
  bool ok = fd.Valid() && WriteAt(fd.Get(), 0, bytes.data(), bytes.size()) == kSuccess && ::fsync(fd.Get()) == 0;
  fd.Reset();
  if (!ok || RenameFile(temp, index) != kSuccess) {
    RemoveFile(temp);  // a partial copy must never be taken for the index at the next load
    return false;
  }
  // The rename itself reaches the disk with the folder.
  UniqueFd dir(::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.Get());
  return true;
}

}  // namespace tallow
