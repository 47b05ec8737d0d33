#include "fat/fast_fat_recovery.h"

#include <algorithm>
#include <cstring>
#include <cstdio>

#include "disk/boot_sector.h"
#include "engine/cluster_content.h"
#include "engine/file_types.h"
#include "engine/scan_history.h"
#include "formats/format_table.h"
#include "platform/byte_order.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/file_time.h"
#include "platform/text_encoding.h"

namespace tallow {

namespace {

// The bytes of the volume's boot area that opening reads.
constexpr size_t kBootAreaBytes = 4096;
// A FAT directory holds at most 65,536 entries; no walk of one directory reads more.
constexpr uint64_t kMaxDirectoryBytes = 65536 * kFatDirEntrySize;
// Candidates for a high cluster word that a deleted FAT32 entry lost.
constexpr uint32_t kMaxHighWord = 256;

bool IsDotEntry(std::span<const uint8_t> entry) { return entry[0] == '.' && entry[1] == ' '; }
bool IsDotDotEntry(std::span<const uint8_t> entry) { return entry[0] == '.' && entry[1] == '.'; }

bool HasExtension(std::string_view name) { return name.find('.') != std::string_view::npos; }

}  // namespace

// A file's clusters one by one from its first cluster, following the FAT (cluster after cluster
// where the chain was cleared).
class CFastFatRecovery::ClusterContent final : public ClusterChainContent {
 public:
  ClusterContent(CFastFatRecovery& engine, uint32_t firstCluster)
      : ClusterChainContent(engine.device_, engine.geometry_.sectorSize, engine.geometry_.sectorsPerCluster,
                            engine.VolumeEnd(), firstCluster),
        engine_(engine) {}

  ContentEnd EndReason() const override { return reused_ ? ContentEnd::kClustersReused : ContentEnd::kUnknown; }

 private:
  bool ClusterSector(uint32_t cluster, uint64_t* sector) const override {
    *sector = engine_.geometry_.ClusterSector(cluster);
    return true;
  }
  bool NextCluster(uint32_t cluster, uint32_t* next) override { return engine_.NextCluster(cluster, next, &reused_); }

  CFastFatRecovery& engine_;
  bool reused_ = false;  // the chain stopped because the cluster after a cleared one is in use
};

CFastFatRecovery::~CFastFatRecovery() { store_.CloseStore(); }

// ---- opening ----

int32_t CFastFatRecovery::OpenImage(const std::string& path, uint16_t volumeTag) {
  if (device_.IsOpen()) return kSuccess;
  // A block device node is accepted as well: the whole device is the volume.
  if (int32_t rc = OpenSourceDevice(device_, path); rc != kSuccess) return rc;
  boot_.assign(kBootAreaBytes, 0);
  uint64_t bytes = device_.totalSectors * device_.sectorSize;
  // An unreadable sector of the reserved area is zeros: the boot sector alone describes the volume.
  if (ReadVolumeProbe(device_.fd.Get(), 0, boot_, device_.sectorSize, bytes) != kSuccess) return kErrorReadFault;
  const uint32_t ss = DecodeBootFields(boot_).bytesPerSector;
  volumeSectors_ = ss ? bytes / ss : 0;
  return FinishOpen(volumeTag);
}

int32_t CFastFatRecovery::OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                                   uint16_t volumeTag) {
  if (device_.IsOpen()) return kSuccess;
  if (int32_t rc = OpenDiskDevice(device_, driveNumber); rc != kSuccess) return rc;
  const uint64_t deviceSector = device_.sectorSize ? device_.sectorSize : kDefaultSectorSize;
  uint64_t startByte = 0;
  if (__builtin_mul_overflow(firstSector, deviceSector, &startByte)) return kErrorInvalidParameter;
  boot_.assign(kBootAreaBytes, 0);
  if (ReadVolumeProbe(device_.fd.Get(), startByte, boot_, static_cast<uint32_t>(deviceSector),
                      device_.totalSectors * deviceSector) != kSuccess)
    return kErrorReadFault;
  // Positions are kept in the volume's own sectors.
  const uint32_t ss = DecodeBootFields(boot_).bytesPerSector;
  if (ss == 0) return kErrorInvalidParameter;
  const uint64_t deviceBytes = device_.totalSectors * deviceSector;
  uint64_t volumeBytes = sectorCount ? sectorCount * deviceSector : (deviceBytes > startByte ? deviceBytes - startByte : 0);
  volumeSectors_ = volumeBytes / ss;
  geometry_.volumeStart = startByte / ss;
  return FinishOpen(volumeTag);
}

