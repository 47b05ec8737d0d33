/*
 * Rebuilds FAT directory trees from sectors offered one at a time in device order, without needing
 * a readable boot sector. OfferSector sends each sector that starts with a "."/".." pair to
 * AddDirectoryStart, which pairs it with earlier starts to infer a layout (sectors per cluster and
 * data start). It sends other directory-like sectors to AddDirectorySector, which places them
 * through the current context, a cluster boundary, or a long-name fragment waiting for its
 * continuation, or keeps them as orphans. Files found before any layout explains their sector wait
 * in pending_; FinishScan places the orphans, writes a folder record for every directory on a
 * recorded file's ancestry, then writes the files that can now be placed. CreateResultStore resets
 * all of this state, so it comes before LoadBootLayout and the first OfferSector; SaveWalkState
 * and LoadWalkState carry the state across a stop, and OpenContent reads a record back cluster by
 * cluster.
 */
#include "fat/deep_fat_recovery.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "disk/boot_sector.h"
#include "fat/fat_structures.h"
#include "formats/format_table.h"
#include "platform/byte_order.h"
#include "platform/error_codes.h"
#include "platform/file_time.h"
#include "platform/text_encoding.h"

namespace tallow {

namespace {

// What the first entry of a kept sector offers: plain gives no checksum to match; long-name
// carries the checksum of its sequence; short is a live short entry, whose checksum is computed
// from its 11-byte name. Only the last two are indexed by checksum.
constexpr uint8_t kOrphanPlain = 0;
constexpr uint8_t kOrphanLongName = 1;
constexpr uint8_t kOrphanShort = 2;

// A long-name sequence never needs more than this many bytes; longer tails are not kept.
constexpr size_t kMaxFragmentBytes = 512;
// High words tried for a deleted entry whose cluster lost its upper half.
constexpr uint32_t kMaxHighWord = 256;
// Earlier directory starts a new one is paired with when inferring a layout.
constexpr size_t kMaxInferencePairs = 1024;
// Parent chains longer than this are damaged (FAT paths cannot nest this deep).
constexpr uint32_t kMaxDepth = 1024;

// Marks "no sector": ClusterSector returns it for cluster 1, for a root region that would start
// before sector 0, and on overflow; locations use it for an ancestor whose sector is not known.
constexpr uint64_t kNoSector = UINT64_MAX;
// What one node of a std::map or std::unordered_map costs beyond its key and value, roughly.
constexpr size_t kNodeOverhead = 48;

// The cluster sizes an inferred layout may take, in sectors: 1, 2, 4, up to 128; for 64, 64 & 63
// is 0, and 96 fails because 96 & 95 is 64.
bool IsPowerOfTwoUpTo128(uint64_t k) { return k >= 1 && k <= 128 && (k & (k - 1)) == 0; }

// "." (first byte '.', second blank) and ".." with the directory attribute.
bool IsDotEntry(const FatDirEntry& e) { return e.IsDirectory() && e.name[0] == '.' && e.name[1] == ' '; }
// Only the first two name bytes are checked, so ".." is told from "." by its second byte being '.'
// rather than blank.
bool IsDotDotEntry(const FatDirEntry& e) { return e.IsDirectory() && e.name[0] == '.' && e.name[1] == '.'; }

// What the first entry of a sector offers a long-name sequence that ended just before it.
void FirstEntryKind(std::span<const uint8_t> sector, uint8_t* kind, uint8_t* checksum) {
  *kind = kOrphanPlain;
  *checksum = 0;
  // An empty sector, or one that begins with the end mark, offers nothing: plain, with checksum 0.
  if (sector.size() < kFatDirEntrySize || sector[0] == kFatEndMark) return;
  // A deleted short entry also comes out plain, because its first name byte is overwritten and its
  // checksum cannot be checked.
  FatDirEntry e = DecodeDirEntry(sector.first(kFatDirEntrySize));
  if (e.IsLongName()) {
    *kind = kOrphanLongName;
    *checksum = e.Checksum();
  } else if (!e.IsDeleted()) {
    *kind = kOrphanShort;
    *checksum = ShortNameChecksum(sector.first(11));
  }
}

}  // namespace

// ---- layouts ----

uint64_t FatLayout::ClusterSector(uint32_t cluster) const {
  // Cluster 0 is the FAT12/16 root region, which lies rootSectors before the data area; if
  // rootSectors is larger than the data start, there is no such sector.
  if (cluster == 0) return DataStart() >= rootSectors ? DataStart() - rootSectors : kNoSector;
  if (cluster == 1) return kNoSector;
  // For example, with a data start of 1000 and 8 sectors per cluster, cluster 5 starts at 1000 + 3
  // * 8 = 1024.
  uint64_t offset = uint64_t{cluster - 2} * sectorsPerCluster;
  uint64_t sector = 0;
  // A sum past 64 bits gives kNoSector, not a wrapped sector.
  if (__builtin_add_overflow(DataStart(), offset, &sector)) return kNoSector;
  return sector;
}

// The inverse of ClusterSector, but only for the first sector of a cluster: with a data start of
// 1000 and 8 sectors per cluster, sector 1024 gives cluster 5, and sector 1025 gives false.
bool FatLayout::ClusterStartingAt(uint64_t sector, uint32_t* cluster) const {
  if (sectorsPerCluster == 0 || sector < DataStart()) return false;
  uint64_t offset = sector - DataStart();
  if (offset % sectorsPerCluster != 0) return false;
  uint64_t n = offset / sectorsPerCluster + 2;
  if (n > UINT32_MAX) return false;
  *cluster = static_cast<uint32_t>(n);
  return true;
}

// Unlike ClusterStartingAt, any sector inside a cluster is accepted. On FAT12/16, a sector in the
// root region just below the data start reports cluster 0: with a data start of 1000 and 32 root
// sectors, that is sectors 968 to 999.
bool FatLayout::ClusterHolding(uint64_t sector, uint32_t* cluster) const {
  if (sectorsPerCluster == 0) return false;
  if (sector < DataStart()) {
    if (!fat16 || sector + rootSectors < DataStart()) return false;
    *cluster = 0;
    return true;
  }
  uint64_t n = (sector - DataStart()) / sectorsPerCluster + 2;
  if (n > UINT32_MAX) return false;
  *cluster = static_cast<uint32_t>(n);
  return true;
}

// ---- opening ----

CProfessionalFatRecovery::CProfessionalFatRecovery(const DeepFatLimits& limits) : limits_(limits) {
  // Layout indices are uint16_t and kNoLayout marks "none", so capping the count at kNoLayout
  // keeps every real index below that mark.
  limits_.maxLayouts = std::min<size_t>(limits_.maxLayouts, kNoLayout);
}

CProfessionalFatRecovery::~CProfessionalFatRecovery() {
  store_.CloseStore();
  CloseDevice(device_);
}

// Records the volume's range in device sectors. An end that overflows saturates, and the end is
// never past the device, so ReadAbsolute cannot leave either the volume or the device.
int32_t CProfessionalFatRecovery::OpenVolume(uint64_t firstSector, uint64_t sectorCount, uint16_t volumeTag) {
  volumeTag_ = volumeTag;
  sectorSize_ = device_.sectorSize ? device_.sectorSize : kDefaultSectorSize;
  volumeStart_ = firstSector;
  uint64_t end = 0;
  if (__builtin_add_overflow(firstSector, sectorCount, &end)) end = UINT64_MAX;
  volumeEnd_ = std::min(end, device_.totalSectors);
  context_ = {};
  return kSuccess;
}

int32_t CProfessionalFatRecovery::OpenImage(const std::string& path, uint16_t volumeTag) {
  // opened_ is set before the device is opened, and a later call returns kSuccess without touching
  // the device again.
  if (opened_) return kSuccess;
  opened_ = true;
  volumeTag_ = volumeTag;
  if (int32_t rc = OpenImageDevice(device_, path); rc != kSuccess) return rc;
  return OpenVolume(0, device_.totalSectors, volumeTag);
}

int32_t CProfessionalFatRecovery::OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                                           uint16_t volumeTag) {
  if (opened_) return kSuccess;
  opened_ = true;
  volumeTag_ = volumeTag;
  if (int32_t rc = OpenDiskDevice(device_, driveNumber); rc != kSuccess) return rc;
  return OpenVolume(firstSector, sectorCount, volumeTag);
}

// Reads count whole sectors, only inside [volumeStart_, volumeEnd_), and succeeds only when every
// sector came back; out is resized to fit them.
bool CProfessionalFatRecovery::ReadAbsolute(uint64_t sector, uint32_t count, std::vector<uint8_t>& out) {
  uint64_t end = 0;
  if (sector < volumeStart_ || __builtin_add_overflow(sector, count, &end) || end > volumeEnd_) return false;
  out.resize(size_t{count} * sectorSize_);
  uint64_t read = 0;
  return ReadSectors(device_, count, out.data(), sector, sectorSize_, &read) == kSuccess && read == count;
}

