#include "ntfs/fast_ntfs_recovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/file_types.h"
#include "formats/format_table.h"
#include "ntfs/ntfs_content.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/file_time.h"
#include "platform/text_encoding.h"

namespace tallow {

namespace {

constexpr uint32_t kEngineCodeFastNtfs = 0;
constexpr uint32_t kNoClusterSize = 0xFFFFFFFF;  // the cluster size field of a lost folder
constexpr size_t kBootReadSize = 4096;
constexpr uint32_t kEstimateIntervalMs = 5000;
constexpr uint64_t kMaxClusterBytes = uint64_t{2} << 20;  // the largest cluster NTFS formats

bool IsSectorSize(uint32_t size) { return size == 512 || size == 1024 || size == 2048 || size == 4096; }

constexpr size_t kRecBaseReference = 0x20;  // u64: base record of an extension record, 0 in a base record

// Reader codes stay inside the engine: what leaves it is a Win32 code.
int32_t Win32Code(int32_t code) { return code < 0 ? kErrorReadFault : code; }

}  // namespace

// ---- opening ----

int32_t CFastNtfsRecovery::OpenImage(const std::string& path, uint16_t volumeTag) {
  if (int32_t rc = OpenImageDevice(device_, path); rc != kSuccess) return rc;
  return OpenVolume(0, device_.totalSectors, volumeTag);
}

int32_t CFastNtfsRecovery::OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                                    uint16_t volumeTag) {
  if (int32_t rc = OpenDiskDevice(device_, driveNumber); rc != kSuccess) return rc;
  return OpenVolume(firstSector, sectorCount, volumeTag);
}

int32_t CFastNtfsRecovery::OpenSource(const std::string& path, uint64_t firstSector, uint64_t sectorCount,
                                      uint16_t volumeTag) {
  if (int32_t rc = OpenSourceDevice(device_, path); rc != kSuccess) return rc;
  if (sectorCount == 0 && firstSector < device_.totalSectors) sectorCount = device_.totalSectors - firstSector;
  return OpenVolume(firstSector, sectorCount, volumeTag);
}