int32_t CFastFatRecovery::FinishOpen(uint16_t volumeTag) {
  volumeTag_ = volumeTag;
  const uint64_t start = geometry_.volumeStart;
  if (!ParseFatGeometry(boot_, start, &geometry_)) return kErrorInvalidParameter;
  // Every count the boot sector gives is bounded by what the device holds: a volume that does not
  // hold one whole sector of the size its boot sector names is no volume to walk.
  if (volumeSectors_ == 0) return kErrorInvalidParameter;
  fat_.Load(&device_, geometry_);  // a failed first fill is retried by the first lookup
  opened_ = true;
  return kSuccess;
}

int32_t CFastFatRecovery::ReadVolume(uint64_t sector, uint64_t count, std::vector<uint8_t>& buffer,
                                     size_t* bytes) const {
  return ReadVolumeSectors(device_, geometry_.sectorSize, VolumeEnd(), sector, count, buffer, bytes);
}

bool CFastFatRecovery::ClusterInVolume(uint32_t cluster) const {
  return cluster >= 2 && geometry_.ClusterSector(cluster) < VolumeEnd();
}

// ---- scanning ----

std::string CFastFatRecovery::ResultFileName() const { return TimedStoreName("Fast", geometry_.volumeStart); }

void CFastFatRecovery::ResetWalk() {
  workQueue_.clear();
  walked_.clear();
  folders_.clear();
  depths_.clear();
  deletedPath_.clear();
  onDeletedPath_.clear();
}

int32_t CFastFatRecovery::Scan(const char* resultName) {
  if (resultName) {
    store_.CloseStore();
    store_.OpenStore(resultName);
    return kSuccess;
  }
  ResetWalk();
  store_.CloseStore();
  // A new scan starts an empty store, even when an earlier scan of this minute left one of its name.
  if (int32_t rc = store_.OpenFreshStore(ResultFileName()); rc != kSuccess) return rc;
  if (!opened_) return kErrorInvalidHandle;

  const uint32_t root = geometry_.RootKey();
  depths_[root] = 0;
  workQueue_.push_back(root);
  const int32_t stop =
      WalkFolderQueue(workQueue_, walked_, reportIntervalMs_, [this](uint32_t cluster) { ParseDirectory(cluster); });
  if (stop != kSuccess) {
    store_.Flush();
    return stop;
  }
  WriteFolderRecords();
  store_.Flush();
  return ReportScan(100, 0);
}