// Clears every piece of scan state, including the layouts; rootCluster_ goes back to 2 until a
// boot sector sets it.
void CProfessionalFatRecovery::Reset() {
  layouts_.clear();
  bootLayout_ = false;
  layoutsFlushed_ = 0;
  rootCluster_ = 2;
  foundDirectories_.clear();
  folders_.clear();
  locations_.clear();
  pending_.clear();
  pendingBytes_ = 0;
  folderBytes_ = 0;
  fragments_.clear();
  fragmentsByChecksum_.fill(0);
  orphans_.clear();
  for (auto& list : orphansByChecksum_) list.clear();
  orphansUnused_ = 0;
  context_ = {};
  probes_.clear();
  depths_.clear();
  dropped_ = 0;
}

// Resets the scan before opening the store. Without a name, the store is named from the volume's
// first sector and the local date and time.
int32_t CProfessionalFatRecovery::CreateResultStore(const std::string* name) {
  Reset();
  store_.CloseStore();
  if (name) return store_.OpenStore(*name);
  SystemTime now = LocalNow();
  char fileName[96];
  std::snprintf(fileName, sizeof fileName, "Pro_Fat_%lld_%d%d%d%d%2d", static_cast<long long>(volumeStart_),
                now.year, now.month, now.day, now.hour, now.minute);
  return store_.OpenStore(fileName);
}

// Reads 4096 bytes, or one sector if sectors are larger (8 sectors of 512 bytes, 1 of 4096). A
// boot sector that is not FAT, cannot be parsed, or does not fit the device's sectors is no error:
// the function returns kSuccess without a layout, and layouts then come only from inference.
int32_t CProfessionalFatRecovery::LoadBootLayout() {
  if (!device_.IsOpen()) return kErrorInvalidHandle;
  uint32_t count = std::max<uint32_t>(1, 4096 / sectorSize_);
  std::vector<uint8_t> boot(size_t{count} * sectorSize_);
  uint64_t read = 0;
  int32_t rc = ReadSectors(device_, count, boot.data(), volumeStart_, sectorSize_, &read);
  if (rc != kSuccess) return rc;
  if (read < count) return kErrorReadFault;
  FatGeometry geometry;
  if (!IsFatBoot(boot) || !ParseFatGeometry(boot, volumeStart_, &geometry)) return kSuccess;
  // Layouts count in device sectors; a boot sector's own sectors must be whole device sectors.
  if (geometry.sectorSize % sectorSize_ != 0) return kSuccess;
  // Example: a boot sector with 4096-byte sectors on a 512-byte device gives a scale of 8, so 4
  // sectors per cluster become 32 device sectors.
  uint64_t scale = geometry.sectorSize / sectorSize_;
  uint64_t spc = uint64_t{geometry.sectorsPerCluster} * scale;
  uint64_t dataOffset = geometry.firstDataSector * scale;
  if (spc == 0 || spc > UINT32_MAX || dataOffset > UINT32_MAX) return kSuccess;
  FatLayout layout;
  layout.sectorsPerCluster = static_cast<uint32_t>(spc);
  layout.dataOffset = static_cast<uint32_t>(dataOffset);
  layout.volumeStart = volumeStart_;
  layout.fat16 = !geometry.IsFat32();
  // The root directory's size comes from the boot sector's entry count (not a fixed 32 sectors).
  layout.rootSectors = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{geometry.rootDirSectors} * scale, UINT32_MAX));
  // A FAT12/16 root has no cluster and is reached as cluster 0, the root region.
  rootCluster_ = geometry.IsFat32() ? geometry.rootCluster : 0;
  // The boot layout always goes to index 0; bootLayout_ means that index 0 came from the boot
  // sector.
  layouts_.insert(layouts_.begin(), layout);
  bootLayout_ = true;
  return kSuccess;
}

// ---- layouts found on the way ----

uint16_t CProfessionalFatRecovery::FindLayoutForCluster(uint32_t cluster, uint64_t sector) const {
  // Returns the first layout under which this cluster starts exactly at this sector, so a start
  // that fits an existing layout is never inferred again.
  for (size_t i = 0; i < layouts_.size(); ++i)
    if (layouts_[i].ClusterSector(cluster) == sector) return static_cast<uint16_t>(i);
  return kNoLayout;
}

// Pairs a new directory start with earlier ones. Example: an earlier start has cluster 10 at
// sector 2100 and the new one has cluster 14 at sector 2132; the differences are 4 clusters and 32
// sectors, so k = 8; below = 8 * 12 = 96, and the data area starts at 2036, which also puts
// cluster 10 at 2036 + 64 = 2100.
uint16_t CProfessionalFatRecovery::InferLayout(uint32_t cluster, uint64_t sector) {
  uint16_t found = kNoLayout;
  if (cluster >= 2 && layouts_.size() < limits_.maxLayouts) {
    // The most recent starts first, and only so many: a directory's neighbours on the device are the
    // likeliest to share its data area, and a device strewn with directory-like garbage must not
    // make every new start cost a pass over all earlier ones.
    size_t pairs = std::min(foundDirectories_.size(), kMaxInferencePairs);
    for (auto it = foundDirectories_.rbegin(); it != foundDirectories_.rbegin() + static_cast<ptrdiff_t>(pairs); ++it) {
      const auto [otherCluster, otherSector] = *it;
      if (otherCluster == cluster || otherCluster < 2) continue;
      // The larger cluster goes with the larger sector.
      if ((cluster > otherCluster) != (sector > otherSector)) continue;
      uint64_t clusterDiff = cluster > otherCluster ? cluster - otherCluster : otherCluster - cluster;
      uint64_t sectorDiff = sector > otherSector ? sector - otherSector : otherSector - sector;
      // The sector gap must be a whole number of clusters of a size from 1 to 128 sectors.
      if (sectorDiff % clusterDiff != 0 || !IsPowerOfTwoUpTo128(sectorDiff / clusterDiff)) continue;
      uint64_t k = sectorDiff / clusterDiff;
      uint64_t below = k * (cluster - 2);
      // The data start this implies must lie at or after the volume start, and its offset from
      // there must fit the 32-bit dataOffset.
      if (below > sector || sector - below < volumeStart_ || sector - below - volumeStart_ > UINT32_MAX) continue;
      FatLayout layout;
      layout.sectorsPerCluster = static_cast<uint32_t>(k);
      layout.dataOffset = static_cast<uint32_t>(sector - below - volumeStart_);
      layout.volumeStart = volumeStart_;
      layouts_.push_back(layout);
      found = static_cast<uint16_t>(layouts_.size() - 1);
      break;
    }
  }
  // Every start that reaches here is kept for later pairings, whether or not a layout was found,
  // until maxFoundDirectories; after that, starts are only counted in dropped_.
  if (foundDirectories_.size() < limits_.maxFoundDirectories)
    foundDirectories_.emplace_back(cluster, sector);
  else
    ++dropped_;
  return found;
}

// Of the layouts whose ClusterHolding accepts the sector, this picks the one whose data area
// starts highest, the nearest below the sector.
uint16_t CProfessionalFatRecovery::NearestLayoutBelow(uint64_t sector) const {
  uint16_t best = kNoLayout;
  for (size_t i = 0; i < layouts_.size(); ++i) {
    const FatLayout& l = layouts_[i];
    uint32_t cluster = 0;
    if (!l.ClusterHolding(sector, &cluster)) continue;
    if (best == kNoLayout || l.DataStart() > layouts_[best].DataStart()) best = static_cast<uint16_t>(i);
  }
  if (best == kNoLayout && bootLayout_) {
    uint32_t cluster = 0;
    if (layouts_[0].ClusterHolding(sector, &cluster)) best = 0;
  }
  return best;
}

// ---- reading what directories say about each other ----

CProfessionalFatRecovery::DirProbe CProfessionalFatRecovery::ProbeDirectory(uint64_t sector) {
  if (sector == kNoSector) return {};
  if (auto it = probes_.find(sector); it != probes_.end()) return it->second;
  DirProbe probe;
  if (ReadAbsolute(sector, 1, scratch_)) {
    probe.readable = true;
    std::span<const uint8_t> bytes(scratch_);
    // A volume label first marks a root directory, never a directory start.
    if (bytes[11] != kFatAttrVolumeLabel && IsDotPair(bytes)) {
      probe.start = true;
      // "." holds the directory's own cluster, ".." its parent's, where 0 stands for the root.
      probe.dot = DecodeDirEntry(bytes.first(kFatDirEntrySize)).Cluster();
      probe.dotDot = DecodeDirEntry(bytes.subspan(kFatDirEntrySize, kFatDirEntrySize)).Cluster();
    }
  }
  if (probes_.size() >= limits_.maxProbeCache) probes_.clear();
  probes_.emplace(sector, probe);
  return probe;
}