int32_t CFastNtfsRecovery::OpenVolume(uint64_t firstSector, uint64_t sectorCount, uint16_t volumeTag) {
  volumeTag_ = volumeTag;
  usable_ = false;
  bitmap_.clear();
  mapLoaded_ = false;
  callerSectorSize_ = device_.sectorSize != 0 ? device_.sectorSize : kDefaultSectorSize;
  callerFirstSector_ = firstSector;
  callerSectorCount_ = sectorCount;
  reader_.Reset(&device_, NtfsGeometry::Make(firstSector, callerSectorSize_, 1));

  uint64_t startByte = 0;
  uint64_t deviceBytes = 0;
  if (__builtin_mul_overflow(firstSector, uint64_t{callerSectorSize_}, &startByte) ||
      __builtin_mul_overflow(device_.totalSectors, uint64_t{callerSectorSize_}, &deviceBytes)) {
    SetLastError(kErrorInvalidParameter);
    return kErrorInvalidParameter;
  }
  std::vector<uint8_t> boot(kBootReadSize, 0);
  if (ReadVolumeProbe(device_.fd.Get(), startByte, boot, callerSectorSize_, deviceBytes) != kSuccess) {
    SetLastError(kErrorReadFault);
    return kErrorReadFault;
  }

  // A boot sector whose geometry no NTFS volume can have opens all the same, but the scan then
  // finds nothing instead of reading at made-up places.
  NtfsBootInfo info = ParseNtfsBoot(boot);
  const uint32_t sectorSize = info.bytesPerSector;
  if (!IsSectorSize(sectorSize) || info.sectorsPerCluster == 0 || startByte % sectorSize != 0 ||
      uint64_t{info.sectorsPerCluster} * sectorSize > kMaxClusterBytes)
    return kSuccess;

  // Every read below counts in the volume's own sectors, whatever unit the device or image file
  // counts in (an image of a 4096-byte-sector volume is still measured in 512-byte sectors).
  device_.totalSectors = deviceBytes / sectorSize;
  const uint64_t volumeStart = startByte / sectorSize;
  volumeSectors_ = 0;
  uint64_t callerBytes = 0;
  if (!__builtin_mul_overflow(sectorCount, uint64_t{callerSectorSize_}, &callerBytes))
    volumeSectors_ = callerBytes / sectorSize;
  if (volumeStart >= device_.totalSectors) return kSuccess;
  volumeSectors_ = std::min(volumeSectors_, device_.totalSectors - volumeStart);

  NtfsGeometry geometry = NtfsGeometry::Make(volumeStart, sectorSize, info.sectorsPerCluster, info.recordSize);
  reader_.Reset(&device_, geometry);
  uint64_t mftSector = 0;
  if (__builtin_mul_overflow(info.mftLcn, uint64_t{info.sectorsPerCluster}, &mftSector) ||
      __builtin_add_overflow(mftSector, volumeStart, &mftSector))
    return kSuccess;
  // The MFT's runs; when $MFT itself has an attribute list its extension records are found through
  // the extents gathered so far. A failure here only means the scan finds nothing.
  std::vector<NtfsRun> runs;
  if (reader_.ReadAttributeRuns(mftSector, kAttrData, runs) != kSuccess) {
    // $MFT's own record unreadable or damaged: its copy at the head of $MFTMirr holds the same runs.
    runs.clear();
    uint64_t mirrorSector = 0;
    const uint64_t mirrorLcn = info.mftMirrorLcn;
    if (mirrorLcn != info.mftLcn &&
        !__builtin_mul_overflow(mirrorLcn, uint64_t{info.sectorsPerCluster}, &mirrorSector) &&
        !__builtin_add_overflow(mirrorSector, volumeStart, &mirrorSector))
      reader_.ReadAttributeRuns(mirrorSector, kAttrData, runs);
  }
  reader_.MftRuns() = std::move(runs);
  usable_ = true;
  return kSuccess;
}

// ---- scanning ----

int32_t CFastNtfsRecovery::Scan(const char* resultName) {
  pending_.clear();
  pendingSet_.clear();
  parentCache_.clear();
  store_.CloseStore();
  if (resultName) return store_.OpenStore(resultName);
  // A scan of the same volume in the same minute and scan folder gets the same name. A new scan
  // starts from an empty store instead of appending a second copy of every finding to the first.
  if (int32_t rc = store_.OpenFreshStore(TimedStoreName("Fast", callerFirstSector_)); rc != kSuccess) return rc;
  return WalkMft();
}