int32_t CFastFatRecovery::ParseDirectory(uint32_t x) {
  if (!opened_) return kErrorInvalidHandle;
  const FatGeometry& g = geometry_;
  const uint32_t root = g.RootKey();
  const bool fixedRoot = !g.IsFat32() && x == 0;
  const uint64_t readSectors = fixedRoot ? g.rootDirSectors : g.sectorsPerCluster;
  const uint32_t ss = g.sectorSize;

  uint32_t parent = x;
  auto known = folders_.find(x);
  const bool knownFolder = known != folders_.end();
  const bool inheritedDeleted = knownFolder && known->second.record.isDeleted != 0;

  FatLongName longName;  // a long name may run on into the next cluster
  std::vector<uint8_t> buffer;
  uint32_t cluster = x;
  uint64_t bytesWalked = 0;
  int32_t rc = kSuccess;
  for (bool first = true;; first = false) {
    const uint64_t sector = g.ClusterSector(cluster);
    size_t got = 0;
    rc = ReadVolume(sector, readSectors, buffer, &got);
    const uint64_t wanted = sector < VolumeEnd() ? std::min(readSectors, VolumeEnd() - sector) : 0;
    if (got < wanted * ss && sector >= g.volumeStart) {
      // A failing card: the rest one sector at a time. An unreadable sector is filled with bytes no
      // entry can hold (not the end mark), so that only its entries are lost, not the folder's rest.
      buffer.resize(static_cast<size_t>(wanted * ss));
      const uint64_t from = got / ss;
      uint8_t* base = buffer.data() + from * ss;
      SectorRereader(device_.fd.Get(), ss).Read((sector + from) * ss, wanted - from, base, [&](uint64_t i) {
        std::memset(base + i * ss, 0xFF, ss);
      });
      got = buffer.size();
      rc = kSuccess;
    }
    if (rc != kSuccess || got == 0) return rc != kSuccess ? rc : kErrorReadFault;
    std::span<const uint8_t> dir(buffer.data(), got);
    // A folder found through its entry must still start with "." and ".."; otherwise its first
    // cluster now belongs to something else.
    if (first && knownFolder && x != root) {
      if (got < 2 * kFatDirEntrySize || !IsDotEntry(dir) || !(dir[11] & kFatAttrDirectory) ||
          !IsDotDotEntry(dir.subspan(32)))
        return rc;
    }

    for (size_t offset = 0; offset + kFatDirEntrySize <= got; offset += kFatDirEntrySize) {
      std::span<const uint8_t> entry = dir.subspan(offset, kFatDirEntrySize);
      if (entry[0] == kFatEndMark) return rc;
      if (!EntryLooksValid(dir.subspan(offset))) {
        longName.Clear();
        continue;
      }
      const FatDirEntry e = DecodeDirEntry(entry);
      if (e.IsLongName()) {
        if (!longName.Prepend(entry)) {
          longName.Clear();
          longName.Prepend(entry);
        }
        continue;
      }
      const bool deleted = e.IsDeleted();
      // A live short entry whose checksum differs took the slot after another file's long name.
      std::string name;
      if (!longName.Empty() && (deleted || longName.Checksum() == ShortNameChecksum(entry.first(11))))
        name = longName.ToUtf8();
      longName.Clear();
      const uint64_t entrySector = sector + offset / ss;

      if (e.IsDirectory()) {
        if (IsDotEntry(entry)) {
          if (uint32_t self = g.IsFat32() ? e.Cluster() : e.clusterLow; self != 0) parent = self;
          continue;
        }
        if (IsDotDotEntry(entry)) continue;
        if (name.empty()) name = ShortEntryName(entry, false);
        uint32_t c = g.IsFat32() ? e.Cluster() : e.clusterLow;
        if (g.IsFat32() && deleted && e.clusterHigh == 0 && e.clusterLow != 0)
          c = FindDeletedDirHigh(e.clusterLow) << 16 | e.clusterLow;
        if (c == 0 || c == parent || c == root || !ClusterInVolume(c)) continue;
        Folder folder;
        ResultRecord& r = folder.record;
        r.volumeTag = volumeTag_;
        r.engineCode = kEngineFastFat;
        r.isFolder = 1;
        r.isDeleted = deleted || inheritedDeleted ? 1 : 0;
        r.contentOk = 1;
        r.keyLow = c;
        r.engineValue = static_cast<uint32_t>(g.BytesPerCluster());
        ConvertCreated(entry, &r.created);
        ConvertAccessed(entry, &r.accessed);
        ConvertWritten(entry, &r.modified);
        r.enginePosition = g.firstDataSector;
        r.entrySector = entrySector;
        r.volumeStart = g.volumeStart;
        r.SetName(name);
        folder.parent = parent;
        folder.entryDeleted = deleted;
        // A live entry's claim on a cluster outranks a deleted entry's: the deleted folder's first
        // cluster was given to the live one.
        auto it = folders_.find(c);
        if (it == folders_.end() || !(deleted && !it->second.entryDeleted)) folders_[c] = std::move(folder);
        if (!depths_.count(c)) depths_[c] = FolderDepth(parent) + 1;
        workQueue_.push_back(c);
        continue;
      }

      if (!e.HasArchiveBit()) continue;  // volume labels and files without the archive bit
      if (!deleted && !inheritedDeleted) continue;
      if (name.empty()) name = ShortEntryName(entry, true);
      uint32_t c = g.IsFat32() ? e.Cluster() : e.clusterLow;
      if (g.IsFat32() && deleted && e.clusterHigh == 0 && e.clusterLow != 0 && e.size != 0)
        c = FindDeletedFileHigh(name, e.clusterLow) << 16 | e.clusterLow;

      ResultRecord draft;
      draft.volumeTag = volumeTag_;
      draft.engineCode = kEngineFastFat;
      draft.isFolder = 0;
      draft.isDeleted = deleted || inheritedDeleted ? 1 : 0;
      draft.keyLow = c;
      draft.engineValue = static_cast<uint32_t>(g.BytesPerCluster());
      ConvertCreated(entry, &draft.created);
      ConvertAccessed(entry, &draft.accessed);
      ConvertWritten(entry, &draft.modified);
      draft.size = e.size;
      draft.enginePosition = g.firstDataSector;
      draft.entrySector = entrySector;
      draft.volumeStart = g.volumeStart;
      draft.SetName(name);
      draft.contentOk = ContentCheck(name, c);
      RecordFile(draft, parent);
    }

    if (fixedRoot) return rc;
    bytesWalked += got;
    uint32_t next = 0;
    if (bytesWalked >= kMaxDirectoryBytes || !NextCluster(cluster, &next)) return rc;
    cluster = next;
  }
}