// Gives the parent from ".." in the cluster's first sector. A sector that does not start a
// directory, or a ".." of 0, gives the root cluster. Cluster 0, an unknown layout, or a sector
// outside the volume is a parameter error; an unreadable sector is a read fault.
int32_t CProfessionalFatRecovery::ReadParentCluster(uint32_t cluster, uint16_t layout, uint32_t* parent) {
  const FatLayout* l = LayoutAt(layout);
  if (!l || cluster == 0) return kErrorInvalidParameter;
  uint64_t sector = l->ClusterSector(cluster);
  if (sector == kNoSector || sector >= volumeEnd_) return kErrorInvalidParameter;
  DirProbe probe = ProbeDirectory(sector);
  if (!probe.readable) return kErrorReadFault;
  *parent = probe.start && probe.dotDot != 0 ? probe.dotDot : rootCluster_;
  return kSuccess;
}

// Counts ".." steps up to the root. Example: cluster 50 whose ".." is 30, whose ".." is 0: the
// first step gives depth 1 and v = 30, the second gives depth 2 and v = 0, so the depth is 2. The
// walk also stops at a loop, at kMaxDepth, or after counting a sector that does not start a
// directory.
uint32_t CProfessionalFatRecovery::CountDepth(uint32_t cluster, uint16_t layout) {
  const FatLayout* l = LayoutAt(layout);
  if (cluster == 0 || !l || cluster == rootCluster_) return 0;
  // The cache key puts the layout in the upper 32 bits, because one cluster number means different
  // sectors under different layouts.
  uint64_t key = uint64_t{layout} << 32 | cluster;
  if (auto it = depths_.find(key); it != depths_.end()) return it->second;
  uint32_t depth = 0;
  std::set<uint32_t> visited;
  uint32_t v = cluster;
  while (v != 0 && v != rootCluster_ && depth < kMaxDepth && visited.insert(v).second) {
    DirProbe probe = ProbeDirectory(l->ClusterSector(v));
    ++depth;
    if (!probe.start) break;
    v = probe.dotDot;
  }
  if (depths_.size() >= limits_.maxProbeCache) depths_.clear();
  depths_.emplace(key, depth);
  return depth;
}

// Returns 0 only when the extension's format check rejects the file's first sector; a name without
// an extension, an unknown layout, or an unreadable sector gives 1.
uint32_t CProfessionalFatRecovery::ContentCheck(const FoundEntry& entry, uint16_t layout) {
  std::string_view ext = ExtensionOf(entry.name);
  if (ext.empty()) return 1;
  const FatLayout* l = LayoutAt(layout);
  if (!l) return 1;
  uint64_t sector = l->ClusterSector(entry.cluster);
  // A first sector that cannot be read is not evidence against the file.
  if (sector == kNoSector || !ReadAbsolute(sector, 1, scratch_)) return 1;
  std::vector<uint8_t> first = scratch_;  // the check may read further sectors through scratch_
  return VerifyContentByExtension(first, ext, &device_, sectorSize_, sector) ? 1 : 0;
}

// For a deleted entry whose high cluster word reads 0, tries the high words 0 to kMaxHighWord on
// top of the low word (low 0x1234 with h = 3 gives 0x31234). A directory takes the first candidate
// whose sector starts with a "."/".." pair, a file the first whose content passes its extension's
// check; if none does, the low word alone is kept.
uint32_t CProfessionalFatRecovery::RecoverHighWord(const FoundEntry& entry, bool directory, uint16_t layout,
                                                   uint16_t low) {
  const FatLayout* l = LayoutAt(layout);
  if (!l) return low;
  std::string_view ext = ExtensionOf(entry.name);
  if (!directory && ext.empty()) return low;
  // A volume known to be FAT12/16 has no high word to lose.
  uint32_t lastHigh = l->fat16 ? 0 : kMaxHighWord;
  for (uint32_t h = 0; h <= lastHigh; ++h) {
    uint32_t cluster = h << 16 | low;
    if (cluster < 2) continue;
    uint64_t sector = l->ClusterSector(cluster);
    // Sectors only grow with h, so once one falls outside the volume every later candidate does
    // too.
    if (sector == kNoSector || sector >= volumeEnd_) break;
    if (directory) {
      if (ProbeDirectory(sector).start) return cluster;
    } else if (ReadAbsolute(sector, 1, scratch_)) {
      std::vector<uint8_t> first = scratch_;
      if (VerifyContentByExtension(first, ext, &device_, sectorSize_, sector)) return cluster;
    }
  }
  return low;
}

// ---- parsing ----

std::optional<CProfessionalFatRecovery::Fragment> CProfessionalFatRecovery::ParseDirectoryBuffer(
    uint16_t layout, std::span<const uint8_t> bytes, uint32_t dirCluster, uint64_t sector, uint64_t tailSector,
    uint32_t fallback, uint32_t* identified) {
  // Parses 32-byte entries under a layout, which may be kNoLayout. It works out which directory
  // the bytes belong to, writes or queues its files, and records its subdirectories in folders_.
  // It returns a fragment when the bytes end inside a long-name sequence, so that the sequence can
  // be joined with a later sector.
  const FatLayout* l = LayoutAt(layout);
  uint32_t d = dirCluster;
  uint64_t s = sector;
  // Set before the size check, so even an early return reports the directory the caller passed.
  if (identified) *identified = d;
  if (bytes.size() < kFatDirEntrySize) return std::nullopt;

  // Which directory is this?
  FatDirEntry first = DecodeDirEntry(bytes.first(kFatDirEntrySize));
  // A volume label first marks the root directory; its entries are filed under the root's own
  // first sector.
  if (!first.IsEnd() && first.attributes == kFatAttrVolumeLabel) {
    d = rootCluster_;
    if (l) s = l->ClusterSector(rootCluster_);
  } else if (IsDotEntry(first)) {
    // A "." entry first names the directory outright.
    d = first.Cluster();
  } else if (l && d != 0 && !(d >= 2 && ProbeDirectory(l->ClusterSector(d)).start)) {
    // Not the directory's first cluster: a subdirectory's ".." names the directory; failing that, a
    // cluster that directly follows the directory placed before it is more of that directory.
    bool named = false;
    for (size_t off = 0; off + kFatDirEntrySize <= bytes.size(); off += kFatDirEntrySize) {
      if (bytes[off] == kFatEndMark) break;
      FatDirEntry e = DecodeDirEntry(bytes.subspan(off, kFatDirEntrySize));
      // Only valid subdirectory entries with a real cluster are tried; "." and ".." are skipped,
      // since they name this directory or its parent, not a child.
      if (!e.IsDirectory() || e.name[0] == '.' || e.Cluster() < 2 || !EntryLooksValid(bytes.subspan(off))) continue;
      DirProbe probe = ProbeDirectory(l->ClusterSector(e.Cluster()));
      if (probe.start) {
        // The child's ".." names this directory; a ".." of 0 means the root.
        d = probe.dotDot != 0 ? probe.dotDot : rootCluster_;
        named = true;
        break;
      }
    }
    // The caller's fallback, such as the directory of the sector just before, is used only when no
    // child names the directory.
    if (!named && fallback != 0) d = fallback;
  }
  // Cluster 0 is a directory only as a FAT12/16 root; anywhere else it stands for the root, as ".."
  // entries use it. (Key 0 would otherwise take the place of the volume's top level.)
  if (d == 0) d = rootCluster_;
  if (identified) *identified = d;

  FatLongName longName;
  bool inSequence = false;
  size_t sequenceStart = 0;
  bool ended = false;
  std::vector<uint32_t> registered;
  for (size_t off = 0; off + kFatDirEntrySize <= bytes.size(); off += kFatDirEntrySize) {
    std::span<const uint8_t> raw = bytes.subspan(off, kFatDirEntrySize);
    // Nothing after the end mark is an entry; ended also keeps an open sequence from being
    // returned as a fragment.
    if (raw[0] == kFatEndMark) {
      ended = true;
      break;
    }
    // An invalid entry breaks any long name being built, so its parts never attach to a later
    // short entry.
    if (!EntryLooksValid(bytes.subspan(off))) {
      longName.Clear();
      inSequence = false;
      continue;
    }
    FatDirEntry e = DecodeDirEntry(raw);
    if (e.IsLongName()) {
      // A new sequence starts at its last part, or wherever the checksum changes: parts of two
      // names are never joined into one.
      bool lastPart = !e.IsDeleted() && (e.Order() & kFatLongNameLast) != 0;
      if (!inSequence || lastPart || e.Checksum() != longName.Checksum()) {
        longName.Clear();
        sequenceStart = off;
      }
      // Prepend refuses more parts than a name can have.
      if (!longName.Prepend(raw)) {
        // More parts than any name has: drop them, but keep walking the entries after them.
        longName.Clear();
        inSequence = false;
        continue;
      }
      inSequence = true;
      continue;
    }

    FoundEntry found;
    bool directory = e.IsDirectory();
    // A live short entry takes the long name only when its checksum matches. A deleted one has
    // lost its first name byte, so its checksum cannot be checked and any sequence just before it
    // is accepted.
    bool nameFromLong = inSequence && !longName.Empty() &&
                        (e.IsDeleted() || ShortNameChecksum(raw.first(11)) == longName.Checksum());
    if (nameFromLong) found.name = longName.ToUtf8();
    if (found.name.empty()) found.name = ShortEntryName(raw, !directory);
    longName.Clear();
    inSequence = false;

    // A "." met later in the buffer names the directory again, with 0 standing for the root.
    if (directory && IsDotEntry(e)) {
      d = e.Cluster() != 0 ? e.Cluster() : rootCluster_;
      if (identified) *identified = d;
      continue;
    }
    if (directory && IsDotDotEntry(e)) continue;
    if (!directory && !e.HasArchiveBit()) continue;  // labels and entries with neither bit

    found.deleted = e.IsDeleted();
    found.size = e.size;
    found.cluster = e.Cluster();
    ConvertCreated(raw, &found.created);
    ConvertAccessed(raw, &found.accessed);
    ConvertWritten(raw, &found.modified);
    // An empty file has no cluster to recover; a directory always has one.
    if (found.deleted && e.clusterHigh == 0 && l && (directory || found.size > 0))
      found.cluster = RecoverHighWord(found, directory, layout, e.clusterLow);

    if (directory) {
      // A subdirectory is filed under its own cluster with d as its parent; an entry pointing at d
      // itself would make d its own child and is skipped. A later sighting of the same cluster
      // replaces the earlier one, and folderBytes_ is adjusted by the difference.
      if (found.cluster != 0 && found.cluster != d) {
        size_t cost = sizeof(FolderInfo) + kNodeOverhead + found.name.capacity();
        if (auto it = folders_.find(found.cluster); it != folders_.end()) {
          folderBytes_ -= sizeof(FolderInfo) + kNodeOverhead + it->second.entry.name.capacity();
          folderBytes_ += cost;
          it->second = FolderInfo{std::move(found), d, layout, s};
        } else if (folderBytes_ + cost <= limits_.maxFolderBytes) {
          folderBytes_ += cost;
          folders_.emplace(found.cluster, FolderInfo{std::move(found), d, layout, s});
        } else {
          ++dropped_;
        }
      }
      continue;
    }

    // With a layout, the file is written now; without one it waits in pending_ with its directory
    // cluster and sector, until a layout maps that cluster to that sector.
    if (l) {
      WriteFileRecord(found, d, layout, s);
    } else if (size_t cost = sizeof(PendingFile) + found.name.capacity();
               pendingBytes_ + cost <= limits_.maxPendingBytes) {
      pendingBytes_ += cost;
      pending_.push_back(PendingFile{std::move(found), d, s});
    } else {
      ++dropped_;
    }
    // Each directory's ancestry is registered once per buffer, not once per file.
    if (std::find(registered.begin(), registered.end(), d) == registered.end()) {
      registered.push_back(d);
      RegisterAncestry(d, layout, s);
    }
  }

  // The buffer ended inside a long-name sequence, so the bytes from its first part on are kept for
  // the next part. For example, with a 512-byte sector and a sequence starting at offset 448, 64
  // bytes are kept; tails over kMaxFragmentBytes are dropped.
  if (!ended && inSequence && bytes.size() - sequenceStart <= kMaxFragmentBytes) {
    Fragment fragment;
    fragment.checksum = longName.Checksum();
    fragment.layout = layout;
    fragment.dirCluster = d;
    fragment.sector = s;
    fragment.tailSector = tailSector;
    fragment.bytes.assign(bytes.begin() + static_cast<ptrdiff_t>(sequenceStart), bytes.end());
    return fragment;
  }
  return std::nullopt;
}

