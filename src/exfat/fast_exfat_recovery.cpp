/*
 * Recovery engine for exFAT: it opens a volume from an image file or a disk range, walks the
 * directory tree from the root cluster, and stores a record for each deleted file plus each folder
 * on the path to one. Opening (OpenImage or OpenDisk, then FinishOpen) fixes geometry_, clips its
 * cluster count to the device, resets fat_ and sets opened_, which Scan, LoadAllocationMap and
 * OpenContent all require. Cluster order is chosen by OrderOf. A deleted chained file whose FAT
 * chain is gone is walked through free clusters, which loads bitmap_ once on first need.
 * StreamContent reads file data by calling back into the engine's NextCluster. GetNextFreeRange
 * answers only after the bitmap has loaded.
 */
#include "exfat/fast_exfat_recovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

// The first 4096 bytes are read as the boot area that ParseExfatGeometry inspects.
constexpr size_t kBootAreaBytes = 4096;
// An exFAT directory may hold 256 MiB of entries; a walk reads at most 64 MiB of one (two million
// entries), so that a damaged length cannot make one read take the memory of the largest.
constexpr uint64_t kMaxDirectoryBytes = uint64_t{64} << 20;
// Allocation bitmap entry: flags at 1 (bit 0: second bitmap), first cluster at 20, length at 24.
constexpr size_t kBitmapFlags = 1;
constexpr size_t kBitmapFirstCluster = 20;
constexpr size_t kBitmapLength = 24;

}  // namespace

// A file's clusters one by one: contiguous, or through the FAT while the chain lasts.
class CFastExfatRecovery::StreamContent final : public ClusterChainContent {
 public:
  // The cluster order is fixed when the content is created; the volume end bounds every read.
  StreamContent(CFastExfatRecovery& engine, uint32_t first, ClusterOrder order)
      : ClusterChainContent(engine.device_, engine.geometry_.sectorSize, engine.geometry_.sectorsPerCluster,
                            engine.VolumeEnd(), first),
        engine_(engine), order_(order) {}

 private:
  // Refuses any number outside the clipped cluster range before mapping it to a sector.
  bool ClusterSector(uint32_t cluster, uint64_t* sector) const override {
    if (!engine_.geometry_.IsCluster(cluster)) return false;
    *sector = engine_.geometry_.ClusterSector(cluster);
    return true;
  }
  // Shares the engine's FAT window and bitmap, so this content lives only as long as the engine
  // does.
  bool NextCluster(uint32_t cluster, uint32_t* next) override { return engine_.NextCluster(cluster, order_, next); }

  CFastExfatRecovery& engine_;
  ClusterOrder order_;
};

CFastExfatRecovery::~CFastExfatRecovery() { store_.CloseStore(); }

// ---- opening ----

int32_t CFastExfatRecovery::OpenImage(const std::string& path, uint16_t volumeTag) {
  // A second open on an open device returns success without reading anything.
  if (device_.IsOpen()) return kSuccess;
  if (int32_t rc = OpenSourceDevice(device_, path); rc != kSuccess) return rc;
  std::vector<uint8_t> boot(kBootAreaBytes);
  const uint32_t deviceSector = device_.sectorSize ? device_.sectorSize : kDefaultSectorSize;
  if (ReadVolumeProbe(device_.fd.Get(), 0, boot, deviceSector, device_.totalSectors * deviceSector) != kSuccess)
    return kErrorReadFault;
  if (!ParseExfatGeometry(boot, 0, &geometry_)) return kErrorInvalidParameter;
  callerSectorSize_ = device_.sectorSize ? device_.sectorSize : kDefaultSectorSize;
  // Example: 1,000,000 device sectors of 512 bytes with 4096-byte volume sectors give 125,000
  // volume sectors.
  volumeSectors_ = device_.totalSectors * callerSectorSize_ / geometry_.sectorSize;
  return FinishOpen(volumeTag);
}

