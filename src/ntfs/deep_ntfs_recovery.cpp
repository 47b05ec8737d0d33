#include "ntfs/deep_ntfs_recovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "disk/boot_sector.h"
#include "engine/file_output.h"
#include "engine/file_types.h"
#include "formats/format_table.h"
#include "ntfs/ntfs_content.h"
#include "platform/error_codes.h"
#include "platform/file_time.h"
#include "platform/text_encoding.h"

namespace tallow {

namespace {

// The boot read at the volume's first sector.
constexpr size_t kBootReadSize = 4096;

// Cluster sizes NTFS can have: a power of two up to 2 MiB (4096 sectors of 512 bytes). A value
// worked out from a damaged record that is not one would mislead every later record.
bool PlausibleClusterSectors(uint64_t sectors) {
  return sectors != 0 && sectors <= 4096 && (sectors & (sectors - 1)) == 0;
}


// The first $DATA of a record, unless an attribute list comes before it: the attribute may then go on
// in extension records, and this engine reads nothing it cannot read whole.
struct DataAttribute {
  bool found = false;
  bool listFirst = false;
  NtfsAttribute attribute;
};
DataAttribute FindFirstData(std::span<const uint8_t> record, const NtfsRecordHeader& header, uint32_t recordSize) {
  DataAttribute d;
  WalkAttributes(record, header.firstAttribute, AttributeLimit(record, header, recordSize),
                 [&](const NtfsAttribute& a) {
                   if (a.type == kAttrAttributeList) {
                     d.listFirst = true;
                     return false;
                   }
                   if (a.type != kAttrData) return true;
                   d.found = true;
                   d.attribute = a;
                   return false;
                 });
  return d;
}

// The cluster size a non-resident $DATA implies: allocated size / sector size / clusters in its runs.
uint32_t ClusterSectorsFromData(const NtfsAttribute& data, uint32_t sectorSize) {
  if (!data.nonResident || sectorSize == 0) return 0;
  std::vector<NtfsRun> runs;
  DecodeRunList(data, runs);
  uint64_t clusters = 0;
  for (const NtfsRun& r : runs)
    if (__builtin_add_overflow(clusters, r.clusterCount, &clusters)) return 0;
  if (clusters == 0) return 0;
  uint64_t sectors = data.AllocatedSize() / sectorSize / clusters;
  return PlausibleClusterSectors(sectors) ? static_cast<uint32_t>(sectors) : 0;
}

// Whether the format table has a check for this extension. Other extensions always pass, so their
// first sector need not be read at all.
bool ExtensionIsChecked(std::string_view extension) {
  for (const FormatLine& line : FormatTable())
    for (size_t e = 0; e < line.extensionCount; ++e)
      if (EqualsNoCase(line.extensions[e].text, extension)) return true;
  return false;
}

// Checks a record's own lengths: the first attribute and the bytes in use inside the record, the
// bytes in use not before the first attribute.
bool SizesFit(const NtfsRecordHeader& h, uint32_t recordSize) {
  return h.bytesInUse <= recordSize && h.firstAttribute <= recordSize && h.bytesInUse >= h.firstAttribute;
}

// Reads the record at sector into bytes, fixed up, and finds its first $DATA (whose attribute then
// points into bytes). 0, 30 when the record is no usable file record or has no $DATA of its own
// (none, or one spread over extension records through an attribute list), or the device's code.
int32_t ReadFirstData(const NtfsReader& reader, uint32_t recordSize, uint64_t sector, std::vector<uint8_t>& bytes,
                      DataAttribute* data) {
  int32_t rc = reader.ReadRecordBytes(sector, bytes);
  if (rc != kSuccess) return rc < 0 ? kErrorReadFault : rc;
  NtfsRecordHeader h = ParseRecordHeader(bytes);
  if (!h.IsFileRecord() || !SizesFit(h, recordSize)) return kErrorReadFault;
  ApplyFixups(bytes, recordSize);
  *data = FindFirstData(bytes, h, recordSize);
  return data->found && !data->listFirst ? kSuccess : kErrorReadFault;
}

// The $DATA a result record names: a named stream by its instance, else the record's first $DATA.
int32_t ReadRecordData(const NtfsReader& reader, uint32_t recordSize, const ResultRecord& result,
                       std::vector<uint8_t>& bytes, DataAttribute* data) {
  if (!IsStreamPosition(result.enginePosition)) return ReadFirstData(reader, recordSize, result.entrySector, bytes, data);
  int32_t rc = reader.ReadRecordBytes(result.entrySector, bytes);
  if (rc != kSuccess) return rc < 0 ? kErrorReadFault : rc;
  NtfsRecordHeader h = ParseRecordHeader(bytes);
  if (!h.IsFileRecord() || !SizesFit(h, recordSize) || bytes.size() < recordSize) return kErrorReadFault;
  ApplyFixups(bytes, recordSize);
  std::span<const uint8_t> record(bytes.data(), recordSize);
  data->found = FindStream(record, h.firstAttribute, AttributeLimit(record, h, recordSize),
                           StreamInstance(result.enginePosition), &data->attribute);
  return data->found ? kSuccess : kErrorReadFault;
}

}  // namespace

// ---- RecordSet ----

bool CProfessionalNtfsRecovery::RecordSet::Insert(uint32_t n) {
  if (n == UINT32_MAX) {
    bool had = haveMax_;
    haveMax_ = true;
    return !had;
  }
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  size_t mask = slots_.size() - 1;
  for (size_t i = (n * 2654435761u) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == n) return false;
    if (slots_[i] == UINT32_MAX) {
      slots_[i] = n;
      ++count_;
      return true;
    }
  }
}