// Records a location for dir and for each ancestor up to the root, so that FinishScan writes a
// folder record for each. A parent comes from folders_ when its entry was seen, else from ".." on
// disk. Without a layout only dir has a known sector, its ancestors get kNoSector, and ".." cannot
// be read, so the climb goes only through folders_.
void CProfessionalFatRecovery::RegisterAncestry(uint32_t dir, uint16_t layout, uint64_t sector) {
  const FatLayout* l = LayoutAt(layout);
  std::set<uint32_t> visited;
  uint32_t v = dir;
  // The walk stops at cluster 0 or 1, at the root, at a loop, or at kMaxDepth.
  while (v >= 2 && v != rootCluster_ && visited.size() < kMaxDepth && visited.insert(v).second) {
    if (!locations_.count(v)) {
      if (locations_.size() < limits_.maxLocations) {
        uint64_t at = l ? l->ClusterSector(v) : (v == dir ? sector : kNoSector);
        locations_.emplace(v, Location{layout, at});
      } else {
        ++dropped_;
      }
    }
    if (auto it = folders_.find(v); it != folders_.end()) {
      v = it->second.parent;
      continue;
    }
    uint32_t parent = 0;
    if (ReadParentCluster(v, layout, &parent) != kSuccess || parent == v) break;
    v = parent;
  }
}

// Writes one file record under its directory. OpenContent reads back the first cluster from
// keyLow, the cluster size in bytes from engineValue (512-byte sectors at 8 per cluster give 4096,
// saturated at UINT32_MAX), and the data area's offset and the volume start from enginePosition
// and volumeStart. Nothing is written without a layout or an open store.
void CProfessionalFatRecovery::WriteFileRecord(const FoundEntry& entry, uint32_t dirCluster, uint16_t layout,
                                               uint64_t sector) {
  const FatLayout* l = LayoutAt(layout);
  if (!l || !store_.IsOpen()) return;
  uint32_t depth = CountDepth(dirCluster, layout);
  uint32_t contentOk = ContentCheck(entry, layout);
  ResultRecord& r = store_.AppendRecord();
  r.volumeTag = volumeTag_;
  r.engineCode = kEngineDeepFat;
  r.isFolder = 0;
  r.isDeleted = entry.deleted ? 1 : 0;
  r.contentOk = contentOk;
  r.keyLow = entry.cluster;
  r.engineValue = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{sectorSize_} * l->sectorsPerCluster, UINT32_MAX));
  r.created = entry.created;
  r.accessed = entry.accessed;
  r.modified = entry.modified;
  r.size = entry.size;
  r.enginePosition = l->dataOffset;
  r.entrySector = sector;
  r.volumeStart = l->volumeStart;
  r.SetName(entry.name);
  uint32_t number = r.recordNumber;
  store_.AddChild(dirCluster, depth, number, entry.cluster, nullptr);
}

// Writes a directory's record. Without an entry it is named from its cluster (cluster 77 gives
// "LostFolder77"), is not marked deleted, and has no times. Its depth is counted from its parent
// under the parent's layout.
void CProfessionalFatRecovery::WriteFolderRecord(uint32_t cluster, const FoundEntry* entry, uint64_t entrySector,
                                                 uint32_t parent, uint16_t parentLayout) {
  if (!store_.IsOpen()) return;
  uint32_t depth = CountDepth(parent, parentLayout);
  std::string name = entry ? entry->name : "LostFolder" + std::to_string(cluster);
  ResultRecord& r = store_.AppendRecord();
  r.volumeTag = volumeTag_;
  r.engineCode = kEngineDeepFat;
  r.isFolder = 1;
  r.isDeleted = entry && entry->deleted ? 1 : 0;
  r.contentOk = 1;
  r.keyLow = cluster;
  if (entry) {
    r.created = entry->created;
    r.accessed = entry->accessed;
    r.modified = entry->modified;
    r.entrySector = entrySector;
  }
  r.SetName(name);
  uint32_t number = r.recordNumber;
  store_.AddChild(parent, depth, number, cluster, std::string(r.Name()).c_str());
}

// Writes each pending file whose directory cluster starts at its recorded sector under one of the
// layouts from firstLayout on. Callers pass the count already flushed, so only layouts added since
// are tried, while FinishScan passes 0 to try them all; files that no layout places stay pending.
void CProfessionalFatRecovery::FlushPendingFiles(size_t firstLayout) {
  if (pending_.empty()) return;
  for (size_t li = firstLayout; li < layouts_.size(); ++li) {
    auto layout = static_cast<uint16_t>(li);
    auto keep = std::remove_if(pending_.begin(), pending_.end(), [&](const PendingFile& p) {
      if (layouts_[li].ClusterSector(p.dirCluster) != p.sector) return false;
      WriteFileRecord(p.entry, p.dirCluster, layout, p.sector);
      pendingBytes_ -= sizeof(PendingFile) + p.entry.name.capacity();
      return true;
    });
    pending_.erase(keep, pending_.end());
  }
}

// ---- long names across sectors ----