int32_t CFastExfatRecovery::OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                                     uint16_t volumeTag) {
  if (device_.IsOpen()) return kSuccess;
  if (int32_t rc = OpenDiskDevice(device_, driveNumber); rc != kSuccess) return rc;
  callerSectorSize_ = device_.sectorSize ? device_.sectorSize : kDefaultSectorSize;
  uint64_t startByte = 0;
  // Refuses a first sector whose byte offset does not fit in 64 bits.
  if (__builtin_mul_overflow(firstSector, uint64_t{callerSectorSize_}, &startByte)) return kErrorInvalidParameter;
  std::vector<uint8_t> boot(kBootAreaBytes);
  if (ReadVolumeProbe(device_.fd.Get(), startByte, boot, callerSectorSize_, device_.totalSectors * callerSectorSize_) !=
      kSuccess)
    return kErrorReadFault;
  // The shift is clamped to 9..12 only to turn startByte into volume sectors before the geometry
  // is checked; for example, byte 1048576 with shift 12 is sector 256.
  uint32_t ss = 1u << std::clamp<uint32_t>(boot[ExfatBootOffsets::kBytesPerSectorShift], 9, 12);
  if (!ParseExfatGeometry(boot, startByte / ss, &geometry_)) return kErrorInvalidParameter;
  const uint64_t deviceBytes = device_.totalSectors * callerSectorSize_;
  const uint64_t volumeBytes =
      sectorCount ? sectorCount * callerSectorSize_ : (deviceBytes > startByte ? deviceBytes - startByte : 0);
  volumeSectors_ = volumeBytes / geometry_.sectorSize;
  return FinishOpen(volumeTag);
}

int32_t CFastExfatRecovery::FinishOpen(uint16_t volumeTag) {
  volumeTag_ = volumeTag;
  // The caller's positions must convert to whole volume sectors and back.
  if (volumeSectors_ == 0 || geometry_.sectorSize % callerSectorSize_ != 0) return kErrorInvalidParameter;
  // Every count the boot sector gives is bounded by the device: no cluster past its end is walked,
  // mapped or read (a damaged count of 2^32 clusters would ask for a 512 MiB bitmap).
  const uint64_t heapSectors = volumeSectors_ > geometry_.heapOffset ? volumeSectors_ - geometry_.heapOffset : 0;
  // Example: 10000 volume sectors, heapOffset 2048 and 8 sectors per cluster give 7952 heap
  // sectors and 994 clusters, so a stated count of 5000 becomes 994.
  const uint64_t onDevice = (heapSectors + geometry_.sectorsPerCluster - 1) / geometry_.sectorsPerCluster;
  if (geometry_.clusterCount > onDevice) geometry_.clusterCount = static_cast<uint32_t>(onDevice);
  // The FAT reader is reset only after clipping, so it holds the geometry that the rest of the
  // engine uses.
  fat_.Reset(&device_, geometry_);
  opened_ = true;
  return kSuccess;
}

int32_t CFastExfatRecovery::ReadVolume(uint64_t sector, uint64_t count, std::vector<uint8_t>& buffer,
                                       size_t* bytes) const {
  return ReadVolumeSectors(device_, geometry_.sectorSize, VolumeEnd(), sector, count, buffer, bytes);
}

// ---- clusters ----

bool CFastExfatRecovery::ChainIsWhole(uint32_t first, uint64_t length) {
  // Example: 4096-byte clusters and length 10000 need 3 clusters. The first two FAT entries must
  // name valid clusters that are not self-links, and the third must be the end-of-chain value.
  // Length 0 and chains longer than the heap are refused.
  const uint64_t bpc = geometry_.BytesPerCluster();
  const uint64_t needed = (length + bpc - 1) / bpc;
  if (needed == 0 || needed > geometry_.clusterCount || !geometry_.IsCluster(first)) return false;
  uint32_t c = first;
  for (uint64_t i = 1; i <= needed; ++i) {
    uint32_t next = 0;
    if (!fat_.Entry(c, &next)) return false;
    if (i == needed) return next == kExfatEndOfChain;
    if (!geometry_.IsCluster(next) || next == c) return false;
    c = next;
  }
  return false;
}