int32_t CFastNtfsRecovery::WalkMft() {
  const NtfsGeometry& g = Geometry();
  std::vector<NtfsExtent> extents = usable_ ? PlaceRuns(MftRuns()) : std::vector<NtfsExtent>();
  uint64_t total = 0;
  for (const NtfsExtent& e : extents) {
    uint64_t sectors = 0;
    if (__builtin_mul_overflow(e.clusters, uint64_t{g.sectorsPerCluster}, &sectors) ||
        __builtin_add_overflow(total, sectors, &total))
      total = UINT64_MAX;
  }
  total = std::min(total, volumeSectors_);
  const uint64_t chunkSectors = uint64_t{g.recordSize} * 1024 / g.sectorSize;
  std::vector<uint8_t> chunk(static_cast<size_t>(chunkSectors * g.sectorSize));
  const uint64_t startTick = GetTickCount64();
  uint64_t lastEstimate = startTick;
  int32_t remaining = -1;
  uint64_t processed = 0;
  uint64_t recordIndex = 0;  // records of the MFT before the current chunk
  SectorRereader rereader(device_.fd.Get(), g.sectorSize);

  for (const NtfsExtent& e : extents) {
    uint64_t runSectors = 0;
    if (__builtin_mul_overflow(e.clusters, uint64_t{g.sectorsPerCluster}, &runSectors)) break;
    uint64_t runStart = 0;
    if (!e.sparse && (__builtin_mul_overflow(e.lcn, uint64_t{g.sectorsPerCluster}, &runStart) ||
                      __builtin_add_overflow(runStart, g.volumeStart, &runStart)))
      break;
    // The MFT lies on the volume: runs that claim more than the volume holds (a sparse run of 2^40
    // clusters, one extent named over and over) are not walked past the volume's size, so a damaged
    // run list cannot turn into endless work.
    if (processed >= volumeSectors_) break;
    runSectors = std::min(runSectors, volumeSectors_ - processed);
    if (e.sparse) {
      recordIndex += runSectors / g.sectorsPerRecord;
      processed += runSectors;
      continue;
    }
    for (uint64_t offset = 0; offset < runSectors;) {
      uint64_t n = std::min(chunkSectors, runSectors - offset);
      {
        uint64_t got = 0;
        int32_t rc = ReadSectors(device_, n, chunk.data(), runStart + offset, g.sectorSize, &got);
        if (rc == kErrorInvalidParameter || rc == kErrorInvalidHandle) {
          // The deleted files listed so far still get their folders before the scan reports the error.
          ResolvePendingFolders();
          return rc;
        }
        if (got < n) {
          // A failing card: the rest of the chunk one sector at a time. A record with a sector that
          // stays unreadable is cleared (no file record there), so only the records on it are lost.
          const uint64_t from = got;
          rereader.Read((runStart + offset + from) * g.sectorSize, n - from, chunk.data() + from * g.sectorSize,
                        [&](uint64_t i) {
                          const uint64_t record = (from + i) / g.sectorsPerRecord;
                          std::fill_n(chunk.begin() + static_cast<std::ptrdiff_t>(record * g.recordSize),
                                      std::min<uint64_t>(g.recordSize, chunk.size() - record * g.recordSize), 0);
                        });
          got = n;
        }
        uint64_t records = got / g.sectorsPerRecord;
        for (uint64_t i = 0; i < records; ++i)
          ParseMftRecord(std::span<uint8_t>(chunk.data() + i * g.recordSize, g.recordSize),
                         static_cast<uint32_t>(recordIndex + i), 1);
      }
      recordIndex += n / g.sectorsPerRecord;
      offset += n;
      processed += n;

      uint64_t now = GetTickCount64();
      if (now - lastEstimate >= kEstimateIntervalMs && weight_ == 100) {
        uint64_t seconds = std::max<uint64_t>((now - startTick) / 1000, 1);
        uint64_t speed = std::max<uint64_t>(processed * g.sectorSize / seconds, 1);
        uint64_t left = total > processed ? (total - processed) * g.sectorSize / speed : 0;
        remaining = static_cast<int32_t>(std::min<uint64_t>(left, INT32_MAX));
        lastEstimate = now;
      }
      auto percent = static_cast<int32_t>(total ? std::min<uint64_t>(processed * 100 / total, 100) : 100);
      if (int32_t answer = ReportScan(percent, remaining); answer != kSuccess) return answer;
    }
  }
  ResolvePendingFolders();
  return ReportScan(100, remaining);
}

void CFastNtfsRecovery::ResolvePendingFolders() {
  const uint32_t recordSize = Geometry().recordSize;
  // Resolving a folder can add its own ancestors, so the list may grow while it is walked.
  for (size_t i = 0; i < pending_.size(); ++i) {
    const uint32_t number = pending_[i];
    if (reader_.ReadRecordBytes(reader_.RecordToSector(number), recordBuffer_) != kSuccess)
      std::fill(recordBuffer_.begin(), recordBuffer_.end(), 0);  // unreadable: no file record there
    if (recordBuffer_.size() < recordSize) recordBuffer_.resize(recordSize, 0);
    ParseMftRecord(std::span<uint8_t>(recordBuffer_.data(), recordSize), number, 2);
  }
}