bool CFastFatRecovery::NextCluster(uint32_t cluster, uint32_t* next, bool* reused) {
  uint32_t value = 0;
  if (fat_.ReadFatEntry(cluster, &value) != kSuccess) return false;
  switch (geometry_.Classify(value)) {
    case FatLink::kEnd: return false;
    case FatLink::kFree: {
      uint32_t following = 0;
      if (fat_.ReadFatEntry(cluster + 1, &following) != kSuccess) return false;
      if (following != 0) {
        if (reused) *reused = true;
        return false;
      }
      *next = cluster + 1;
      break;
    }
    case FatLink::kNext: *next = value; break;
  }
  return *next != cluster && *next >= 2;
}

void CFastFatRecovery::RecordFile(const ResultRecord& draft, uint32_t parent) {
  ResultRecord& r = store_.AppendRecord();
  const uint32_t number = r.recordNumber;
  r = draft;
  r.recordNumber = number;
  store_.AddChild(parent, FolderDepth(parent), number, 0, nullptr);
  MarkDeletedPath(parent);
}

void CFastFatRecovery::MarkDeletedPath(uint32_t v) {
  const uint32_t root = geometry_.RootKey();
  // Each step goes one folder up; a damaged tree cannot make more steps than there are folders.
  for (size_t steps = 0; steps <= folders_.size(); ++steps) {
    // A folder already on the list brought its ancestors with it.
    if (!onDeletedPath_.insert(v).second) return;
    deletedPath_.push_back(v);
    auto it = folders_.find(v);
    if (it == folders_.end() || it->second.parent == v || it->second.parent == root) return;
    v = it->second.parent;
  }
}

void CFastFatRecovery::WriteFolderRecords() {
  for (uint32_t cluster : deletedPath_) {
    auto it = folders_.find(cluster);
    if (it == folders_.end()) continue;
    const Folder& folder = it->second;
    const uint32_t parentDepth = FolderDepth(folder.parent);
    ResultRecord& r = store_.AppendRecord();
    const uint32_t number = r.recordNumber;
    r = folder.record;
    r.recordNumber = number;
    r.contentOk = 1;
    std::string name(r.Name());
    store_.AddChild(folder.parent, parentDepth, number, cluster, name.c_str());
  }
}