CFastExfatRecovery::ClusterOrder CFastExfatRecovery::OrderOf(uint32_t first, uint64_t length, bool noFatChain,
                                                              bool deleted) {
  if (noFatChain) return ClusterOrder::kContiguous;
  // Live files follow the FAT; so does a deleted file whose chain still has exactly the right
  // length.
  if (!deleted || ChainIsWhole(first, length)) return ClusterOrder::kChain;
  // Deleting a chained file frees its FAT entries. Its clusters are then taken in order from the
  // first, passing over those in use now: the ones that lay between its fragments belonged to files
  // that still exist.
  if (!bitmapTried_) {
    bitmapTried_ = true;
    LoadAllocationMap();
  }
  return mapLoaded_ ? ClusterOrder::kFreeClusters : ClusterOrder::kContiguous;
}

bool CFastExfatRecovery::NextCluster(uint32_t cluster, ClusterOrder order, uint32_t* next) {
  const ExfatGeometry& g = geometry_;
  switch (order) {
    case ClusterOrder::kContiguous:
      *next = cluster + 1;
      return g.IsCluster(*next);
    case ClusterOrder::kChain:
      // The chain stops at a self-link, at end of chain, and at free or bad-cluster values, since
      // none of those pass IsCluster.
      return fat_.Entry(cluster, next) && g.IsCluster(*next) && *next != cluster;
    case ClusterOrder::kFreeClusters:
      // Example: after cluster 10, with 11 in use and 12 free, the next cluster is 12.
      for (uint64_t c = uint64_t{cluster} + 1; g.IsCluster(c); ++c) {
        if (!bitmap_.IsUsed(c)) {
          *next = static_cast<uint32_t>(c);
          return true;
        }
      }
      return false;
  }
  return false;
}

std::vector<uint32_t> CFastExfatRecovery::StreamClusters(uint32_t first, uint64_t length, bool noFatChain,
                                                         bool deleted, uint64_t maxClusters) {
  std::vector<uint32_t> out;
  // A zero length means nothing to read for contiguous or deleted data. For a live chain, as with
  // the root directory, it means follow the FAT up to maxClusters.
  if (!geometry_.IsCluster(first) || (length == 0 && (noFatChain || deleted))) return out;
  const uint64_t bpc = geometry_.BytesPerCluster();
  // Example: length 10000 at 4096 bytes per cluster asks for 3 clusters, capped by maxClusters.
  const uint64_t needed = length ? std::min((length + bpc - 1) / bpc, maxClusters) : maxClusters;
  const ClusterOrder order = OrderOf(first, length, noFatChain, deleted);
  std::unordered_set<uint32_t> seen;
  uint32_t c = first;
  // Stops at the wanted count, at the volume end, or on a repeated cluster, which is how a FAT
  // loop ends.
  while (out.size() < needed && geometry_.ClusterSector(c) < VolumeEnd() && seen.insert(c).second) {
    out.push_back(c);
    if (!NextCluster(c, order, &c)) break;
  }
  return out;
}