int32_t CFastNtfsRecovery::ParseMftRecord(std::span<uint8_t> record, uint32_t number, int pass) {
  const NtfsGeometry& g = Geometry();
  const bool folderPass = pass == 2;
  if (record.size() < g.recordSize) {
    if (folderPass) WriteLostFolder(number);
    return kErrorInvalidParameter;
  }
  record = record.first(g.recordSize);
  NtfsRecordHeader h = ParseRecordHeader(record);
  // Pass 1 lists deleted files only: flags 0 (not in use, not a directory).
  if (!folderPass && h.flags != 0) return kSuccess;
  if (!h.IsFileRecord() || !ApplyFixups(record, g.recordSize)) {
    if (folderPass) WriteLostFolder(number);
    return kNtfsNotFileRecord;
  }
  // A folder slot that now holds a file: its former children go to a lost folder of that number.
  if (folderPass && !(h.flags & kRecordDirectory)) {
    WriteLostFolder(number);
    return kSuccess;
  }
  // System files are never listed.
  if (number <= kNtfsLastSystemRecord) return kSuccess;

  // An extension record holds attributes of its base record's file; it is no file of its own.
  if (!folderPass && (LoadLE64(record, kRecBaseReference) & 0xFFFFFFFFFFFFull) != 0) return kSuccess;

  std::span<const uint8_t> bytes(record);
  NtfsNameChoice names;
  NtfsAttribute data, list;
  bool haveData = false, haveList = false;
  std::vector<NtfsAttribute> streams;  // named $DATA: listed beside the file
  WalkAttributes(bytes, h.firstAttribute, AttributeLimit(bytes, h, g.recordSize), [&](const NtfsAttribute& a) {
    if (a.type == kAttrFileName && !a.nonResident) {
      names.Offer(a);
    } else if (a.type == kAttrAttributeList && !haveList) {
      list = a;
      haveList = true;
    } else if (a.type == kAttrData && a.nameLength == 0 && !haveData) {
      data = a;
      haveData = true;
    } else if (!folderPass && IsListedStream(a)) {
      streams.push_back(a);
    }
    return true;
  });
  // A record whose attributes outgrew it may keep its names in extension records only.
  if (!names.Have() && haveList) {
    for (uint64_t extension : reader_.ListedRecords(list, kAttrFileName)) {
      int32_t code = 0;
      if (extension == number || !reader_.LoadRecord(reader_.RecordToSector(extension), extensionBuffer_, &code) ||
          extensionBuffer_.size() < g.recordSize)
        continue;
      std::span<const uint8_t> ext(extensionBuffer_.data(), g.recordSize);
      NtfsRecordHeader eh = ParseRecordHeader(ext);
      if ((LoadLE64(ext, kRecBaseReference) & 0xFFFFFFFFFFFFull) != number) continue;
      WalkAttributes(ext, eh.firstAttribute, AttributeLimit(ext, eh, g.recordSize), [&](const NtfsAttribute& a) {
        if (a.type == kAttrFileName && !a.nonResident) names.Offer(a);
        return true;
      });
    }
  }
  if (!names.Have()) {
    if (folderPass) WriteLostFolder(number);
    return kSuccess;
  }
  const NtfsFileName& fn = names.Best();

  uint64_t size = fn.size;
  uint32_t contentOk = 1;
  if (!folderPass) {
    std::span<const uint8_t> resident;
    std::vector<NtfsRun> runs;
    if (haveData && !data.nonResident) {
      size = data.ResidentLength();
      resident = ResidentValue(data);
    } else if (haveData) {
      if (data.length > 0x30) size = data.RealSize();
      DecodeRunList(data, runs);
    } else if (haveList) {
      // The $DATA of a heavily fragmented file may live in extension records only.
      reader_.ReadAttributeRuns(reader_.RecordToSector(number), kAttrData, runs);
    }
    contentOk = CheckContent(fn.name, resident, haveData && !data.nonResident, runs);
  }

  const uint32_t depth = WalkParents(fn.parent);
  ResultRecord& r = store_.AppendRecord();
  r.volumeTag = volumeTag_;
  r.engineCode = kEngineCodeFastNtfs;
  r.isFolder = folderPass ? 1 : 0;
  r.isDeleted = folderPass ? ((h.flags & kRecordInUse) ? 0 : 1) : 1;
  r.contentOk = contentOk;
  r.keyLow = number;
  r.engineValue = static_cast<uint32_t>(g.ClusterBytes());
  r.created = fn.created;
  r.accessed = fn.accessed;
  r.modified = fn.modified;
  r.size = folderPass ? 0 : size;
  r.enginePosition = 0;
  r.entrySector = reader_.RecordToSector(number);
  r.volumeStart = callerFirstSector_;
  r.SetName(fn.name);
  const uint32_t recordNumber = r.recordNumber;
  // A folder passes its name: the folder-name list gives the paths of everything inside it.
  store_.AddChild(fn.parent, depth, recordNumber, number, folderPass ? std::string(r.Name()).c_str() : nullptr);

  // Each named stream is a file of its own beside the main one, found again by its instance.
  for (const NtfsAttribute& a : streams) {
    const std::string name = StreamFileName(fn.name, AttributeName(a));
    std::span<const uint8_t> resident;
    std::vector<NtfsRun> runs;
    uint64_t streamSize = 0;
    if (!a.nonResident) {
      streamSize = a.ResidentLength();
      resident = ResidentValue(a);
    } else {
      if (a.length > 0x30) streamSize = a.RealSize();
      DecodeRunList(a, runs);
    }
    ResultRecord& s = store_.AppendRecord();
    s.volumeTag = volumeTag_;
    s.engineCode = kEngineCodeFastNtfs;
    s.isDeleted = 1;
    s.contentOk = CheckContent(name, resident, !a.nonResident, runs);
    s.keyLow = number;
    s.engineValue = static_cast<uint32_t>(g.ClusterBytes());
    s.created = fn.created;
    s.accessed = fn.accessed;
    s.modified = fn.modified;
    s.size = streamSize;
    s.enginePosition = StreamPosition(a.instance);
    s.entrySector = reader_.RecordToSector(number);
    s.volumeStart = callerFirstSector_;
    s.SetName(name);
    store_.AddChild(fn.parent, depth, s.recordNumber, number, nullptr);
  }
  return kSuccess;
}