uint32_t CFastFatRecovery::FolderDepth(uint32_t cluster) {
  const uint32_t root = geometry_.RootKey();
  if (cluster == root || cluster == 0) return 0;
  if (auto it = depths_.find(cluster); it != depths_.end()) return it->second;
  if (!opened_) return 0;
  // A directory the walk has not met: count its ".." steps up to the root.
  std::unordered_set<uint32_t> seen;
  std::vector<uint8_t> buffer;
  uint32_t depth = 0;
  uint32_t x = cluster;
  const uint64_t sectors = std::max<uint64_t>(1, kBootAreaBytes / geometry_.sectorSize);
  while (seen.insert(x).second && x != root && x != 0) {
    size_t got = 0;
    if (ReadVolume(geometry_.ClusterSector(x), sectors, buffer, &got) != kSuccess || got < 2 * kFatDirEntrySize)
      break;
    std::span<const uint8_t> dir(buffer.data(), got);
    if (dir[11] == kFatAttrVolumeLabel || !IsDotEntry(dir) || !IsDotDotEntry(dir.subspan(32))) break;
    ++depth;
    FatDirEntry dotDot = DecodeDirEntry(dir.subspan(32));
    x = geometry_.IsFat32() ? dotDot.Cluster() : dotDot.clusterLow;
  }
  return depth;
}

uint32_t CFastFatRecovery::FindDeletedDirHigh(uint16_t low) {
  std::vector<uint8_t> sector;
  for (uint32_t h = 0; h <= kMaxHighWord; ++h) {
    uint32_t c = h << 16 | low;
    if (c < 2) continue;
    if (!ClusterInVolume(c)) break;
    size_t got = 0;
    if (ReadVolume(geometry_.ClusterSector(c), 1, sector, &got) != kSuccess || got < 2 * kFatDirEntrySize) break;
    if (IsDotEntry(sector) && IsDotDotEntry(std::span<const uint8_t>(sector).subspan(32))) return h;
  }
  return 0;
}

uint32_t CFastFatRecovery::FindDeletedFileHigh(std::string_view name, uint16_t low) {
  if (!HasExtension(name)) return 0;
  const std::string ext = GetExtension(name);
  std::vector<uint8_t> sector;
  for (uint32_t h = 0; h <= kMaxHighWord; ++h) {
    uint32_t c = h << 16 | low;
    if (c < 2) continue;
    if (!ClusterInVolume(c)) break;
    const uint64_t at = geometry_.ClusterSector(c);
    size_t got = 0;
    if (ReadVolume(at, 1, sector, &got) != kSuccess || got == 0) break;
    if (VerifyContentByExtension(std::span<const uint8_t>(sector.data(), got), ext, &device_, geometry_.sectorSize, at))
      return h;
  }
  return 0;
}

uint32_t CFastFatRecovery::ContentCheck(std::string_view name, uint32_t cluster) const {
  return ContentCheckAt(device_, geometry_.sectorSize, VolumeEnd(), geometry_.ClusterSector(cluster), name);
}

// ---- free space ----

int32_t CFastFatRecovery::LoadAllocationMap() {
  if (!opened_) return kErrorInvalidHandle;
  map_.Build(fat_, volumeSectors_);
  mapLoaded_ = true;
  return kSuccess;
}

int32_t CFastFatRecovery::GetNextFreeRange(uint64_t* position, uint64_t* count) {
  if (!mapLoaded_ || !position || !count) return 0;
  return map_.NextFreeRange(volumeSectors_, position, count);
}

// ---- reading files ----

std::unique_ptr<RecordContent> CFastFatRecovery::OpenContent(const ResultRecord& record, int32_t* status) {
  if (!opened_) {
    *status = kErrorInvalidHandle;
    return nullptr;
  }
  if (record.engineValue > kMaxReadUnit || geometry_.BytesPerCluster() > kMaxReadUnit) {
    *status = kErrorWriteFault;  // 29: a cluster too large to read
    return nullptr;
  }
  return std::make_unique<ClusterContent>(*this, record.keyLow);
}

}  // namespace tallow