// Concatenates the given clusters in order; the bitmap is read the same way.
void CFastExfatRecovery::ReadDirectory(const std::vector<uint32_t>& clusters, std::vector<uint8_t>& bytes) {
  const uint32_t ss = geometry_.sectorSize;
  bytes.clear();
  std::vector<uint8_t> buffer;
  for (size_t i = 0; i < clusters.size(); ++i) {
    const uint64_t sector = geometry_.ClusterSector(clusters[i]);
    if (sector >= VolumeEnd()) break;
    // Only the volume's last cluster can be cut short by its end; what it holds is what is kept.
    const uint64_t sectors = std::min<uint64_t>(geometry_.sectorsPerCluster, VolumeEnd() - sector);
    const size_t at = bytes.size();
    // Prefilled with 0xFF, so anything unread reads as neither an entry nor the end mark.
    bytes.resize(at + static_cast<size_t>(sectors * ss), 0xFF);
    size_t got = 0;
    ReadVolume(sector, sectors, buffer, &got);
    uint8_t* out = bytes.data() + at;
    std::memcpy(out, buffer.data(), std::min<size_t>(got, bytes.size() - at));
    if (got < sectors * ss) {
      // A failing card: the rest one sector at a time; what stays unreadable keeps 0xFF (no entry
      // and not the end mark), so only its own entries are lost.
      const uint64_t from = got / ss;
      // The callback refills each sector that still fails with 0xFF, so data that was read stays
      // in place around it.
      SectorRereader(device_.fd.Get(), ss).Read((sector + from) * ss, sectors - from, out + from * ss,
                                                [&](uint64_t k) { std::memset(out + (from + k) * ss, 0xFF, ss); });
    }
    if (sectors < geometry_.sectorsPerCluster) break;
  }
}

// ---- scanning ----

std::string CFastExfatRecovery::ResultFileName() const { return TimedStoreName("Fast", geometry_.volumeStart); }

// With a result name the engine only reopens that stored result and walks nothing. Otherwise all
// walk state is cleared and a fresh store is opened before opened_ is checked.
int32_t CFastExfatRecovery::Scan(const char* resultName) {
  if (resultName) {
    store_.CloseStore();
    store_.OpenStore(resultName);
    return kSuccess;
  }
  queue_.clear();
  walked_.clear();
  folders_.clear();
  depths_.clear();
  pathFolders_.clear();
  onPath_.clear();
  store_.CloseStore();
  if (int32_t rc = store_.OpenFreshStore(ResultFileName()); rc != kSuccess) return rc;
  if (!opened_) return kErrorInvalidHandle;

  depths_[geometry_.rootCluster] = 0;
  queue_.push_back(geometry_.rootCluster);
  // WalkDirectory runs for each queued folder cluster. A non-success status flushes what has been
  // stored and is returned without folder records.
  const int32_t stop =
      WalkFolderQueue(queue_, walked_, reportIntervalMs_, [this](uint32_t cluster) { WalkDirectory(cluster); });
  if (stop != kSuccess) {
    store_.Flush();
    return stop;
  }
  // Folder records are written only after the walk, when pathFolders_ holds every folder leading
  // to a stored file.
  WriteFolderRecords();
  store_.Flush();
  return ReportScan(100, 0);
}

uint32_t CFastExfatRecovery::Depth(uint32_t cluster) const {
  auto it = depths_.find(cluster);
  return it == depths_.end() ? 0 : it->second;
}