bool CProfessionalFatRecovery::ContinuesFragment(const Fragment& fragment, std::span<const uint8_t> sector,
                                                 uint64_t sectorNumber) const {
  // A long-name or live short first entry continues the fragment only when its checksum matches.
  uint8_t kind = 0, checksum = 0;
  FirstEntryKind(sector, &kind, &checksum);
  if (kind != kOrphanPlain) return checksum == fragment.checksum;
  // A deleted short entry cannot show its checksum; it continues a tail lying just before it.
  if (sector.size() < kFatDirEntrySize || sector[0] != kFatDeletedMark) return false;
  const FatLayout* l = LayoutAt(fragment.layout);
  uint64_t reach = l ? l->sectorsPerCluster : 1;
  return sectorNumber > fragment.tailSector && sectorNumber - fragment.tailSector <= reach;
}

std::list<CProfessionalFatRecovery::Fragment>::iterator CProfessionalFatRecovery::FindFragmentFor(
    std::span<const uint8_t> sector, uint64_t sectorNumber) {
  // The checksum index lets a sector skip the search when no kept fragment has its checksum, and a
  // live plain first entry never continues a name.
  if (fragments_.empty()) return fragments_.end();
  uint8_t kind = 0, checksum = 0;
  FirstEntryKind(sector, &kind, &checksum);
  bool deletedFirst = sector.size() >= kFatDirEntrySize && sector[0] == kFatDeletedMark && kind == kOrphanPlain;
  if (kind != kOrphanPlain && fragmentsByChecksum_[checksum] == 0) return fragments_.end();
  if (kind == kOrphanPlain && !deletedFirst) return fragments_.end();
  // The most recent fragment first: a continuation usually follows its tail closely.
  for (auto it = fragments_.end(); it != fragments_.begin();) {
    --it;
    if (ContinuesFragment(*it, sector, sectorNumber)) return it;
    // Deleted entries continue only tails within one cluster (at most 128 sectors) before them.
    if (deletedFirst && it->tailSector + 128 < sectorNumber) break;
  }
  return fragments_.end();
}

// Parses the kept tail and this sector as one buffer under the fragment's directory and sector,
// with this sector as the new tail, and follows any sequence still open at its end.
void CProfessionalFatRecovery::ParseJoined(const Fragment& fragment, std::span<const uint8_t> sector,
                                           uint64_t sectorNumber) {
  std::vector<uint8_t> joined(fragment.bytes);
  joined.insert(joined.end(), sector.begin(), sector.end());
  KeepOrFollow(ParseDirectoryBuffer(fragment.layout, joined, fragment.dirCluster, fragment.sector, sectorNumber));
}

void CProfessionalFatRecovery::KeepOrFollow(std::optional<Fragment> fragment) {
  // Look among the kept sectors for the one that continues the sequence; every orphan is used
  // once, so this ends.
  while (fragment) {
    // Only orphans that start with this checksum are tried, and each is marked used once joined,
    // so the loop ends.
    const FatLayout* l = LayoutAt(fragment->layout);
    std::optional<Fragment> next;
    bool joined = false;
    for (uint32_t index : orphansByChecksum_[fragment->checksum]) {
      Orphan& orphan = orphans_[index];
      if (orphan.used) continue;
      // A long-name orphan must lie inside the fragment's own directory cluster when the layout is
      // known.
      if (orphan.kind == kOrphanLongName && l) {
        uint32_t cluster = 0;
        if (!l->ClusterHolding(orphan.sector, &cluster) || cluster != fragment->dirCluster) continue;
      }
      // An orphan that cannot be read is skipped and stays unused.
      if (!ReadAbsolute(orphan.sector, 1, scratch_)) continue;
      orphan.used = true;
      --orphansUnused_;
      std::vector<uint8_t> joinedBytes(fragment->bytes);
      joinedBytes.insert(joinedBytes.end(), scratch_.begin(), scratch_.end());
      next = ParseDirectoryBuffer(fragment->layout, joinedBytes, fragment->dirCluster, fragment->sector, orphan.sector);
      joined = true;
      break;
    }
    // No kept sector continues the sequence, so it waits as a fragment for a sector offered later.
    if (!joined) {
      if (fragments_.size() < limits_.maxFragments) {
        ++fragmentsByChecksum_[fragment->checksum];
        fragments_.push_back(std::move(*fragment));
      } else {
        ++dropped_;
      }
      return;
    }
    fragment = std::move(next);
  }
}

// Keeps a sector that no layout or context explains, to be placed once more is known. Its first
// entry's kind and checksum are stored, and all kinds but plain are indexed by checksum for
// KeepOrFollow.
void CProfessionalFatRecovery::KeepOrphan(std::span<const uint8_t> sector, uint64_t sectorNumber) {
  if (orphans_.size() >= limits_.maxOrphans) {
    // No room to wait for a layout: place it now with the best layout there is, if any.
    if (NearestLayoutBelow(sectorNumber) != kNoLayout)
      PlaceSector(sector, sectorNumber);
    else
      ++dropped_;
    return;
  }
  Orphan orphan;
  orphan.sector = sectorNumber;
  FirstEntryKind(sector, &orphan.kind, &orphan.checksum);
  if (orphan.kind != kOrphanPlain) orphansByChecksum_[orphan.checksum].push_back(static_cast<uint32_t>(orphans_.size()));
  orphans_.push_back(orphan);
  ++orphansUnused_;
}

// A sector no context explains: on a cluster boundary it starts that cluster; otherwise the layout
// whose data area starts nearest below it gives the cluster that holds it.
uint32_t CProfessionalFatRecovery::PlaceSector(std::span<const uint8_t> sector, uint64_t sectorNumber,
                                               uint32_t fallback) {
  uint16_t layout = kNoLayout;
  uint32_t cluster = 0;
  // First, a layout on which the sector begins a cluster.
  for (size_t i = 0; i < layouts_.size() && layout == kNoLayout; ++i)
    if (layouts_[i].ClusterStartingAt(sectorNumber, &cluster)) layout = static_cast<uint16_t>(i);
  if (layout == kNoLayout) {
    // Otherwise, the cluster holding it under the nearest layout below.
    layout = NearestLayoutBelow(sectorNumber);
    if (layout != kNoLayout) layouts_[layout].ClusterHolding(sectorNumber, &cluster);
  }
  uint32_t directory = cluster;
  KeepOrFollow(ParseDirectoryBuffer(layout, sector, cluster, sectorNumber, sectorNumber, fallback, &directory));
  // Returns the directory the parse settled on, or 0 when no layout placed the sector; FinishScan
  // uses this as the fallback for the sector right after.
  return layout == kNoLayout ? 0 : directory;
}

// ---- the entry points ----

void CProfessionalFatRecovery::AddDirectoryStart(std::span<const uint8_t> sector, uint64_t sectorNumber) {
  // A start needs room for both "." and "..".
  if (sector.size() < 2 * kFatDirEntrySize) return;
  uint32_t cluster = DecodeDirEntry(sector.first(kFatDirEntrySize)).Cluster();
  // The sector is in hand, so its probe (readable, start, "." and ".." clusters) is stored without
  // reading it again.
  DirProbe probe{true, true, cluster, DecodeDirEntry(sector.subspan(kFatDirEntrySize, kFatDirEntrySize)).Cluster()};
  if (probes_.size() >= limits_.maxProbeCache) probes_.clear();
  probes_[sectorNumber] = probe;

  uint16_t layout = FindLayoutForCluster(cluster, sectorNumber);
  // A start only joins foundDirectories_ for later pairing when no existing layout explains it;
  // the second lookup checks that the new layout puts this cluster at this sector.
  if (layout == kNoLayout && InferLayout(cluster, sectorNumber) != kNoLayout)
    layout = FindLayoutForCluster(cluster, sectorNumber);
  if (layout != kNoLayout) {
    // A new layout may now place files that have been waiting, so those layouts are tried before
    // moving on.
    FlushPendingFiles(layoutsFlushed_);
    layoutsFlushed_ = layouts_.size();
    // The sectors after a directory's first one continue it.
    context_ = Context{true, layout, cluster, sectorNumber, sectorNumber};
  } else {
    context_ = {};
  }
  KeepOrFollow(ParseDirectoryBuffer(layout, sector, cluster, sectorNumber, sectorNumber));
}