uint32_t CFastNtfsRecovery::WalkParents(uint32_t parent) {
  uint32_t depth = 0;
  // Chains are short; a small list is the cheapest visited set.
  std::vector<uint32_t> visited;
  while (parent != kNtfsRootRecord) {
    if (std::find(visited.begin(), visited.end(), parent) != visited.end()) break;
    visited.push_back(parent);
    AddPending(parent);
    ++depth;
    const ParentInfo& info = LookUpParent(parent);
    if (!info.directory) break;
    parent = info.parent;
  }
  return depth;
}

const CFastNtfsRecovery::ParentInfo& CFastNtfsRecovery::LookUpParent(uint32_t number) {
  auto it = parentCache_.find(number);
  if (it != parentCache_.end()) return it->second;
  ParentInfo info;
  const NtfsGeometry& g = Geometry();
  if (reader_.ReadRecordBytes(reader_.RecordToSector(number), parentBuffer_) == kSuccess &&
      parentBuffer_.size() >= g.recordSize) {
    std::span<uint8_t> record(parentBuffer_.data(), g.recordSize);
    NtfsRecordHeader h = ParseRecordHeader(record);
    // Live or deleted: the in-use flag does not matter for a folder on the way to the root.
    if (h.IsFileRecord() && (h.flags & kRecordDirectory) && ApplyFixups(record, g.recordSize)) {
      std::span<const uint8_t> bytes(record);
      WalkAttributes(bytes, h.firstAttribute, AttributeLimit(bytes, h, g.recordSize), [&](const NtfsAttribute& a) {
        if (a.type != kAttrFileName || a.nonResident) return true;
        info.directory = true;
        info.parent = LoadLE32(a.bytes, 0x18);
        return false;
      });
    }
  }
  return parentCache_.emplace(number, info).first->second;
}