// The root is read by its FAT chain with no length. Any other folder is read only if an entry
// naming it was met, using that entry's size, order and deleted state.
void CFastExfatRecovery::WalkDirectory(uint32_t x) {
  const ExfatGeometry& g = geometry_;
  const bool isRoot = x == g.rootCluster;
  auto known = folders_.find(x);
  // A folder whose own entry is deleted makes everything listed in it count as deleted.
  const bool inDeleted = known != folders_.end() && known->second.record.isDeleted != 0;
  std::vector<uint32_t> clusters;
  // Example: 32 KiB clusters allow 64 MiB / 32 KiB + 1 = 2049 clusters.
  const uint64_t maxClusters = kMaxDirectoryBytes / g.BytesPerCluster() + 1;
  if (isRoot) {
    clusters = StreamClusters(x, 0, false, false, maxClusters);
  } else if (known != folders_.end()) {
    const ResultRecord& r = known->second.record;
    clusters = StreamClusters(x, r.size, r.engineValue & kExfatRecordContiguous, r.isDeleted != 0, maxClusters);
  }
  if (clusters.empty()) return;
  std::vector<uint8_t> dir;
  ReadDirectory(clusters, dir);
  const uint64_t bpc = g.BytesPerCluster();
  const uint32_t depth = Depth(x);

  size_t offset = 0;
  // Unparseable slots are skipped one entry at a time; the first end mark ends the folder.
  while (offset + kExfatEntrySize <= dir.size()) {
    const uint8_t type = dir[offset];
    if (type == kExfatTypeEnd) break;
    ExfatEntrySet set;
    const size_t n = ParseExfatEntrySet(dir, offset, &set);
    if (n == 0) {
      offset += kExfatEntrySize;
      continue;
    }
    // Example: 4096-byte clusters, 512-byte sectors, offset 5000: the entry lies in clusters[1],
    // 904 bytes in, so it is one sector past that cluster's start.
    const uint64_t entrySector = g.ClusterSector(clusters[offset / bpc]) + (offset % bpc) / g.sectorSize;
    offset += n * kExfatEntrySize;
    const bool deleted = set.deleted || inDeleted;
    ResultRecord r;
    r.volumeTag = volumeTag_;
    r.engineCode = kEngineFastExfat;
    r.isDeleted = deleted ? 1 : 0;
    r.keyLow = set.firstCluster;
    // Packs the bytes per cluster together with the contiguous flag, which WalkDirectory and
    // OpenContent read back.
    r.engineValue = static_cast<uint32_t>(bpc) | (set.NoFatChain() ? kExfatRecordContiguous : 0);
    r.created = set.created;
    r.accessed = set.accessed;
    r.modified = set.modified;
    r.enginePosition = g.heapOffset;
    r.entrySector = entrySector;
    r.volumeStart = g.volumeStart;
    r.SetName(set.name);
    if (set.IsDirectory()) {
      const uint32_t c = set.firstCluster;
      // Entries naming an invalid cluster, the folder itself or the root are not followed, which
      // keeps the walk from looping.
      if (!g.IsCluster(c) || c == x || c == g.rootCluster) continue;
      Folder folder;
      folder.record = r;
      folder.record.isFolder = 1;
      folder.record.contentOk = 1;
      // Read back as the length when this folder's own turn in WalkDirectory comes;
      // WriteFolderRecords stores 0.
      folder.record.size = set.dataLength;  // kept until the record is written: the directory's length
      folder.parent = x;
      folder.entryDeleted = set.deleted;
      // A live entry's claim on a cluster outranks a deleted one's.
      auto it = folders_.find(c);
      // Example: a deleted entry and a live entry both naming cluster 50 leave the live one
      // stored, whichever comes first.
      if (it == folders_.end() || !(set.deleted && !it->second.entryDeleted)) folders_[c] = std::move(folder);
      // The first depth found for a folder is kept.
      if (!depths_.count(c)) depths_[c] = depth + 1;
      queue_.push_back(c);
      continue;
    }
    // Live files are not recorded; only files deleted themselves or under a deleted folder are.
    if (!deleted) continue;
    r.size = set.dataLength;
    // A damaged set (bad checksum) is listed, but its content is not vouched for.
    r.contentOk = set.checksumOk ? ContentCheck(set.name, set.firstCluster) : 0;
    ResultRecord& slot = store_.AppendRecord();
    // The store's own record number is kept over the copied record.
    const uint32_t number = slot.recordNumber;
    slot = r;
    slot.recordNumber = number;
    store_.AddChild(x, depth, number, 0, nullptr);
    MarkPath(x);
  }
}

// Adds v and its parents to pathFolders_ until the root, a folder already marked (whose parents
// are marked too), an unknown folder or a self-parent. The step limit of folders_.size()+1 ends a
// parent cycle.
void CFastExfatRecovery::MarkPath(uint32_t v) {
  for (size_t steps = 0; steps <= folders_.size(); ++steps) {
    if (v == geometry_.rootCluster || !onPath_.insert(v).second) return;
    pathFolders_.push_back(v);
    auto it = folders_.find(v);
    if (it == folders_.end() || it->second.parent == v) return;
    v = it->second.parent;
  }
}