// Tries in order: the continuation of a kept long-name fragment, more of the current directory's
// cluster, the start of a cluster or a FAT12/16 root sector under a known layout, and last the
// orphan list.
void CProfessionalFatRecovery::AddDirectorySector(std::span<const uint8_t> sector, uint64_t sectorNumber) {
  if (sector.size() < kFatDirEntrySize) return;
  if (auto it = FindFragmentFor(sector, sectorNumber); it != fragments_.end()) {
    Fragment fragment = std::move(*it);
    --fragmentsByChecksum_[fragment.checksum];
    fragments_.erase(it);
    // A name that runs on into this sector tells whose directory data it is: when the sector starts
    // a cluster, the rest of that cluster belongs to the same directory (a directory's clusters need
    // not be adjacent, but a name that continues across the gap links them).
    uint32_t cluster = 0;
    const FatLayout* l = LayoutAt(fragment.layout);
    if (l && l->ClusterStartingAt(sectorNumber, &cluster))
      context_ = Context{true, fragment.layout, fragment.dirCluster, sectorNumber, sectorNumber};
    else if (context_.valid && context_.lastSector + 1 == sectorNumber)
      context_.lastSector = sectorNumber;
    ParseJoined(fragment, sector, sectorNumber);
    return;
  }
  if (context_.valid) {
    const FatLayout* l = LayoutAt(context_.layout);
    // The sector must lie within the context's cluster: a context at sector 2000 with 8 sectors
    // per cluster covers 2001 to 2007.
    if (l && sectorNumber > context_.sector && sectorNumber - context_.sector < l->sectorsPerCluster) {
      context_.lastSector = sectorNumber;
      KeepOrFollow(ParseDirectoryBuffer(context_.layout, sector, context_.directory, sectorNumber, sectorNumber));
      return;
    }
  }
  for (size_t i = 0; i < layouts_.size(); ++i) {
    const FatLayout& l = layouts_[i];
    auto layout = static_cast<uint16_t>(i);
    uint32_t cluster = 0;
    // Sectors just below the data start on FAT12/16 belong to the root region.
    bool rootRegion = l.fat16 && sectorNumber < l.DataStart() && sectorNumber + l.rootSectors >= l.DataStart();
    if (!rootRegion && !l.ClusterStartingAt(sectorNumber, &cluster)) continue;
    // A cluster that directly follows the last placed sector under the same layout may be more of
    // that directory.
    uint32_t fallback = context_.valid && context_.layout == layout && context_.lastSector + 1 == sectorNumber
                            ? context_.directory
                            : 0;
    uint32_t directory = cluster;
    KeepOrFollow(ParseDirectoryBuffer(layout, sector, cluster, sectorNumber, sectorNumber, fallback, &directory));
    // The FAT12/16 root region has no clusters to continue; each of its sectors is placed alone.
    context_ = rootRegion ? Context{} : Context{true, layout, directory, sectorNumber, sectorNumber};
    return;
  }
  KeepOrphan(sector, sectorNumber);
}

// Returns whether the sector was taken as directory data, a start or another directory sector.
bool CProfessionalFatRecovery::OfferSector(std::span<const uint8_t> sector, uint64_t sectorNumber) {
  if (IsDotPair(sector)) {
    AddDirectoryStart(sector, sectorNumber);
    return true;
  }
  if (DirBlockLooksValid(sector)) {
    AddDirectorySector(sector, sectorNumber);
    return true;
  }
  return false;
}

int32_t CProfessionalFatRecovery::FinishScan() {
  // 1. The sectors kept for later, in device order.
  // A sector that directly follows a directory start or a sector placed just before is taken as
  // more of that directory when nothing in it names another (directories are mostly contiguous).
  std::vector<uint8_t> bytes;
  // lastPlaced and lastDirectory let an orphan that directly follows the one placed before it
  // inherit its directory.
  uint64_t lastPlaced = kNoSector;
  uint32_t lastDirectory = 0;
  for (size_t i = 0; i < orphans_.size(); ++i) {
    if (orphans_[i].used) continue;
    // Marked used before it is read, so KeepOrFollow never joins it again while it is being
    // placed.
    orphans_[i].used = true;
    uint64_t number = orphans_[i].sector;
    if (!ReadAbsolute(number, 1, bytes)) continue;
    if (auto it = FindFragmentFor(bytes, number); it != fragments_.end()) {
      Fragment fragment = std::move(*it);
      --fragmentsByChecksum_[fragment.checksum];
      fragments_.erase(it);
      ParseJoined(fragment, bytes, number);
      continue;
    }
    uint32_t fallback = 0;
    // An orphan right after the last placed one takes that orphan's directory as fallback;
    // otherwise, a directory start just before it supplies its "." cluster.
    if (lastPlaced != kNoSector && lastPlaced + 1 == number) {
      fallback = lastDirectory;
    } else if (number > volumeStart_) {
      DirProbe before = ProbeDirectory(number - 1);
      if (before.start) fallback = before.dot;
    }
    lastDirectory = PlaceSector(bytes, number, fallback);
    lastPlaced = number;
  }
  // The orphan list and its index are freed, since no sector can be kept from here on.
  orphans_.clear();
  orphans_.shrink_to_fit();
  for (auto& list : orphansByChecksum_) std::vector<uint32_t>().swap(list);
  orphansUnused_ = 0;

  // 2. Folder records for every directory that holds something recorded.
  for (const auto& [cluster, location] : locations_) {
    uint16_t layout = location.layout;
    // A location found without a layout is given the first layout under which its sector lies
    // within the directory's first cluster; a location no layout explains gets no record.
    if (layout == kNoLayout) {
      for (size_t i = 0; i < layouts_.size() && layout == kNoLayout; ++i) {
        uint64_t first = layouts_[i].ClusterSector(cluster);
        if (first != kNoSector && location.sector >= first && location.sector - first < layouts_[i].sectorsPerCluster)
          layout = static_cast<uint16_t>(i);
      }
      if (layout == kNoLayout) continue;
    }
    // A directory whose entry was seen gets its name, times and parent; any other is written as a
    // lost folder whose parent comes from its ".." on disk, or the root.
    if (auto it = folders_.find(cluster); it != folders_.end()) {
      const FolderInfo& folder = it->second;
      uint16_t parentLayout = folder.layout != kNoLayout ? folder.layout : layout;
      WriteFolderRecord(cluster, &folder.entry, folder.sector, folder.parent, parentLayout);
    } else {
      uint32_t parent = rootCluster_;
      if (ReadParentCluster(cluster, layout, &parent) != kSuccess) parent = rootCluster_;
      WriteFolderRecord(cluster, nullptr, 0, parent, layout);
    }
  }
  folders_.clear();
  folderBytes_ = 0;
  locations_.clear();

  // 3. Files still waiting for a layout.
  FlushPendingFiles(0);
  layoutsFlushed_ = layouts_.size();
  auto keep = std::remove_if(pending_.begin(), pending_.end(), [&](const PendingFile& p) {
    uint16_t layout = NearestLayoutBelow(p.sector);
    if (layout == kNoLayout) return false;
    WriteFileRecord(p.entry, p.dirCluster, layout, p.sector);
    pendingBytes_ -= sizeof(PendingFile) + p.entry.name.capacity();
    return true;
  });
  pending_.erase(keep, pending_.end());
  if (pending_.empty()) std::vector<PendingFile>().swap(pending_);
  // Unmatched long-name tails can no longer be continued and are dropped.
  fragments_.clear();
  fragmentsByChecksum_.fill(0);
  context_ = {};
  if (store_.IsOpen()) store_.Flush();
  return kSuccess;
}

// ---- the state kept across a stop ----

namespace {

// Written first; LoadWalkState accepts no other version.
constexpr uint32_t kWalkStateVersion = 1;
// Names decoded from a directory are at most 255 UTF-16 units, 765 bytes of UTF-8.
constexpr uint16_t kMaxStateName = 1024;

}  // namespace