void CFastNtfsRecovery::AddPending(uint32_t number) {
  if (pendingSet_.insert(number).second) pending_.push_back(number);
}

void CFastNtfsRecovery::WriteLostFolder(uint32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "LostFolder%u", number);
  ResultRecord& r = store_.AppendRecord();
  r.volumeTag = volumeTag_;
  r.engineCode = kEngineCodeFastNtfs;
  r.isFolder = 1;
  r.contentOk = 1;
  r.keyLow = number;
  r.engineValue = kNoClusterSize;
  r.SetName(name);
  store_.AddChild(kNtfsRootRecord, 0, r.recordNumber, number, name);
}

uint32_t CFastNtfsRecovery::CheckContent(std::string_view name, std::span<const uint8_t> resident, bool isResident,
                                         const std::vector<NtfsRun>& runs) {
  const NtfsGeometry& g = Geometry();
  const std::string extension = GetExtension(name);
  if (isResident) {
    if (resident.empty()) return 0;
    if (extension.empty()) return 1;
    // Detectors look at a whole sector; the value is short, the rest reads as zeros.
    std::vector<uint8_t> sector(std::max<size_t>(g.sectorSize, resident.size()), 0);
    std::copy(resident.begin(), resident.end(), sector.begin());
    return VerifyContentByExtension(sector, extension, nullptr, g.sectorSize, 0) ? 1 : 0;
  }
  if (runs.empty() || extension.empty()) return 1;
  uint64_t first = 0;
  if (!FirstRunSector(runs, g.sectorsPerCluster, g.volumeStart, &first) || first == 0) return 1;
  std::vector<uint8_t> sector(g.sectorSize, 0);
  uint64_t got = 0;
  if (ReadSectors(device_, 1, sector.data(), first, g.sectorSize, &got) != kSuccess || got != 1) return 1;
  return VerifyContentByExtension(sector, extension, &device_, g.sectorSize, first) ? 1 : 0;
}

// ---- reading files ----

std::unique_ptr<RecordContent> CFastNtfsRecovery::OpenContent(const ResultRecord& record, int32_t* status) {
  *status = kSuccess;
  if (!usable_) {
    *status = kErrorReadFault;
    return nullptr;
  }
  const NtfsGeometry& g = Geometry();
  if (IsStreamPosition(record.enginePosition)) {
    std::vector<uint8_t> bytes;
    NtfsAttribute a;
    int32_t rc = reader_.ReadStream(record.entrySector, StreamInstance(record.enginePosition), bytes, &a);
    if (rc != kSuccess) {
      *status = Win32Code(rc);
      return nullptr;
    }
    if (!a.nonResident) {
      std::span<const uint8_t> value;
      if (!ResidentCopy(a, g.recordSize, &value)) {
        *status = kErrorInvalidParameter;
        return nullptr;
      }
      std::vector<uint8_t> data(value.begin(), value.begin() + std::min<uint64_t>(value.size(), record.size));
      return std::make_unique<NtfsBufferContent>(std::move(data));
    }
    std::vector<NtfsRun> runs;
    DecodeRunList(a, runs);
    return std::make_unique<NtfsRunContent>(device_, PlaceRuns(runs), g.volumeStart, g.sectorSize, g.sectorsPerCluster);
  }
  std::vector<uint8_t> data;
  int32_t rc = reader_.ReadResidentData(record.entrySector, data);
  if (rc == kSuccess) {
    if (data.size() > record.size) data.resize(static_cast<size_t>(record.size));
    return std::make_unique<NtfsBufferContent>(std::move(data));
  }
  if (rc != kNtfsNotResident) {
    *status = Win32Code(rc);
    return nullptr;
  }
  std::vector<NtfsRun> runs;
  rc = reader_.ReadAttributeRuns(record.entrySector, kAttrData, runs);
  if (rc != kSuccess) {
    *status = Win32Code(rc);
    return nullptr;
  }
  return std::make_unique<NtfsRunContent>(device_, PlaceRuns(runs), g.volumeStart, g.sectorSize, g.sectorsPerCluster);
}

