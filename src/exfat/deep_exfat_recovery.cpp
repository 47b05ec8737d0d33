/*
 * Collects exFAT directory entry sets from the sectors the walk hands in and, when the walk ends,
 * rebuilds a folder tree from them and writes result records. CreateResultStore empties the kept
 * sets and opens the store. AddDirectorySector is then called per sector, adding to found_.
 * FinishScan turns found_ into folder records first, then file records, and empties it.
 * SaveWalkState and LoadWalkState carry found_ and dropped_ across a stopped and continued scan,
 * in one shared byte layout.
 */
#include "exfat/deep_exfat_recovery.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "platform/byte_order.h"
#include "platform/error_codes.h"
#include "platform/file_time.h"

namespace tallow {

namespace {

// A set is at most 18 entries; a sector's last set may run this far past it.
constexpr size_t kMaxSetBytes = 18 * kExfatEntrySize;
// Written first by SaveWalkState; LoadWalkState refuses any other value.
constexpr uint32_t kStateVersion = 1;
// A folder chain longer than this is taken for a loop.
constexpr size_t kMaxDepth = 1024;

}  // namespace

int32_t CProfessionalExfatRecovery::CreateResultStore(const std::string* name) {
  // Sets and the drop count of an earlier scan are cleared before the store is opened, so they
  // never reach the new file.
  found_.clear();
  dropped_ = 0;
  store_.CloseStore();
  if (name) return store_.OpenStore(*name);
  // A new file's name is built from the volume's start and the local time down to the minute.
  SystemTime now = LocalNow();
  char fileName[96];
  std::snprintf(fileName, sizeof fileName, "Pro_Exfat_%lld_%d%d%d%d%2d", static_cast<long long>(geometry_.volumeStart),
                now.year, now.month, now.day, now.hour, now.minute);
  return store_.OpenStore(fileName);
}

void CProfessionalExfatRecovery::AddDirectorySector(std::span<const uint8_t> bytes, uint32_t sectorSize,
                                                    uint64_t sectorNumber) {
  if (!opened_ || sectorSize == 0 || bytes.size() < sectorSize) return;
  const ExfatGeometry& g = geometry_;
  const uint64_t firstByte = sectorNumber * sectorSize;
  std::vector<uint8_t> longer;
  // Steps one entry at a time; a parsed set advances past all its entries instead.
  for (size_t offset = 0; offset + kExfatEntrySize <= sectorSize;) {
    const uint8_t type = bytes[offset];
    if (type == kExfatTypeEnd) break;
    // Masking off the top bit, the in-use flag, lets deleted file entries match as well as live
    // ones.
    if ((type & 0x7F) != (kExfatTypeFile & 0x7F)) {
      offset += kExfatEntrySize;
      continue;
    }
    ExfatEntrySet set;
    size_t n = ParseExfatEntrySet(bytes, offset, &set);
    // A failed parse near the end of the bytes may only mean the set was cut off, so enough
    // sectors from sectorNumber are read to cover offset plus a whole set. With 32-byte entries,
    // offset 480 and 512-byte sectors: (480 + 576 + 32 + 511) / 512 = 3 sectors.
    if (n == 0 && bytes.size() - offset < kMaxSetBytes + kExfatEntrySize) {
      // The set runs past the bytes at hand: read it from the device.
      const uint64_t sectors = (offset + kMaxSetBytes + kExfatEntrySize + sectorSize - 1) / sectorSize;
      longer.assign(static_cast<size_t>(sectors * sectorSize), 0);
      uint64_t got = 0;
      ReadSectors(device_, sectors, longer.data(), sectorNumber, sectorSize, &got);
      // A short read keeps only whole sectors that arrived, so the parse never sees the zero fill.
      longer.resize(static_cast<size_t>(got * sectorSize));
      n = ParseExfatEntrySet(longer, offset, &set);
    }
    // No set starts here; the next entry is tried as a start.
    if (n == 0) {
      offset += kExfatEntrySize;
      continue;
    }
    // Converts to the volume's own sector size, which may differ from sectorSize: with 512-byte
    // input sectors, sector 16, offset 64 and 4096-byte volume sectors, (8192 + 64) / 4096 = 2.
    const uint64_t entrySector = (firstByte + offset) / g.sectorSize;
    offset += n * kExfatEntrySize;
    uint32_t cluster = 0;
    // A set whose sector lies in no cluster cannot be placed under a directory and is passed over.
    if (!g.ClusterOfSector(entrySector, &cluster)) continue;
    if (found_.size() >= kMaxSets) {
      ++dropped_;
      continue;
    }
    found_.push_back(Found{std::move(set), cluster, entrySector});
  }
}

int32_t CProfessionalExfatRecovery::FinishScan() {
  if (!opened_ || !store_.IsOpen()) return kSuccess;
  const ExfatGeometry& g = geometry_;
  const uint32_t root = g.rootCluster;
  const uint64_t bpc = g.BytesPerCluster();

  // The folder entry that names each directory, and the clusters a contiguous directory covers.
  std::unordered_map<uint32_t, size_t> folderOf;
  // Maps each later cluster of a contiguous directory to its first one, up to 256 MiB of clusters
  // and 4 × kMaxSets entries in all. Example: dataLength 10000 with 4096-byte clusters gives 3
  // clusters, so first+1 and first+2 map to first.
  std::unordered_map<uint32_t, uint32_t> startOf;
  for (size_t i = 0; i < found_.size(); ++i) {
    const ExfatEntrySet& s = found_[i].set;
    if (!s.IsDirectory() || !g.IsCluster(s.firstCluster) || s.firstCluster == root) continue;
    auto [it, added] = folderOf.emplace(s.firstCluster, i);
    // A set with a clean checksum outranks a damaged one for the same directory.
    if (!added && !found_[it->second].set.checksumOk && s.checksumOk) it->second = i;
    if (s.NoFatChain()) {
      const uint64_t clusters = std::min<uint64_t>((s.dataLength + bpc - 1) / bpc, (uint64_t{256} << 20) / bpc);
      for (uint64_t k = 1; k < clusters && g.IsCluster(uint64_t{s.firstCluster} + k) && startOf.size() < 4 * kMaxSets; ++k)
        startOf.emplace(static_cast<uint32_t>(s.firstCluster + k), s.firstCluster);
    }
  }
  auto canon = [&](uint32_t c) {
    auto it = startOf.find(c);
    return it == startOf.end() ? c : it->second;
  };

  // Every directory that held a set, and every folder named by one.
  std::vector<uint32_t> directories;
  std::unordered_set<uint32_t> listed;
  auto addDirectory = [&](uint32_t c) {
    // The root is never listed; it is the top the others hang from.
    if (c != root && listed.insert(c).second) directories.push_back(c);
  };
  for (const Found& f : found_) addDirectory(canon(f.directory));
  for (const auto& [cluster, index] : folderOf) addDirectory(cluster);
  // Sorting by cluster makes the order of folder records the same on every run.
  std::sort(directories.begin(), directories.end());

  std::unordered_map<uint32_t, uint32_t> parent;
  for (uint32_t d : directories) {
    auto it = folderOf.find(d);
    uint32_t p = it == folderOf.end() ? root : canon(found_[it->second].directory);
    // A directory never named, or whose entry lies in itself, goes directly under the root.
    parent[d] = p == d ? root : p;
  }
  std::unordered_map<uint32_t, uint32_t> depth{{root, 0}};
  // Memoised depth: walks up parents until a known depth, kMaxDepth steps, or a repeat. If none is
  // known, the last folder walked is moved under the root. Example with A inside B inside A: chain
  // [A, B], B is given the root as parent, B gets depth 1 and A depth 2.
  auto depthOf = [&](uint32_t d) -> uint32_t {
    if (auto it = depth.find(d); it != depth.end()) return it->second;
    std::vector<uint32_t> chain;
    uint32_t v = d;
    while (!depth.count(v) && chain.size() < kMaxDepth) {
      chain.push_back(v);
      auto it = parent.find(v);
      v = it == parent.end() ? root : it->second;
      if (std::find(chain.begin(), chain.end(), v) != chain.end()) break;  // a loop
    }
    if (!depth.count(v)) {
      // Folders that name each other: the first of the loop goes to the top level.
      parent[chain.back()] = root;
      v = root;
    }
    uint32_t base = depth[v];
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) depth[*it] = ++base;
    return depth[d];
  };