bool CProfessionalNtfsRecovery::RecordSet::Contains(uint32_t n) const {
  if (n == UINT32_MAX) return haveMax_;
  if (slots_.empty()) return false;
  size_t mask = slots_.size() - 1;
  for (size_t i = (n * 2654435761u) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == n) return true;
    if (slots_[i] == UINT32_MAX) return false;
  }
}

void CProfessionalNtfsRecovery::RecordSet::Grow() {
  std::vector<uint32_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, UINT32_MAX);
  count_ = 0;
  for (uint32_t n : old)
    if (n != UINT32_MAX) Insert(n);
}

void CProfessionalNtfsRecovery::RecordSet::Clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  count_ = 0;
  haveMax_ = false;
}

// ---- opening ----

CProfessionalNtfsRecovery::CProfessionalNtfsRecovery() : record_(kNtfsRecordReadSize), contentSector_(4096) {
  weight_ = 100;
}

CProfessionalNtfsRecovery::~CProfessionalNtfsRecovery() {
  store_.CloseStore();
  CloseDevice(device_);
}

uint32_t CProfessionalNtfsRecovery::DefaultSectorsPerCluster(uint64_t sectorCount, uint32_t sectorSize) {
  const uint64_t k = std::max<uint32_t>(sectorSize / 512, 1);
  const uint64_t mib = sectorCount / 2048 * (sectorSize / 512) + sectorCount % 2048 * sectorSize / 1048576;
  if (mib > 7 * k && mib <= 512 * k) return 1;
  if (mib > 512 * k && mib <= 1024 * k) return 2;
  if (mib > 1024 * k && mib <= 2048 * k) return 4;
  return 8;
}

int32_t CProfessionalNtfsRecovery::OpenImage(const std::string& path, uint16_t volumeTag) {
  CloseDevice(device_);
  if (int32_t rc = OpenSourceDevice(device_, path); rc != kSuccess) return rc;
  // An image is read in 512-byte sectors; a block device in its own logical sectors.
  return OpenCommon(0, device_.totalSectors, volumeTag);
}

int32_t CProfessionalNtfsRecovery::OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                                            uint16_t volumeTag) {
  CloseDevice(device_);
  if (int32_t rc = OpenDiskDevice(device_, driveNumber); rc != kSuccess) return rc;
  return OpenCommon(firstSector, sectorCount, volumeTag);
}