// Serializes all scan state except the probe and depth caches, which are rebuilt by reading the
// device again. Every field is written in the order LoadWalkState reads it, so the two change
// together. An entry takes 2 + n + 24 + 9 bytes for a name of n bytes, truncated at kMaxStateName.
void CProfessionalFatRecovery::SaveWalkState(std::vector<uint8_t>& out) const {
  out.clear();
  ByteWriter w(out);
  auto entry = [&](const FoundEntry& e) {
    const size_t n = std::min<size_t>(e.name.size(), kMaxStateName);
    w.Write<uint16_t>(static_cast<uint16_t>(n));
    w.WriteBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(e.name.data()), n));
    for (uint64_t t : {e.created, e.accessed, e.modified}) w.Write<uint64_t>(t);
    w.Write<uint32_t>(e.cluster);
    w.Write<uint32_t>(e.size);
    w.Write<uint8_t>(e.deleted ? 1 : 0);
  };
  w.Write<uint32_t>(kWalkStateVersion);
  w.Write<uint32_t>(rootCluster_);
  w.Write<uint8_t>(bootLayout_ ? 1 : 0);
  w.Write<uint64_t>(layoutsFlushed_);
  w.Write<uint32_t>(static_cast<uint32_t>(layouts_.size()));
  for (const FatLayout& l : layouts_) {
    w.Write<uint32_t>(l.sectorsPerCluster);
    w.Write<uint32_t>(l.dataOffset);
    w.Write<uint64_t>(l.volumeStart);
    w.Write<uint32_t>(l.rootSectors);
    w.Write<uint8_t>(l.fat16 ? 1 : 0);
  }
  w.Write<uint32_t>(static_cast<uint32_t>(foundDirectories_.size()));
  for (const auto& [cluster, sector] : foundDirectories_) {
    w.Write<uint32_t>(cluster);
    w.Write<uint64_t>(sector);
  }
  w.Write<uint32_t>(static_cast<uint32_t>(folders_.size()));
  for (const auto& [cluster, folder] : folders_) {
    w.Write<uint32_t>(cluster);
    entry(folder.entry);
    w.Write<uint32_t>(folder.parent);
    w.Write<uint16_t>(folder.layout);
    w.Write<uint64_t>(folder.sector);
  }
  w.Write<uint32_t>(static_cast<uint32_t>(locations_.size()));
  for (const auto& [cluster, location] : locations_) {
    w.Write<uint32_t>(cluster);
    w.Write<uint16_t>(location.layout);
    w.Write<uint64_t>(location.sector);
  }
  w.Write<uint32_t>(static_cast<uint32_t>(pending_.size()));
  for (const PendingFile& p : pending_) {
    entry(p.entry);
    w.Write<uint32_t>(p.dirCluster);
    w.Write<uint64_t>(p.sector);
  }
  w.Write<uint32_t>(static_cast<uint32_t>(fragments_.size()));
  for (const Fragment& f : fragments_) {
    w.Write<uint8_t>(f.checksum);
    w.Write<uint16_t>(f.layout);
    w.Write<uint32_t>(f.dirCluster);
    w.Write<uint64_t>(f.sector);
    w.Write<uint64_t>(f.tailSector);
    // Kept tails are at most kMaxFragmentBytes, so their size fits in 16 bits.
    w.Write<uint16_t>(static_cast<uint16_t>(f.bytes.size()));
    w.WriteBytes(f.bytes);
  }
  w.Write<uint32_t>(static_cast<uint32_t>(orphans_.size()));
  for (const Orphan& o : orphans_) {
    w.Write<uint64_t>(o.sector);
    w.Write<uint8_t>(o.checksum);
    w.Write<uint8_t>(o.kind);
    w.Write<uint8_t>(o.used ? 1 : 0);
  }
  w.Write<uint8_t>(context_.valid ? 1 : 0);
  w.Write<uint16_t>(context_.layout);
  w.Write<uint32_t>(context_.directory);
  w.Write<uint64_t>(context_.sector);
  w.Write<uint64_t>(context_.lastSector);
  w.Write<uint64_t>(dropped_);
}

// Parses into locals and replaces the members only after every check has passed, so a rejected
// state leaves the current scan as it was.
bool CProfessionalFatRecovery::LoadWalkState(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  // Every count is checked against what is left before anything is reserved for it.
  auto count = [&](size_t itemBytes, size_t limit, size_t* n) {
    uint32_t value = r.Read<uint32_t>();
    *n = value;
    return r.Ok() && value <= limit && uint64_t{value} * itemBytes <= r.Remaining();
  };
  auto entry = [&](FoundEntry* e) {
    uint16_t n = r.Read<uint16_t>();
    if (n > kMaxStateName) return false;
    std::span<const uint8_t> name = r.ReadBytes(n);
    e->name.assign(name.begin(), name.end());
    e->created = r.Read<uint64_t>();
    e->accessed = r.Read<uint64_t>();
    e->modified = r.Read<uint64_t>();
    e->cluster = r.Read<uint32_t>();
    e->size = r.Read<uint32_t>();
    uint8_t deleted = r.Read<uint8_t>();
    e->deleted = deleted != 0;
    return r.Ok() && deleted <= 1;
  };
  if (r.Read<uint32_t>() != kWalkStateVersion) return false;
  const uint32_t rootCluster = r.Read<uint32_t>();
  const uint8_t bootLayout = r.Read<uint8_t>();
  const uint64_t layoutsFlushed = r.Read<uint64_t>();
  size_t n = 0;
  // A layout takes 4 + 4 + 8 + 4 + 1 = 21 bytes.
  if (!count(21, limits_.maxLayouts, &n) || bootLayout > 1) return false;
  std::vector<FatLayout> layouts(n);
  for (FatLayout& l : layouts) {
    l.sectorsPerCluster = r.Read<uint32_t>();
    l.dataOffset = r.Read<uint32_t>();
    l.volumeStart = r.Read<uint64_t>();
    l.rootSectors = r.Read<uint32_t>();
    uint8_t fat16 = r.Read<uint8_t>();
    l.fat16 = fat16 != 0;
    if (fat16 > 1 || l.sectorsPerCluster == 0) return false;
  }
  // layoutsFlushed_ cannot pass the layout count, and a boot layout needs a layout at index 0.
  if (layoutsFlushed > layouts.size() || (bootLayout && layouts.empty())) return false;
  auto layoutOk = [&](uint16_t index) { return index == kNoLayout || index < layouts.size(); };

  // A found directory takes 4 + 8 = 12 bytes.
  if (!count(12, limits_.maxFoundDirectories, &n)) return false;
  std::vector<std::pair<uint32_t, uint64_t>> found(n);
  for (auto& [cluster, sector] : found) {
    cluster = r.Read<uint32_t>();
    sector = r.Read<uint64_t>();
  }

  // An entry with an empty name: a 2-byte length, three 8-byte times, then cluster, size and the
  // deleted byte.
  constexpr size_t kEntryBytes = 2 + 24 + 9;
  // A folder adds 4 bytes of cluster before the entry and 4 + 2 + 8 after it. Its count limit is
  // maxFolderBytes divided by the least a folder costs, and the running total below is checked
  // against maxFolderBytes itself.
  if (!count(4 + kEntryBytes + 14, limits_.maxFolderBytes / (sizeof(FolderInfo) + kNodeOverhead), &n)) return false;
  std::map<uint32_t, FolderInfo> folders;
  size_t folderBytes = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t cluster = r.Read<uint32_t>();
    FolderInfo folder;
    if (!entry(&folder.entry)) return false;
    folder.parent = r.Read<uint32_t>();
    folder.layout = r.Read<uint16_t>();
    folder.sector = r.Read<uint64_t>();
    folderBytes += sizeof(FolderInfo) + kNodeOverhead + folder.entry.name.capacity();
    // A cluster listed twice rejects the whole state.
    if (!r.Ok() || !layoutOk(folder.layout) || folderBytes > limits_.maxFolderBytes ||
        !folders.emplace(cluster, std::move(folder)).second)
      return false;
  }

  // A location takes 4 + 2 + 8 = 14 bytes.
  if (!count(14, limits_.maxLocations, &n)) return false;
  std::map<uint32_t, Location> locations;
  for (size_t i = 0; i < n; ++i) {
    uint32_t cluster = r.Read<uint32_t>();
    // A braced list evaluates its elements in order, so the layout is read before the sector.
    Location location{r.Read<uint16_t>(), r.Read<uint64_t>()};
    if (!r.Ok() || !layoutOk(location.layout) || !locations.emplace(cluster, location).second) return false;
  }

  // A pending file is an entry plus 4 bytes of directory cluster and 8 of sector.
  if (!count(kEntryBytes + 12, limits_.maxPendingBytes / sizeof(PendingFile), &n)) return false;
  std::vector<PendingFile> pending(n);
  size_t pendingBytes = 0;
  for (PendingFile& p : pending) {
    if (!entry(&p.entry)) return false;
    p.dirCluster = r.Read<uint32_t>();
    p.sector = r.Read<uint64_t>();
    pendingBytes += sizeof(PendingFile) + p.entry.name.capacity();
    if (pendingBytes > limits_.maxPendingBytes) return false;
  }

  if (!count(27, limits_.maxFragments, &n)) return false;
  std::list<Fragment> fragments;
  std::array<uint32_t, 256> fragmentsByChecksum{};
  for (size_t i = 0; i < n; ++i) {
    Fragment f;
    f.checksum = r.Read<uint8_t>();
    f.layout = r.Read<uint16_t>();
    f.dirCluster = r.Read<uint32_t>();
    f.sector = r.Read<uint64_t>();
    f.tailSector = r.Read<uint64_t>();
    uint16_t size = r.Read<uint16_t>();
    // The same limit ParseDirectoryBuffer keeps when it makes a fragment.
    if (size > kMaxFragmentBytes) return false;
    std::span<const uint8_t> tail = r.ReadBytes(size);
    if (!r.Ok() || !layoutOk(f.layout)) return false;
    f.bytes.assign(tail.begin(), tail.end());
    ++fragmentsByChecksum[f.checksum];
    fragments.push_back(std::move(f));
  }

  // An orphan takes 8 + 1 + 1 + 1 = 11 bytes.
  if (!count(11, limits_.maxOrphans, &n)) return false;
  std::vector<Orphan> orphans(n);
  std::array<std::vector<uint32_t>, 256> orphansByChecksum;
  size_t unused = 0;
  for (size_t i = 0; i < n; ++i) {
    Orphan& o = orphans[i];
    o.sector = r.Read<uint64_t>();
    o.checksum = r.Read<uint8_t>();
    o.kind = r.Read<uint8_t>();
    uint8_t used = r.Read<uint8_t>();
    o.used = used != 0;
    if (!r.Ok() || o.kind > kOrphanShort || used > 1) return false;
    // The checksum index is rebuilt from the orphans rather than saved.
    if (o.kind != kOrphanPlain) orphansByChecksum[o.checksum].push_back(static_cast<uint32_t>(i));
    if (!o.used) ++unused;
  }

  Context context;
  uint8_t valid = r.Read<uint8_t>();
  context.valid = valid != 0;
  context.layout = r.Read<uint16_t>();
  context.directory = r.Read<uint32_t>();
  context.sector = r.Read<uint64_t>();
  context.lastSector = r.Read<uint64_t>();
  const uint64_t dropped = r.Read<uint64_t>();
  // Every byte must have been read: trailing data rejects the state.
  if (!r.Ok() || r.Remaining() != 0 || valid > 1 || !layoutOk(context.layout)) return false;

  rootCluster_ = rootCluster;
  bootLayout_ = bootLayout != 0;
  layouts_ = std::move(layouts);
  layoutsFlushed_ = static_cast<size_t>(layoutsFlushed);
  foundDirectories_ = std::move(found);
  folders_ = std::move(folders);
  folderBytes_ = folderBytes;
  locations_ = std::move(locations);
  pending_ = std::move(pending);
  pendingBytes_ = pendingBytes;
  fragments_ = std::move(fragments);
  fragmentsByChecksum_ = fragmentsByChecksum;
  orphans_ = std::move(orphans);
  orphansByChecksum_ = std::move(orphansByChecksum);
  orphansUnused_ = unused;
  context_ = context;
  // The caches are dropped, since their entries came from reads made before the load.
  probes_.clear();
  depths_.clear();
  dropped_ = dropped;
  return true;
}