// ---- allocation map ----

int32_t CFastNtfsRecovery::LoadAllocationMap() {
  bitmap_.clear();
  mapLoaded_ = false;
  if (!usable_) return kErrorInvalidParameter;
  const NtfsGeometry& g = Geometry();
  const uint64_t sector = reader_.RecordToSector(kNtfsBitmapRecord);
  std::vector<NtfsRun> runs;
  int32_t runsResult = reader_.ReadAttributeRuns(sector, kAttrData, runs);
  uint64_t size = 0;
  int32_t sizeResult = reader_.ReadDataSize(sector, &size);
  if (runsResult != kSuccess) return Win32Code(runsResult == kNtfsNoAttribute ? kErrorInvalidParameter : runsResult);
  if (sizeResult != kSuccess) return Win32Code(sizeResult);
  // Never more than the runs hold, nor more than the volume's clusters need: a damaged record must
  // not make us allocate gigabytes.
  uint64_t allocated = 0;
  for (const NtfsRun& r : runs) {
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(r.clusterCount, g.ClusterBytes(), &bytes) ||
        __builtin_add_overflow(allocated, bytes, &allocated))
      allocated = UINT64_MAX;
  }
  const uint64_t needed = (volumeSectors_ / g.sectorsPerCluster + 7) / 8;
  size = std::min({size, allocated, needed});
  reader_.ReadRunBytes(runs, size, bitmap_);  // unreadable parts stay zero: carved as free
  mapLoaded_ = true;
  return kSuccess;
}

int32_t CFastNtfsRecovery::GetNextFreeRange(uint64_t* position, uint64_t* count) {
  if (!mapLoaded_ || !position || !count) return 0;
  *count = 0;
  const uint64_t end = callerSectorCount_;
  uint64_t p = *position;
  if (p > end) {
    *position = end;
    return 1;
  }
  // Sectors of the caller's unit per cluster.
  const uint64_t perCluster = std::max<uint64_t>(Geometry().ClusterBytes() / callerSectorSize_, 1);
  const uint64_t bits = uint64_t{bitmap_.size()} * 8;
  auto bit = [&](uint64_t i) { return (bitmap_[i / 8] >> (i % 8)) & 1; };
  uint64_t q = p / perCluster;
  if (q < bits) {
    uint64_t i = q;
    while (i < bits) {
      if (i % 8 == 0 && bitmap_[i / 8] == 0xFF) {
        i += 8;
        continue;
      }
      if (!bit(i)) break;
      ++i;
    }
    if (i < bits) {
      // A range starts where its free cluster starts, so that it never covers the tail of an
      // allocated cluster.
      if (i != q) p = i * perCluster;
      uint64_t j = i;
      while (j < bits) {
        if (j % 8 == 0 && bitmap_[j / 8] == 0) {
          j += 8;
          continue;
        }
        if (bit(j)) break;
        ++j;
      }
      j = std::min(j, bits);
      *count = (j - i) * perCluster - (p - i * perCluster);
    }
  }
  if (p + *count > end) *count = p < end ? end - p : 0;
  *position = p;
  return 1;
}

}  // namespace tallow