int32_t CProfessionalNtfsRecovery::OpenCommon(uint64_t firstSector, uint64_t sectorCount, uint16_t volumeTag) {
  firstSector_ = firstSector;
  sectorCount_ = sectorCount;
  volumeTag_ = volumeTag;
  sectorSize_ = device_.sectorSize == 0 || device_.sectorSize > 4096 ? kDefaultSectorSize : device_.sectorSize;
  geometry_ = NtfsGeometry::Make(firstSector, sectorSize_, 1);
  reader_.Reset(&device_, geometry_);
  reader_.SetFollowAttributeLists(false);
  sectorsPerCluster_ = DefaultSectorsPerCluster(sectorCount, sectorSize_);
  mfts_.clear();
  mftOrder_.clear();
  locatorIds_.clear();
  walkMemo_.clear();
  record_.assign(std::max<size_t>(kNtfsRecordReadSize, geometry_.recordSize), 0);

  std::vector<uint8_t> boot(kBootReadSize, 0);
  uint64_t got = 0;
  int32_t rc = ReadSectors(device_, kBootReadSize / sectorSize_, boot.data(), firstSector, sectorSize_, &got);
  if (rc != kSuccess) return rc;
  if (!IsNtfsBoot(boot)) return kSuccess;
  // The opened volume's own MFT: known before any of its records is met.
  NtfsBootInfo info = ParseNtfsBoot(boot);
  uint64_t mftSector = 0;
  if (info.sectorsPerCluster == 0 ||
      __builtin_mul_overflow(info.mftLcn, uint64_t{info.sectorsPerCluster}, &mftSector) ||
      __builtin_add_overflow(mftSector, firstSector, &mftSector))
    return kSuccess;
  std::vector<uint8_t> mftRecord;
  if (reader_.ReadRecordBytes(mftSector, mftRecord) != kSuccess) return kSuccess;
  NtfsRecordHeader h = ParseRecordHeader(mftRecord);
  if (!h.IsFileRecord() || !ApplyFixups(mftRecord, geometry_.recordSize) || !SizesFit(h, geometry_.recordSize))
    return kSuccess;
  DataAttribute data = FindFirstData(mftRecord, h, geometry_.recordSize);
  if (!data.found || !data.attribute.nonResident) return kSuccess;
  std::vector<NtfsRun> runs;
  DecodeRunList(data.attribute, runs);
  MftEntry entry;
  entry.sector = mftSector;
  entry.sectorsPerCluster = info.sectorsPerCluster;
  entry.extents = PlaceRuns(runs);
  if (entry.extents.empty() || entry.extents.front().sparse) return kSuccess;
  mftOrder_.emplace(mftSector, static_cast<uint32_t>(mfts_.size()));
  mfts_.push_back(std::move(entry));
  return kSuccess;
}

int32_t CProfessionalNtfsRecovery::CreateResultStore(const char* name) {
  pending_.clear();
  pending_.shrink_to_fit();
  pendingSet_.Clear();
  walkMemo_.clear();
  locatorIds_.clear();
  storedFolders_.Clear();
  store_.CloseStore();
  if (name) {
    int32_t rc = store_.OpenStore(name);
    for (const DirInfoItem& folder : store_.FolderNames()) storedFolders_.Insert(folder.keyLow);
    return rc;
  }
  SystemTime now = LocalNow();
  char fileName[96];
  std::snprintf(fileName, sizeof fileName, "Pro_Ntfs_%lld_%d%d%d%d%2d", static_cast<long long>(firstSector_),
                now.year, now.month, now.day, now.hour, now.minute);
  return store_.OpenStore(fileName);
}

uint64_t CProfessionalNtfsRecovery::TopLevelKey() const { return MakeFolderKey(0, kNtfsRootRecord); }

size_t CProfessionalNtfsRecovery::TableBytes() const {
  size_t bytes = pending_.capacity() * sizeof(PendingFolder) + pendingSet_.Bytes();
  for (const MftEntry& m : mfts_) bytes += sizeof(MftEntry) + m.extents.capacity() * sizeof(NtfsExtent);
  // Hash map nodes: key, value, next pointer and the bucket slot, about 32 bytes each.
  bytes += (walkMemo_.size() + locatorIds_.size()) * 32 + (walkMemo_.bucket_count() + locatorIds_.bucket_count()) * 8;
  return bytes;
}

// ---- MFT map ----

void CProfessionalNtfsRecovery::AddMft(std::span<const uint8_t> record, const NtfsRecordHeader& header,
                                       uint64_t sector) {
  if (mftOrder_.count(sector) || mfts_.size() >= kDeepNtfsMaxMfts) return;
  DataAttribute data = FindFirstData(record, header, geometry_.recordSize);
  if (!data.found || !data.attribute.nonResident) return;
  std::vector<NtfsRun> runs;
  DecodeRunList(data.attribute, runs);
  MftEntry entry;
  entry.sector = sector;
  // The MFT's own cluster size, from its own $DATA: its records are placed with it whatever other
  // volumes on the device use.
  entry.sectorsPerCluster = ClusterSectorsFromData(data.attribute, sectorSize_);
  entry.extents = PlaceRuns(runs);
  if (entry.sectorsPerCluster == 0 || entry.extents.empty() || entry.extents.front().sparse) return;
  mftOrder_.emplace(sector, static_cast<uint32_t>(mfts_.size()));
  mfts_.push_back(std::move(entry));
}