// The memory figure is an estimate: vector capacities, the running pending and folder tallies, and
// kNodeOverhead per map node.
CProfessionalFatRecovery::Usage CProfessionalFatRecovery::GetUsage() const {
  Usage u;
  u.orphans = orphans_.size();
  u.fragments = fragments_.size();
  u.pendingFiles = pending_.size();
  u.folders = folders_.size();
  u.locations = locations_.size();
  u.layouts = layouts_.size();
  u.dropped = dropped_;
  size_t bytes = orphans_.capacity() * sizeof(Orphan);
  for (const auto& list : orphansByChecksum_) bytes += list.capacity() * sizeof(uint32_t);
  for (const auto& f : fragments_) bytes += sizeof(Fragment) + kNodeOverhead + f.bytes.capacity();
  bytes += pendingBytes_ + (pending_.capacity() - pending_.size()) * sizeof(PendingFile);
  bytes += folderBytes_;
  bytes += locations_.size() * (sizeof(Location) + sizeof(uint32_t) + kNodeOverhead);
  bytes += foundDirectories_.capacity() * sizeof(foundDirectories_[0]);
  // A probe's key is an 8-byte sector; a depth entry is an 8-byte key plus a 4-byte depth, counted
  // as 16.
  bytes += probes_.size() * (sizeof(DirProbe) + 8 + kNodeOverhead) + depths_.size() * (16 + kNodeOverhead);
  u.approxBytes = bytes;
  return u;
}

// ---- reading files ----

namespace {

// A file as consecutive clusters from its first cluster, one cluster per read.
class ClusterRunContent final : public RecordContent {
 public:
  // One buffer holds a whole cluster and is reused for each read; the rereader uses the device's
  // descriptor.
  ClusterRunContent(const SectorDevice& device, uint64_t sector, uint32_t clusterSectors, uint32_t sectorSize)
      : device_(device), sector_(sector), clusterSectors_(clusterSectors), sectorSize_(sectorSize),
        buffer_(size_t{clusterSectors} * sectorSize), rereader_(device.fd.Get(), sectorSize) {}

  // A deleted file on a volume whose FAT is still there: the clusters after its first one are its
  // own only while the FAT shows them free, the rule the fast engine reads deleted files by. The
  // first one in use belongs to another file now, and the file ends before it (kClustersReused).
  void WatchFat(const FatGeometry& geometry, uint32_t firstCluster) {
    fat_ = std::make_unique<FatTable>();
    fat_->Load(&device_, geometry);
    cluster_ = firstCluster;
  }

  // Each call gives one cluster, or an empty unit at the end. When the FAT is watched, the first
  // cluster is always read, and from the second on, an entry that is nonzero ends the content with
  // reused_ set. A FAT entry that cannot be read counts as free.
  int32_t ReadUnit(std::span<const uint8_t>* unit) override {
    *unit = {};
    // A run that goes past the device's end stops with a read fault.
    if (sector_ >= device_.totalSectors) return kErrorReadFault;
    if (fat_ && clustersRead_ != 0) {
      uint32_t value = 0;
      if (fat_->ReadFatEntry(cluster_, &value) == kSuccess && value != 0) {
        reused_ = true;
        return kSuccess;
      }
    }
    // The last cluster of a cut-off device is read as far as it goes.
    uint64_t count = std::min<uint64_t>(clusterSectors_, device_.totalSectors - sector_);
    // A sector the card cannot give is zeros in the file, which then counts as damaged.
    int32_t rc = ReadSectorsPastBad(device_, count, buffer_.data(), sector_, sectorSize_, rereader_, &unreadable_);
    if (rc != kSuccess) return rc;
    // The position moves by a whole cluster even after a short last one, so the next call meets
    // the check above.
    sector_ += clusterSectors_;
    ++cluster_;
    ++clustersRead_;
    *unit = std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(count) * sectorSize_);
    return kSuccess;
  }

  // Only a FAT-watched read that met a cluster in use reports kClustersReused.
  ContentEnd EndReason() const override { return reused_ ? ContentEnd::kClustersReused : ContentEnd::kUnknown; }

 private:
  const SectorDevice& device_;
  uint64_t sector_;
  uint32_t clusterSectors_;
  uint32_t sectorSize_;
  std::vector<uint8_t> buffer_;
  SectorRereader rereader_;
  std::unique_ptr<FatTable> fat_;
  uint32_t cluster_ = 0;
  uint64_t clustersRead_ = 0;
  bool reused_ = false;
};

}  // namespace

// Rebuilds a layout from the fields WriteFileRecord stored and reads the file as consecutive
// clusters from its first.
std::unique_ptr<RecordContent> CProfessionalFatRecovery::OpenContent(const ResultRecord& record, int32_t* status) {
  *status = kSuccess;
  if (record.engineValue > kMaxReadUnit) {
    *status = kErrorWriteFault;  // 29: a cluster too large to read
    return nullptr;
  }
  // For example, 4096 bytes per cluster with 512-byte sectors gives 8 sectors; a cluster size
  // smaller than one sector gives 0 and is refused.
  uint32_t clusterSectors = record.engineValue / sectorSize_;
  // Cluster 1 has no sector in any layout.
  if (clusterSectors == 0 || record.keyLow == 1 || !device_.IsOpen()) {
    *status = kErrorReadFault;
    return nullptr;
  }
  FatLayout layout;
  layout.sectorsPerCluster = clusterSectors;
  layout.volumeStart = record.volumeStart;
  layout.dataOffset = static_cast<uint32_t>(std::min<uint64_t>(record.enginePosition, UINT32_MAX));
  // The root region's size is not stored in the record, so the default is used when the first
  // cluster is 0.
  layout.rootSectors = kFatDefaultRootSectors;
  uint64_t sector = layout.ClusterSector(record.keyLow);
  if (sector == kNoSector) {
    *status = kErrorReadFault;
    return nullptr;
  }
  auto content = std::make_unique<ClusterRunContent>(device_, sector, clusterSectors, sectorSize_);
  // Only deleted records have their reads stopped by the FAT, and only when the boot sector at the
  // record's volume start has the same sector size, cluster size and data start as the record.
  // Otherwise the clusters are read on without an end.
  if (record.isDeleted) {
    // The FAT of the volume the record lies on, when its boot sector describes this very layout.
    std::vector<uint8_t> boot(std::max<size_t>(sectorSize_, 512));
    uint64_t read = 0;
    FatGeometry geometry;
    const uint32_t bootSectors = static_cast<uint32_t>(boot.size() / sectorSize_);
    if (ReadSectors(device_, bootSectors, boot.data(), record.volumeStart, sectorSize_, &read) == kSuccess &&
        read == bootSectors && IsFatBoot(boot) && ParseFatGeometry(boot, record.volumeStart, &geometry) &&
        geometry.sectorSize == sectorSize_ && geometry.sectorsPerCluster == clusterSectors &&
        geometry.firstDataSector == record.enginePosition)
      content->WatchFat(geometry, record.keyLow);
  }
  return content;
}

}  // namespace tallow