// Each marked folder is appended under its parent with its cluster as key; its size is cleared to
// 0.
void CFastExfatRecovery::WriteFolderRecords() {
  for (uint32_t cluster : pathFolders_) {
    auto it = folders_.find(cluster);
    if (it == folders_.end()) continue;
    const Folder& folder = it->second;
    ResultRecord& r = store_.AppendRecord();
    const uint32_t number = r.recordNumber;
    r = folder.record;
    r.recordNumber = number;
    r.size = 0;
    const std::string name(r.Name());
    store_.AddChild(folder.parent, Depth(folder.parent), number, cluster, name.c_str());
  }
}

uint32_t CFastExfatRecovery::ContentCheck(const std::string& name, uint32_t cluster) const {
  // An invalid first cluster gives 1 without reading anything.
  if (!geometry_.IsCluster(cluster)) return 1;
  return ContentCheckAt(device_, geometry_.sectorSize, VolumeEnd(), geometry_.ClusterSector(cluster), name);
}

// ---- free space ----

int32_t CFastExfatRecovery::LoadAllocationMap() {
  if (!opened_) return kErrorInvalidHandle;
  const ExfatGeometry& g = geometry_;
  std::vector<uint32_t> root = StreamClusters(g.rootCluster, 0, false, false, kMaxDirectoryBytes / g.BytesPerCluster() + 1);
  std::vector<uint8_t> dir;
  ReadDirectory(root, dir);
  for (size_t offset = 0; offset + kExfatEntrySize <= dir.size(); offset += kExfatEntrySize) {
    std::span<const uint8_t> entry(dir.data() + offset, kExfatEntrySize);
    if (entry[0] == kExfatTypeEnd) break;
    if (entry[0] != kExfatTypeBitmap || (entry[kBitmapFlags] & 1)) continue;
    const uint64_t length = LoadLE64(entry, kBitmapLength);
    // The bitmap holds one bit per cluster; a longer claim is not believed.
    if (length < (uint64_t{g.clusterCount} + 7) / 8 || length > (uint64_t{g.clusterCount} + 7) / 8 + g.BytesPerCluster())
      return kErrorInvalidParameter;
    std::vector<uint32_t> clusters = StreamClusters(LoadLE32(entry, kBitmapFirstCluster), length, false, false,
                                                    length / g.BytesPerCluster() + 1);
    std::vector<uint8_t> bytes;
    ReadDirectory(clusters, bytes);
    // Cluster reads round up to whole clusters; only the stated length is handed to the bitmap.
    bytes.resize(std::min<size_t>(bytes.size(), length));
    bitmap_.Assign(bytes, g);
    mapLoaded_ = true;
    return kSuccess;
  }
  // No usable bitmap entry before the end mark leaves mapLoaded_ false.
  return kErrorInvalidParameter;
}

int32_t CFastExfatRecovery::GetNextFreeRange(uint64_t* position, uint64_t* count) {
  if (!mapLoaded_ || !position || !count) return 0;
  // Example: with a ratio of 8, caller position 800 is volume sector 100. A position that is not a
  // multiple of the ratio rounds down.
  const uint64_t ratio = geometry_.sectorSize / callerSectorSize_;
  uint64_t p = *position / ratio, n = 0;
  bitmap_.NextFreeRange(volumeSectors_, &p, &n);
  *position = p * ratio;
  *count = n * ratio;
  return 1;
}

// ---- reading files ----

std::unique_ptr<RecordContent> CFastExfatRecovery::OpenContent(const ResultRecord& record, int32_t* status) {
  if (!opened_) {
    *status = kErrorInvalidHandle;
    return nullptr;
  }
  if (geometry_.BytesPerCluster() > kMaxReadUnit) {
    *status = kErrorWriteFault;  // 29: a cluster too large to read
    return nullptr;
  }
  // Choosing the order here may load the bitmap, for a deleted chained file whose FAT chain is
  // gone.
  const ClusterOrder order = OrderOf(record.keyLow, record.size, (record.engineValue & kExfatRecordContiguous) != 0,
                                     record.isDeleted != 0);
  return std::make_unique<StreamContent>(*this, record.keyLow, order);
}

}  // namespace tallow