CProfessionalNtfsRecovery::MftLocator CProfessionalNtfsRecovery::Locate(uint32_t n, uint64_t sector) const {
  const uint64_t v = uint64_t{n} * geometry_.sectorsPerRecord;
  for (const auto& [key, index] : mftOrder_) {
    const MftEntry& m = mfts_[index];
    MftLocator candidate{static_cast<int32_t>(index), 0, 0};
    uint64_t at = 0;
    if (!SectorOf(candidate, n, &at) || at != sector) continue;
    uint64_t firstLcn = m.extents.front().lcn;
    uint64_t before = firstLcn * m.sectorsPerCluster;  // cannot overflow: SectorOf placed the MFT
    candidate.volumeStart = before == 0 || before > key ? firstSector_ : key - before;
    return candidate;
  }
  // An MFT never seen: taken as contiguous from where this record says its record 0 lies.
  MftLocator guess;
  guess.base = sector - std::min<uint64_t>(sector, v);
  guess.volumeStart = firstSector_;
  return guess;
}

bool CProfessionalNtfsRecovery::SectorOf(const MftLocator& locator, uint32_t n, uint64_t* sector) const {
  const uint64_t v = uint64_t{n} * geometry_.sectorsPerRecord;
  if (locator.mft < 0) return !__builtin_add_overflow(locator.base, v, sector);
  const MftEntry& m = mfts_[static_cast<size_t>(locator.mft)];
  const uint64_t firstLcn = m.extents.front().lcn;
  uint64_t s = 0;
  for (const NtfsExtent& e : m.extents) {
    uint64_t runSectors = 0;
    if (__builtin_mul_overflow(e.clusters, uint64_t{m.sectorsPerCluster}, &runSectors)) return false;
    if (v >= s && v - s < runSectors) {
      if (e.sparse) return false;
      // Record 0's sector + (this run's LCN - the first run's LCN) x cluster + the offset in the run.
      __int128 at = static_cast<__int128>(m.sector) +
                    (static_cast<__int128>(e.lcn) - static_cast<__int128>(firstLcn)) * m.sectorsPerCluster +
                    static_cast<__int128>(v - s);
      if (at < 0 || at > static_cast<__int128>(UINT64_MAX)) return false;
      *sector = static_cast<uint64_t>(at);
      return true;
    }
    if (__builtin_add_overflow(s, runSectors, &s)) return false;
  }
  return false;
}

uint32_t CProfessionalNtfsRecovery::ClusterSectorsFor(const MftLocator& locator) const {
  return locator.mft >= 0 ? mfts_[static_cast<size_t>(locator.mft)].sectorsPerCluster : sectorsPerCluster_;
}

// ---- parent walks ----

uint64_t CProfessionalNtfsRecovery::LocatorKey(const MftLocator& locator) {
  // A small id per MFT identity keeps the memo's keys to 64 bits: id in the high half, folder low.
  uint64_t identity = locator.mft >= 0 ? (uint64_t{1} << 63) | static_cast<uint64_t>(locator.mft) : locator.base;
  auto it = locatorIds_.find(identity);
  if (it != locatorIds_.end()) return it->second;
  if (locatorIds_.size() >= kDeepNtfsMaxWalkMemo / 4) return UINT32_MAX;  // no memo for this MFT
  uint32_t id = static_cast<uint32_t>(locatorIds_.size());
  locatorIds_.emplace(identity, id);
  return id;
}

void CProfessionalNtfsRecovery::AddPending(uint32_t record, const MftLocator& locator) {
  if (pending_.size() >= kDeepNtfsMaxPendingFolders) return;
  if (pendingSet_.Insert(record)) pending_.push_back(PendingFolder{record, locator});
}

bool CProfessionalNtfsRecovery::ReadParentOf(uint32_t folder, const MftLocator& locator, uint32_t* parent) {
  uint64_t sector = 0;
  if (!SectorOf(locator, folder, &sector)) return false;
  if (reader_.ReadRecordBytes(sector, parentRecord_) != kSuccess) return false;
  NtfsRecordHeader h = ParseRecordHeader(parentRecord_);
  if (!h.IsFileRecord()) return false;
  ApplyFixups(parentRecord_, geometry_.recordSize);
  if (!(h.flags & kRecordDirectory) || h.recordNumber != folder || !SizesFit(h, geometry_.recordSize)) return false;
  bool found = false;
  WalkAttributes(parentRecord_, h.firstAttribute, AttributeLimit(parentRecord_, h, geometry_.recordSize),
                 [&](const NtfsAttribute& a) {
                   if (a.type != kAttrFileName) return true;
                   *parent = LoadLE32(a.bytes, 0x18);
                   found = true;
                   return false;
                 });
  return found;
}