  auto fill = [&](ResultRecord& r, const Found& f) {
    r.volumeTag = volumeTag_;
    r.engineCode = kEngineDeepExfat;
    r.isDeleted = f.set.deleted ? 1 : 0;
    r.keyLow = f.set.firstCluster;
    // Bytes per cluster, with kExfatRecordContiguous set for a contiguous file or folder.
    r.engineValue = static_cast<uint32_t>(bpc) | (f.set.NoFatChain() ? kExfatRecordContiguous : 0);
    r.created = f.set.created;
    r.accessed = f.set.accessed;
    r.modified = f.set.modified;
    r.enginePosition = g.heapOffset;
    r.entrySector = f.entrySector;
    r.volumeStart = g.volumeStart;
    r.SetName(f.set.name);
  };

  // Every loop is broken before parent[d] is read below; reading it first would give a parent that
  // depthOf later changes.
  for (uint32_t d : directories) depthOf(d);  // settles loops before anything is written
  for (uint32_t d : directories) {
    const uint32_t p = parent[d];
    const uint32_t parentDepth = depthOf(p);
    ResultRecord& r = store_.AppendRecord();
    const uint32_t number = r.recordNumber;
    if (auto it = folderOf.find(d); it != folderOf.end()) {
      fill(r, found_[it->second]);
    } else {
      r.volumeTag = volumeTag_;
      r.engineCode = kEngineDeepExfat;
      r.isDeleted = 1;
      r.keyLow = d;
      r.engineValue = static_cast<uint32_t>(bpc);
      r.enginePosition = g.heapOffset;
      r.volumeStart = g.volumeStart;
      r.SetName("LostFolder" + std::to_string(d));
    }
    r.recordNumber = number;
    r.isFolder = 1;
    r.contentOk = 1;
    r.keyLow = d;
    const std::string name(r.Name());
    // Files pass 0 and null here instead of their own cluster and name.
    store_.AddChild(p, parentDepth, number, d, name.c_str());
  }
  for (const Found& f : found_) {
    // Folder sets were already written above.
    if (f.set.IsDirectory()) continue;
    const uint32_t d = canon(f.directory);
    ResultRecord draft;
    fill(draft, f);
    draft.size = f.set.dataLength;
    // Contents are checked only for sets whose checksum held.
    draft.contentOk = f.set.checksumOk ? ContentCheck(f.set.name, f.set.firstCluster) : 0;
    // The record is drafted apart because assigning draft replaces the appended record whole, its
    // number included; the number is taken first and put back.
    ResultRecord& r = store_.AppendRecord();
    const uint32_t number = r.recordNumber;
    r = draft;
    r.recordNumber = number;
    store_.AddChild(d, depthOf(d), number, 0, nullptr);
  }
  found_.clear();
  store_.Flush();
  return kSuccess;
}