uint32_t CProfessionalNtfsRecovery::WalkParents(uint32_t parent, const MftLocator& locator) {
  const uint64_t id = LocatorKey(locator);
  const bool memo = id != UINT32_MAX;
  std::vector<uint32_t> chain;
  std::unordered_set<uint32_t> visited;
  uint32_t tail = 0;  // depth below the point where the chain joined a remembered one
  bool clean = true;  // the chain ended by itself, not by meeting a folder it had already visited
  uint32_t p = parent;
  while (p != kNtfsRootRecord) {
    if (memo) {
      auto it = walkMemo_.find(id << 32 | p);
      if (it != walkMemo_.end()) {
        tail = it->second;
        break;
      }
    }
    visited.insert(p);
    chain.push_back(p);
    AddPending(p, locator);
    uint32_t next = 0;
    if (!ReadParentOf(p, locator, &next)) break;
    if (visited.count(next)) {
      clean = false;
      break;
    }
    p = next;
  }
  const uint32_t depth = static_cast<uint32_t>(chain.size()) + tail;
  // A chain that ended by itself gives every folder on it the same depth whenever it is walked
  // again, so each folder's record is read once per scan. A chain cut by a loop depends on where it
  // was entered and is not remembered.
  if (memo && clean) {
    for (size_t i = 0; i < chain.size() && walkMemo_.size() < kDeepNtfsMaxWalkMemo; ++i)
      walkMemo_.emplace(id << 32 | chain[i], depth - static_cast<uint32_t>(i));
  }
  return depth;
}

// ---- pass 1 ----

uint32_t CProfessionalNtfsRecovery::CheckContent(std::span<const uint8_t> record, const NtfsRecordHeader& header,
                                                 const std::string& name, uint64_t volumeStart,
                                                 uint32_t clusterSectors) {
  DataAttribute data = FindFirstData(record, header, geometry_.recordSize);
  if (!data.found) return 1;
  return CheckAttribute(data.attribute, name, volumeStart, clusterSectors);
}

uint32_t CProfessionalNtfsRecovery::CheckAttribute(const NtfsAttribute& a, const std::string& name,
                                                   uint64_t volumeStart, uint32_t clusterSectors) {
  const std::string ext = name.find('.') == std::string::npos ? std::string() : GetExtension(name);
  if (!a.nonResident) {
    std::span<const uint8_t> value;
    if (!ResidentCopy(a, geometry_.recordSize, &value)) return 1;
    if (value.empty()) return 0;
    if (ext.empty()) return 1;
    // Resident bytes have no sector of their own: the detectors get no device to read on from.
    return VerifyContentByExtension(value, ext, nullptr, sectorSize_, 0) ? 1 : 0;
  }
  if (ext.empty() || !ExtensionIsChecked(ext)) return 1;
  std::vector<NtfsRun> runs;
  DecodeRunList(a, runs);
  // A first run at LCN 0 would be the boot sector: no file's data starts there.
  uint64_t first = 0;
  if (!FirstRunSector(runs, clusterSectors, volumeStart, &first) || runs.front().lcnDelta == 0) return 1;
  uint64_t got = 0;
  contentSector_.assign(sectorSize_, 0);
  if (ReadSectors(device_, 1, contentSector_.data(), first, sectorSize_, &got) != kSuccess || got != 1) return 1;
  return VerifyContentByExtension(contentSector_, ext, &device_, sectorSize_, first) ? 1 : 0;
}

int32_t CProfessionalNtfsRecovery::AddFileRecord(std::span<const uint8_t> bytes, uint64_t sector) {
  const uint32_t recordSize = geometry_.recordSize;
  if (bytes.size() < recordSize) return kErrorInvalidParameter;
  NtfsRecordHeader h = ParseRecordHeader(bytes);
  if (!h.IsFileRecord()) return kNtfsNotFileRecord;
  if (h.flags & kRecordDirectory) return kSuccess;
  if (!SizesFit(h, recordSize)) return kErrorInvalidParameter;
  std::memcpy(record_.data(), bytes.data(), recordSize);
  std::span<uint8_t> record(record_.data(), recordSize);
  ApplyFixups(record, recordSize);
  const uint32_t n = h.recordNumber;

  NtfsNameChoice names;
  uint64_t size = 0;
  bool sizeSet = false;
  std::vector<NtfsAttribute> streams;  // named $DATA: listed beside the file
  bool haveList = false;  // a stream behind an attribute list may go on elsewhere: not listed
  WalkAttributes(record, h.firstAttribute, AttributeLimit(record, h, recordSize), [&](const NtfsAttribute& a) {
    if (a.type == kAttrAttributeList) haveList = true;
    if (a.type == kAttrFileName) {
      if (n == 0) {
        if (EqualsNoCase(ParseFileName(a).name, "$MFT")) AddMft(record, h, sector);
        return true;
      }
      if (n <= kNtfsLastSystemRecord) return false;
      names.Offer(a);
    } else if (a.type == kAttrData && names.Have() && a.nameLength == 0 && !sizeSet) {
      if (!a.nonResident) {
        size = a.ResidentLength();
        sizeSet = true;
      } else if (a.length > 0x30) {
        size = a.RealSize();
        sizeSet = true;
      }
    } else if (names.Have() && !haveList && IsListedStream(a)) {
      streams.push_back(a);
    }
    return true;
  });
  if (!names.Have()) return kSuccess;
  const NtfsFileName& fileName = names.Best();
  const std::string& name = fileName.name;

  // The cluster size: this record's own $DATA tells it when it is non-resident, and then becomes the
  // running estimate for records that cannot tell.
  uint32_t ownClusterSectors = 0;
  if (DataAttribute data = FindFirstData(record, h, recordSize); data.found && !data.listFirst)
    ownClusterSectors = ClusterSectorsFromData(data.attribute, sectorSize_);
  if (ownClusterSectors != 0) sectorsPerCluster_ = ownClusterSectors;
  const MftLocator locator = Locate(n, sector);
  const uint32_t clusterSectors = ownClusterSectors != 0 ? ownClusterSectors : ClusterSectorsFor(locator);

  uint32_t parent = fileName.parent;
  uint32_t depth = WalkParents(parent, locator);
  if (parent != kNtfsRootRecord && !pendingSet_.Contains(parent)) parent = kNtfsRootRecord, depth = 0;
  const uint32_t contentOk = CheckContent(record, h, name, locator.volumeStart, clusterSectors);

  ResultRecord& out = store_.AppendRecord();
  out.volumeTag = volumeTag_;
  out.engineCode = kEngineDeepNtfs;
  out.isFolder = 0;
  out.contentOk = contentOk;
  out.keyLow = n;
  out.engineValue = clusterSectors * sectorSize_;
  out.created = fileName.created;
  out.accessed = fileName.accessed;
  out.modified = fileName.modified;
  out.size = sizeSet ? size : fileName.size;
  out.enginePosition = 0;
  out.entrySector = sector;
  out.volumeStart = locator.volumeStart;
  out.SetName(name);
  store_.AddChild(parent, depth, out.recordNumber, n, nullptr);

  // Each named stream is a file of its own beside the main one, found again by its instance.
  for (const NtfsAttribute& a : streams) {
    const std::string streamName = StreamFileName(name, AttributeName(a));
    ResultRecord& s = store_.AppendRecord();
    s.volumeTag = volumeTag_;
    s.engineCode = kEngineDeepNtfs;
    s.contentOk = CheckAttribute(a, streamName, locator.volumeStart, clusterSectors);
    s.keyLow = n;
    s.engineValue = clusterSectors * sectorSize_;
    s.created = fileName.created;
    s.accessed = fileName.accessed;
    s.modified = fileName.modified;
    s.size = !a.nonResident ? a.ResidentLength() : a.length > 0x30 ? a.RealSize() : 0;
    s.enginePosition = StreamPosition(a.instance);
    s.entrySector = sector;
    s.volumeStart = locator.volumeStart;
    s.SetName(streamName);
    store_.AddChild(parent, depth, s.recordNumber, n, nullptr);
  }
  return kSuccess;
}

// ---- pass 2 ----

void CProfessionalNtfsRecovery::WriteLostFolder(uint32_t number, uint32_t clusterSectors) {
  ResultRecord& out = store_.AppendRecord();
  out.volumeTag = volumeTag_;
  out.engineCode = kEngineDeepNtfs;
  out.isFolder = 1;
  out.contentOk = 1;
  out.keyLow = number;
  out.engineValue = clusterSectors * sectorSize_;
  char name[32];
  std::snprintf(name, sizeof name, "LostFolder%u", number);
  out.SetName(name);
  store_.AddChild(kNtfsRootRecord, 0, out.recordNumber, number, name);
}