// Per set a fixed part then the name bytes; LoadWalkState must read the same fields in the same
// order.
void CProfessionalExfatRecovery::SaveWalkState(std::vector<uint8_t>& out) const {
  out.clear();
  ByteWriter w(out);
  w.Write<uint32_t>(kStateVersion);
  w.Write<uint64_t>(dropped_);
  w.Write<uint64_t>(found_.size());
  for (const Found& f : found_) {
    const ExfatEntrySet& s = f.set;
    w.Write<uint32_t>(f.directory);
    w.Write<uint64_t>(f.entrySector);
    w.Write<uint8_t>(static_cast<uint8_t>(s.entryCount));
    // Bit 1 is deleted, bit 2 a clean checksum.
    w.Write<uint8_t>(static_cast<uint8_t>((s.deleted ? 1 : 0) | (s.checksumOk ? 2 : 0)));
    w.Write<uint16_t>(s.attributes);
    for (uint64_t v : {s.created, s.modified, s.accessed}) w.Write<uint64_t>(v);
    w.Write<uint8_t>(s.streamFlags);
    w.Write<uint32_t>(s.firstCluster);
    w.Write<uint64_t>(s.validDataLength);
    w.Write<uint64_t>(s.dataLength);
    w.Write<uint16_t>(static_cast<uint16_t>(s.name.size()));
    w.WriteBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.name.data()), s.name.size()));
  }
}

bool CProfessionalExfatRecovery::LoadWalkState(std::span<const uint8_t> bytes) {
  // No state means no sets; dropped_ is left as it was.
  if (bytes.empty()) {
    found_.clear();
    return true;
  }
  ByteReader r(bytes);
  if (r.Read<uint32_t>() != kStateVersion) return false;
  const uint64_t dropped = r.Read<uint64_t>();
  const uint64_t count = r.Read<uint64_t>();
  // Each set takes at least 56 bytes of state.
  if (!r.Ok() || count > kMaxSets || count > r.Remaining() / 56) return false;
  std::vector<Found> found;
  found.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    Found f;
    ExfatEntrySet& s = f.set;
    f.directory = r.Read<uint32_t>();
    f.entrySector = r.Read<uint64_t>();
    s.entryCount = r.Read<uint8_t>();
    const uint8_t flags = r.Read<uint8_t>();
    s.deleted = flags & 1;
    s.checksumOk = flags & 2;
    s.attributes = r.Read<uint16_t>();
    s.created = r.Read<uint64_t>();
    s.modified = r.Read<uint64_t>();
    s.accessed = r.Read<uint64_t>();
    s.streamFlags = r.Read<uint8_t>();
    s.firstCluster = r.Read<uint32_t>();
    s.validDataLength = r.Read<uint64_t>();
    s.dataLength = r.Read<uint64_t>();
    const uint16_t nameBytes = r.Read<uint16_t>();
    // Names longer than 1024 bytes are taken as damage and refuse the whole state.
    if (!r.Ok() || nameBytes > 1024) return false;
    std::span<const uint8_t> name = r.ReadBytes(nameBytes);
    if (!r.Ok()) return false;
    s.name.assign(name.begin(), name.end());
    found.push_back(std::move(f));
  }
  // Leftover bytes also refuse the state.
  if (r.Remaining() != 0) return false;
  // Members change only after every set was read; any failure leaves the earlier state as it was.
  found_ = std::move(found);
  dropped_ = dropped;
  return true;
}

}  // namespace tallow