int32_t CProfessionalNtfsRecovery::ResolveOne(const PendingFolder& folder, int32_t* readError) {
  const uint32_t n = folder.record;
  const uint32_t clusterSectors = ClusterSectorsFor(folder.locator);
  auto lost = [&](int32_t result) {
    WriteLostFolder(n, clusterSectors);
    return result;
  };
  uint64_t sector = 0;
  if (!SectorOf(folder.locator, n, &sector)) return lost(kNtfsNotFileRecord);
  std::vector<uint8_t>& record = parentRecord_;
  if (int32_t rc = reader_.ReadRecordBytes(sector, record); rc != kSuccess) {
    if (*readError == kSuccess) *readError = rc < 0 ? kErrorReadFault : rc;
    return lost(rc);
  }
  NtfsRecordHeader h = ParseRecordHeader(record);
  if (!h.IsFileRecord()) return lost(kNtfsNotFileRecord);
  ApplyFixups(record, geometry_.recordSize);
  // A record that is no longer this folder (not a directory, another number, damaged) still gets a
  // folder at the top level, so the files found below it can be reached.
  if (!SizesFit(h, geometry_.recordSize)) return lost(kErrorInvalidParameter);
  if (!(h.flags & kRecordDirectory) || h.recordNumber != n) return lost(kSuccess);

  NtfsNameChoice names;
  WalkAttributes(record, h.firstAttribute, AttributeLimit(record, h, geometry_.recordSize),
                 [&](const NtfsAttribute& a) {
                   if (a.type == kAttrFileName) names.Offer(a);
                   return true;
                 });
  if (!names.Have()) return lost(kSuccess);
  const NtfsFileName& fileName = names.Best();
  const std::string& name = fileName.name;
  // The walk reads further records into parentRecord_; everything needed from this one is copied.
  uint32_t parent = fileName.parent;
  uint32_t depth = WalkParents(parent, folder.locator);
  if (parent != kNtfsRootRecord && !pendingSet_.Contains(parent)) parent = kNtfsRootRecord, depth = 0;

  ResultRecord& out = store_.AppendRecord();
  out.volumeTag = volumeTag_;
  out.engineCode = kEngineDeepNtfs;
  out.isFolder = 1;
  out.contentOk = 1;
  out.keyLow = n;
  out.engineValue = clusterSectors * sectorSize_;
  out.created = fileName.created;
  out.accessed = fileName.accessed;
  out.modified = fileName.modified;
  out.size = 0;
  out.entrySector = sector;
  out.volumeStart = folder.locator.volumeStart;
  out.SetName(name);
  // The folder-name list takes the name the folder ends up with (a long name after a DOS one).
  store_.AddChild(parent, depth, out.recordNumber, n, name.c_str());
  return kSuccess;
}

int32_t CProfessionalNtfsRecovery::ResolvePendingFolders() {
  int32_t readError = kSuccess;
  int32_t last = kSuccess;
  // Walks from the folders written here can add further folders; they are resolved in turn.
  for (size_t i = 0; i < pending_.size(); ++i) {
    PendingFolder folder = pending_[i];
    if (storedFolders_.Contains(folder.record)) continue;
    last = ResolveOne(folder, &readError);
  }
  store_.Flush();
  return readError != kSuccess ? readError : (last < 0 ? kSuccess : last);
}

// ---- the state kept across a stop ----

namespace {
constexpr uint32_t kWalkStateVersion = 1;
constexpr size_t kMaxStateExtents = 1 << 16;
}  // namespace

void CProfessionalNtfsRecovery::SaveWalkState(std::vector<uint8_t>& out) const {
  out.clear();
  ByteWriter w(out);
  w.Write<uint32_t>(kWalkStateVersion);
  w.Write<uint32_t>(sectorsPerCluster_);
  w.Write<uint32_t>(static_cast<uint32_t>(mfts_.size()));
  for (const MftEntry& m : mfts_) {
    w.Write<uint64_t>(m.sector);
    w.Write<uint32_t>(m.sectorsPerCluster);
    const size_t n = std::min(m.extents.size(), kMaxStateExtents);
    w.Write<uint32_t>(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
      w.Write<uint64_t>(m.extents[i].lcn);
      w.Write<uint64_t>(m.extents[i].clusters);
      w.Write<uint8_t>(m.extents[i].sparse ? 1 : 0);
    }
  }
  w.Write<uint32_t>(static_cast<uint32_t>(pending_.size()));
  for (const PendingFolder& p : pending_) {
    w.Write<uint32_t>(p.record);
    w.Write<int32_t>(p.locator.mft);
    w.Write<uint64_t>(p.locator.base);
    w.Write<uint64_t>(p.locator.volumeStart);
  }
}

bool CProfessionalNtfsRecovery::LoadWalkState(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (r.Read<uint32_t>() != kWalkStateVersion) return false;
  const uint32_t estimate = r.Read<uint32_t>();
  if (!PlausibleClusterSectors(estimate)) return false;
  uint32_t count = r.Read<uint32_t>();
  if (!r.Ok() || count > kDeepNtfsMaxMfts) return false;
  std::vector<MftEntry> mfts(count);
  std::map<uint64_t, uint32_t> order;
  for (uint32_t i = 0; i < count; ++i) {
    MftEntry& m = mfts[i];
    m.sector = r.Read<uint64_t>();
    m.sectorsPerCluster = r.Read<uint32_t>();
    uint32_t extents = r.Read<uint32_t>();
    if (!r.Ok() || m.sectorsPerCluster == 0 || extents == 0 || extents > kMaxStateExtents ||
        uint64_t{extents} * 17 > r.Remaining())
      return false;
    m.extents.resize(extents);
    for (NtfsExtent& e : m.extents) {
      e.lcn = r.Read<uint64_t>();
      e.clusters = r.Read<uint64_t>();
      uint8_t sparse = r.Read<uint8_t>();
      if (sparse > 1) return false;
      e.sparse = sparse != 0;
    }
    // As the walk keeps them: a first run on the volume, and each MFT once.
    if (!r.Ok() || m.extents.front().sparse || !order.emplace(m.sector, i).second) return false;
  }
  count = r.Read<uint32_t>();
  if (!r.Ok() || count > kDeepNtfsMaxPendingFolders || uint64_t{count} * 24 > r.Remaining()) return false;
  std::vector<PendingFolder> pending(count);
  RecordSet set;
  for (PendingFolder& p : pending) {
    p.record = r.Read<uint32_t>();
    p.locator.mft = r.Read<int32_t>();
    p.locator.base = r.Read<uint64_t>();
    p.locator.volumeStart = r.Read<uint64_t>();
    if (!r.Ok() || p.locator.mft < -1 || p.locator.mft >= static_cast<int32_t>(mfts.size()) || !set.Insert(p.record))
      return false;
  }
  if (r.Remaining() != 0) return false;
  sectorsPerCluster_ = estimate;
  mfts_ = std::move(mfts);
  mftOrder_ = std::move(order);
  pending_ = std::move(pending);
  pendingSet_ = std::move(set);
  walkMemo_.clear();
  locatorIds_.clear();
  return true;
}

// ---- reading files ----

std::unique_ptr<RecordContent> CProfessionalNtfsRecovery::OpenContent(const ResultRecord& record, int32_t* status) {
  *status = kSuccess;
  if (!device_.IsOpen()) {
    *status = kErrorInvalidHandle;
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  DataAttribute data;
  if (int32_t rc = ReadRecordData(reader_, geometry_.recordSize, record, bytes, &data); rc != kSuccess) {
    *status = rc;
    return nullptr;
  }
  const NtfsAttribute& a = data.attribute;
  if (!a.nonResident) {
    std::span<const uint8_t> value;
    if (!ResidentCopy(a, geometry_.recordSize, &value)) {
      *status = kErrorInvalidParameter;
      return nullptr;
    }
    return std::make_unique<NtfsBufferContent>(std::vector<uint8_t>(value.begin(), value.end()));
  }
  if (record.engineValue == 0 || record.engineValue % sectorSize_ != 0 ||
      !PlausibleClusterSectors(record.engineValue / sectorSize_)) {
    *status = kErrorInvalidParameter;
    return nullptr;
  }
  std::vector<NtfsRun> runs;
  DecodeRunList(a, runs);
  std::vector<NtfsExtent> extents = PlaceRuns(runs);
  if (extents.empty()) {
    *status = kErrorReadFault;
    return nullptr;
  }
  return std::make_unique<NtfsRunContent>(device_, std::move(extents), record.volumeStart, sectorSize_,
                                          record.engineValue / sectorSize_);
}

bool CProfessionalNtfsRecovery::FirstDataSector(const ResultRecord& record, uint64_t* sector) {
  if (!device_.IsOpen() || record.engineValue < sectorSize_) return false;
  std::vector<NtfsRun> runs;
  std::vector<uint8_t> bytes;
  DataAttribute data;
  if (ReadRecordData(reader_, geometry_.recordSize, record, bytes, &data) != kSuccess ||
      !data.attribute.nonResident)
    return false;
  DecodeRunList(data.attribute, runs);
  return FirstRunSector(runs, record.engineValue / sectorSize_, record.volumeStart, sector);
}

}  // namespace tallow
