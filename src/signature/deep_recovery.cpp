#include "signature/deep_recovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "disk/boot_sector.h"
#include "engine/recovery_engine_base.h"
#include "engine/result_store.h"
#include "formats/carving_context.h"
#include "formats/format_table.h"
#include "ntfs/ntfs_structures.h"
#include "platform/byte_order.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/text_encoding.h"
#include "signature/volume_identity.h"
#include "signature/walk_state.h"

namespace tallow {

namespace {

constexpr uint32_t kBlockBytes = 65536;
constexpr uint32_t kStraddleReadBytes = 8192;
constexpr uint16_t kNtfsDirectoryFlag = 0x0002;
constexpr int32_t kWalkWeight = 90;
constexpr int32_t kFastWeight = 9;
constexpr int64_t kEstimateIntervalMs = 5000;
// A walk saves its state this many times over its length, and at least this often.
constexpr uint64_t kCheckpointsPerWalk = 16;
constexpr int64_t kCheckpointSeconds = 30;

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

uint64_t EngineRecordCount(IFileRecoveryParse* engine) { return engine ? engine->GetRecordCount() : 0; }

}  // namespace

bool LooksLikeNtfsFileRecord(std::span<const uint8_t> bytes, uint32_t recordSize) {
  if (bytes.size() < 512) return false;
  if (bytes[0] != 'F' || bytes[1] != 'I' || bytes[2] != 'L' || bytes[3] != 'E') return false;
  if (LoadLE32(bytes, 24) > recordSize) return false;        // bytes in use
  if (LoadLE32(bytes, 28) != recordSize) return false;       // bytes allocated
  return LoadLE16(bytes, 48) == LoadLE16(bytes, 510);        // update sequence number at the sector's end
}

BlockOutcome ClassifyBlock(std::span<const uint8_t> block, uint32_t sectorSize, uint64_t firstSector,
                           const BlockConsumers& consumers, const SectorDevice& device, WalkProgress& progress,
                           std::vector<uint8_t>& recordBuffer) {
  BlockOutcome outcome;
  if (sectorSize == 0) return outcome;
  const uint64_t sectors = block.size() / sectorSize;
  const uint32_t recordSize = sectorSize <= 512 ? 2 * sectorSize : sectorSize;
  uint64_t i = 0;
  while (i < sectors) {
    const size_t at = static_cast<size_t>(i) * sectorSize;
    std::span<const uint8_t> sector = block.subspan(at, sectorSize);
    const uint64_t number = firstSector + i;
    uint64_t consumed = 1;
    if (consumers.ntfs && LooksLikeNtfsFileRecord(block.subspan(at), recordSize)) {
      if (block.size() - at >= recordSize) {
        if (!(LoadLE16(sector, 22) & kNtfsDirectoryFlag)) consumers.ntfs->AddFileRecord(block.subspan(at, recordSize), number);
      } else {
        // The record runs past the block: read it whole from the device.
        const uint64_t want = std::max<uint64_t>(kStraddleReadBytes, recordSize) / sectorSize;
        const uint64_t count = std::min(want, device.totalSectors > number ? device.totalSectors - number : 0);
        recordBuffer.resize(static_cast<size_t>(want) * sectorSize);
        uint64_t got = 0;
        if (count > 0 && ReadSectors(device, count, recordBuffer.data(), number, sectorSize, &got) == kSuccess &&
            got * sectorSize >= recordSize) {
          std::span<const uint8_t> copy(recordBuffer.data(), recordSize);
          if (LooksLikeNtfsFileRecord(copy, recordSize) && !(LoadLE16(copy, 22) & kNtfsDirectoryFlag))
            consumers.ntfs->AddFileRecord(copy, number);
        }
      }
    } else if (consumers.exfat && consumers.isExfatDirectory && consumers.isExfatDirectory(block.subspan(at), sectorSize)) {
      consumers.exfat->AddDirectorySector(block.subspan(at), sectorSize, number);
    } else if (consumers.fat && consumers.isDotPair && sector.size() >= 64 && consumers.isDotPair(sector.first(64))) {
      consumers.fat->AddDirectoryStart(sector, number);
    } else if (consumers.fat && consumers.dirBlockLooksValid && consumers.dirBlockLooksValid(sector)) {
      consumers.fat->AddDirectorySector(sector, number);
    } else if (consumers.carving) {
      // The rest of the block goes with the sector: a length rule reads it from memory.
      int32_t r = consumers.carving->CarveSector(sectorSize, block.subspan(at), number, progress, device, &consumed);
      if (r == kCancelled) {
        // The sectors before this one are done; the file that was being measured starts here and is
        // looked at again when the scan is continued.
        outcome.classified = i;
        outcome.result = kCancelled;
        return outcome;
      }
      if (r != kSuccess || consumed == 0) consumed = 1;
    }
    i = SaturatingAdd(i, consumed);
  }
  outcome.classified = sectors;
  outcome.overrun = i - sectors;
  return outcome;
}

CProfessionalRecovery::CProfessionalRecovery() : CProfessionalRecovery(MakeDeepSubEngines()) {}

CProfessionalRecovery::CProfessionalRecovery(DeepSubEngines parts) : parts_(std::move(parts)) {
  if (parts_.carving) parts_.carving->Context().WorkBuffer();
}

CProfessionalRecovery::~CProfessionalRecovery() {
  fast_.reset();
  parts_.carving.reset();
  parts_.exfat.reset();
  parts_.ntfs.reset();
  parts_.fat.reset();
  CloseDevice(device_);
}

int32_t CProfessionalRecovery::OpenImage(const std::string& path, uint16_t volumeTag) {
  // The history finds an image by its path: the same file named from another folder is the same image.
  std::error_code ec;
  std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
  volume_ = DeepVolume{};
  volume_.imagePath = ec || full.empty() ? path : full.string();
  volume_.driveNumber = static_cast<int32_t>(kImageDriveNumber);
  volume_.volumeTag = volumeTag;
  int32_t r = OpenImageDevice(device_, volume_.imagePath);
  openResult_ = r;
  if (r != kSuccess) return r;
  sectorSize_ = device_.sectorSize;
  volume_.sectorCount = device_.totalSectors;
  volumeBytes_ = 0;
  identity_ = VolumeIdentity(device_, 0, volume_.sectorCount, sectorSize_, volume_.imagePath);
  LookUpResume();
  int32_t ntfsResult = kSuccess;
  if (parts_.fat) parts_.fat->Engine().OpenImage(volume_.imagePath, volumeTag);
  if (parts_.ntfs) ntfsResult = parts_.ntfs->Engine().OpenImage(volume_.imagePath, volumeTag);
  if (parts_.exfat) parts_.exfat->Engine().OpenImage(volume_.imagePath, volumeTag);
  if (parts_.makeFast) fast_ = parts_.makeFast(volume_);
  return ntfsResult;
}

int32_t CProfessionalRecovery::OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                                        uint16_t volumeTag) {
  volume_ = DeepVolume{};
  volume_.driveNumber = driveNumber;
  volume_.firstSector = firstSector;
  volume_.sectorCount = sectorCount;
  volume_.volumeTag = volumeTag;
  int32_t r = OpenDiskDevice(device_, driveNumber);
  if (r == kSuccess) sectorSize_ = device_.sectorSize;
  volumeBytes_ = 0;
  if (r == kSuccess) {
    std::vector<uint8_t> boot(std::max<uint32_t>(sectorSize_, 512));
    uint64_t got = 0;
    if (ReadSectors(device_, boot.size() / sectorSize_, boot.data(), firstSector, sectorSize_, &got) == kSuccess)
      volumeBytes_ = VolumeBytesFromBoot(boot);
  }
  openResult_ = r;
  identity_ = r == kSuccess ? VolumeIdentity(device_, firstSector, sectorCount, sectorSize_, std::string()) : std::string();
  LookUpResume();
  int32_t ntfsResult = r;
  if (parts_.fat) parts_.fat->Engine().OpenDisk(driveNumber, firstSector, sectorCount, volumeTag);
  if (parts_.ntfs) ntfsResult = parts_.ntfs->Engine().OpenDisk(driveNumber, firstSector, sectorCount, volumeTag);
  if (parts_.exfat) parts_.exfat->Engine().OpenDisk(driveNumber, firstSector, sectorCount, volumeTag);
  if (parts_.makeFast) fast_ = parts_.makeFast(volume_);
  return ntfsResult;
}

void CProfessionalRecovery::LookUpResume() {
  ScanHistory& history = ScanHistory::Get();
  resume_ = volume_.imagePath.empty()
                ? history.FindForDrive(static_cast<uint32_t>(volume_.driveNumber), volume_.firstSector,
                                       volume_.sectorCount, volumeBytes_, &resumeRecord_)
                : history.FindForImage(volume_.imagePath, &resumeRecord_);
  // The same place is not enough (another card in the same reader, another image on the same loop
  // device): a scan is only taken up again for the very volume it was made of. Another volume's
  // scan is stale here, as after a reformat.
  if (resume_ && (!history.IsOwnScanFolder(resumeRecord_.scanFolder) ||
                  !ScanIdentityMatches(resumeRecord_.scanFolder, identity_))) {
    history.Forget(resumeRecord_.scanFolder);
    history.ClearResumeMode();
    resume_ = false;
  }
  if (!resume_) resumeRecord_ = HistoryRecord{};
}

void CProfessionalRecovery::DeclineResume() {
  if (!resume_) return;
  ScanHistory& history = ScanHistory::Get();
  history.Forget(resumeRecord_.scanFolder);
  history.ClearResumeMode();
  resume_ = false;
  resumeRecord_ = HistoryRecord{};
}

bool CProfessionalRecovery::EarlierScanFinished(int64_t* endedAt) const {
  if (endedAt) *endedAt = 0;
  WalkState state;
  if (!resume_ || !ReadWalkState(resumeRecord_.scanFolder, &state) || !state.finished) return false;
  struct stat info {};
  if (endedAt && ::stat(PathInScanFolder(resumeRecord_.scanFolder, kWalkStateFile).c_str(), &info) == 0)
    *endedAt = info.st_mtime;
  return true;
}

int32_t CProfessionalRecovery::SetCallbacks(ScanProgressProc scanProc, RecoverProgressProc recoverProc, void* user,
                                            int32_t) {
  scanProc_ = scanProc;
  recoverProc_ = recoverProc;
  user_ = user;
  weight_ = kWalkWeight;
  if (fast_) fast_->SetCallbacks(scanProc, recoverProc, user, kFastWeight);
  if (parts_.fat) parts_.fat->Engine().SetCallbacks(scanProc, recoverProc, user, kWalkWeight);
  if (parts_.ntfs) parts_.ntfs->Engine().SetCallbacks(scanProc, recoverProc, user, kWalkWeight);
  if (parts_.exfat) parts_.exfat->Engine().SetCallbacks(scanProc, recoverProc, user, kWalkWeight);
  if (parts_.carving) parts_.carving->Engine().SetCallbacks(scanProc, recoverProc, user, kWalkWeight);
  return kSuccess;
}

int32_t CProfessionalRecovery::Scan(const char*) {
  // Without the device there is nothing to walk, and a walk over nothing must not be saved as a
  // finished scan of this volume.
  if (!device_.IsOpen()) return openResult_ != kSuccess ? openResult_ : kErrorInvalidHandle;
  ScanHistory& history = ScanHistory::Get();
  resumed_ = reopened_ = false;
  freeSpace_ = false;
  processed_ = total_ = 0;
  rangeStart_ = rangeLength_ = offset_ = 0;
  walkStart_ = walkLength_ = walkOffset_ = 0;

  // The history's resume mode is process-wide: another engine opened since may have changed it, so
  // this volume's record is looked up again (an image touched since then starts over).
  if (resume_) LookUpResume();
  if (!resume_) history.StartNewScanFolder();
  scanFolder_ = history.CurrentScanFolder();

  // A scan is continued from the state saved beside its results. Without a usable one nothing tells
  // how far those results go, so the scan starts over in its own folder.
  WalkState state;
  bool continuing = resume_ && ReadWalkState(scanFolder_, &state);
  if (continuing && !state.finished) {
    continuing = (!parts_.fat || parts_.fat->CheckWalkState(state.fatState)) &&
                 (!parts_.ntfs || parts_.ntfs->CheckWalkState(state.ntfsState)) &&
                 (!parts_.exfat || parts_.exfat->CheckWalkState(state.exfatState)) &&
                 state.rangeStart <= volume_.sectorCount && state.rangeLength <= volume_.sectorCount - state.rangeStart &&
                 PrepareContinuation(state);
  }
  if (resume_ && !continuing) {
    RemoveTree(scanFolder_);  // one of the history's own folders: the lookup takes no other
    state = WalkState{};
  }
  WriteScanIdentity(scanFolder_, identity_);
  const bool reopening = continuing && state.finished;
  auto storeName = [&](size_t which, std::string* name) {
    if (!continuing || state.stores[which].name.empty()) return false;
    *name = state.stores[which].name;
    return true;
  };
  // Until the walk moves on, the saved position is what it was (a failing fast phase keeps it);
  // a scan that has not walked yet has the whole volume before it.
  if (continuing) {
    rangeStart_ = walkStart_ = state.rangeStart;
    rangeLength_ = state.finished ? 0 : state.rangeLength;
    walkLength_ = state.rangeLength;
    offset_ = walkOffset_ = state.finished ? 0 : state.offset;
    processed_ = state.processed;
  } else {
    rangeLength_ = walkLength_ = volume_.sectorCount;
  }

  int32_t result = kSuccess;
  fastResult_ = kSuccess;
  if (fast_) {
    fast_->SetCallbacks(scanProc_, nullptr, user_, kFastWeight);
    if (fast_->LoadAllocationMap() == kSuccess) {
      // Only an engine that really keeps a map answers a free range; one that answers nothing (the
      // ext placeholder) leaves the whole volume to the walk.
      uint64_t position = 0, count = 0;
      freeSpace_ = fast_->GetNextFreeRange(&position, &count) == 1;
    }
    std::string fastName;
    fastResult_ = storeName(kWalkStoreFast, &fastName) ? fast_->Scan(fastName.c_str()) : fast_->Scan(nullptr);
    // Only a cancel ends the scan here. A file-system pass that failed (a boot sector the fast engine
    // rejects, an unreadable MFT sector, a run list that makes no sense) is exactly the volume the
    // walk exists for: it is walked whole, since a map from a file system that could not be read is
    // no guide to where the lost files lie. A continued scan only reopens the fast store here, so its
    // failure says nothing about the map the walk was using.
    if (fastResult_ == kCancelled) result = kCancelled;
    else if (fastResult_ != kSuccess && !continuing) freeSpace_ = false;
    // A continuation walks the way the scan it continues did: its position counts in those ranges.
    if (continuing && !state.freeSpace) freeSpace_ = false;
  }

  if (result == kSuccess) {
    if (parts_.carving) {
      std::string name;
      if (storeName(kWalkStoreCarving, &name)) {
        if (volume_.imagePath.empty())
          parts_.carving->ReopenDisk(sectorSize_, volume_.driveNumber, volume_.firstSector, volume_.sectorCount, name,
                                     volume_.volumeTag);
        else
          parts_.carving->ReopenImage(sectorSize_, name, volume_.volumeTag, volume_.imagePath);
      } else if (volume_.imagePath.empty()) {
        parts_.carving->OpenDisk(volume_.driveNumber, volume_.firstSector, volume_.sectorCount, volume_.volumeTag);
      } else {
        parts_.carving->OpenImage(volume_.imagePath, volume_.volumeTag);
      }
      parts_.carving->Engine().SetCallbacks(scanProc_, recoverProc_, user_, kWalkWeight);
      if (searchProc_) parts_.carving->Engine().SetSearchCallback(searchProc_, searchUser_);
    }
    if (parts_.fat) {
      std::string name;
      parts_.fat->CreateResultStore(storeName(kWalkStoreDeepFat, &name) ? &name : nullptr);
    }
    if (parts_.ntfs) {
      std::string name;
      parts_.ntfs->CreateResultStore(storeName(kWalkStoreDeepNtfs, &name) ? &name : nullptr);
    }
    if (parts_.exfat) {
      std::string name;
      parts_.exfat->CreateResultStore(storeName(kWalkStoreDeepExfat, &name) ? &name : nullptr);
    }
    if (parts_.fat) parts_.fat->LoadBootLayout();
    if (parts_.carving) parts_.carving->Context().tsRanges.clear();
    if (continuing && !reopening) {
      // What the deep engines and the carving step held when the scan stopped.
      if (parts_.fat) parts_.fat->LoadWalkState(state.fatState);
      if (parts_.ntfs) parts_.ntfs->LoadWalkState(state.ntfsState);
      if (parts_.exfat) parts_.exfat->LoadWalkState(state.exfatState);
      if (parts_.carving) {
        CarvingContext& carving = parts_.carving->Context();
        carving.tsRanges = state.tsRanges;
        carving.tsContinuation = state.tsContinuation;
        carving.mtsSeen = state.mtsSeen;
      }
    }

    if (!reopening) {
      result = Walk(continuing ? &state : nullptr);
      // The walk's findings as they stand, before the deep engines finish: a continued scan goes on
      // from here (what finishing adds below is dropped again then).
      SaveCheckpoint(false);
      if (parts_.fat) parts_.fat->FinishScan();
      if (parts_.ntfs) parts_.ntfs->ResolvePendingFolders();
      if (parts_.exfat) parts_.exfat->FinishScan();
      if (result == kSuccess) SaveCheckpoint(true);
    }
  }

  if (scanProc_ && result == kSuccess) scanProc_(user_, 100, 100, 0, 0, 0, 0, 0);

  // The scan is recorded under the folder it wrote, whatever ended it: a scan stopped before its
  // walk keeps its folder and is started over when it is continued.
  ScanPosition position;
  position.driveNumber = volume_.imagePath.empty() ? static_cast<uint32_t>(volume_.driveNumber) : kImageDriveNumber;
  position.firstSector = volume_.firstSector;
  position.sectorCount = volume_.sectorCount;
  position.rangeStart = rangeStart_;
  position.rangeLength = rangeLength_;
  position.offset = offset_;
  position.processed = processed_;
  position.filesFound = GetRecordCount();
  position.volumeBytes = volumeBytes_;
  position.imagePath = volume_.imagePath;
  position.scanFolder = scanFolder_;
  history.SavePosition(position);
  resumed_ = continuing;
  reopened_ = reopening;
  resume_ = false;
  return result;
}

ResultStore* CProfessionalRecovery::StoreOf(size_t walkStore) {
  IFileRecoveryParse* engine = nullptr;
  switch (walkStore) {
    case kWalkStoreFast: engine = fast_.get(); break;
    case kWalkStoreCarving: engine = EngineFor(kEngineCarving); break;
    case kWalkStoreDeepFat: engine = EngineFor(kEngineDeepFat); break;
    case kWalkStoreDeepNtfs: engine = EngineFor(kEngineDeepNtfs); break;
    case kWalkStoreDeepExfat: engine = EngineFor(kEngineDeepExfat); break;
    default: break;
  }
  auto* base = dynamic_cast<RecoveryEngineBase*>(engine);
  return base && base->Store().IsOpen() ? &base->Store() : nullptr;
}

void CProfessionalRecovery::SaveCheckpoint(bool finished) {
  WalkState state;
  state.finished = finished;
  state.freeSpace = freeSpace_;
  state.rangeStart = walkStart_;
  state.rangeLength = walkLength_;
  state.offset = walkOffset_;
  state.processed = processed_;
  for (size_t i = 0; i < kWalkStores; ++i) {
    if (ResultStore* store = StoreOf(i)) {
      store->Flush();
      const std::string& path = store->MainPath();
      state.stores[i].name = path.substr(path.find_last_of('/') + 1);
      state.stores[i].records = store->RecordCount();
    }
  }
  if (!finished) {
    if (parts_.carving) {
      const CarvingContext& carving = parts_.carving->Context();
      state.tsRanges = carving.tsRanges;
      state.tsContinuation = carving.tsContinuation;
      state.mtsSeen = carving.mtsSeen;
    }
    if (parts_.fat) parts_.fat->SaveWalkState(state.fatState);
    if (parts_.ntfs) parts_.ntfs->SaveWalkState(state.ntfsState);
    if (parts_.exfat) parts_.exfat->SaveWalkState(state.exfatState);
  }
  WriteWalkState(scanFolder_, state);
  // The index follows the state file, never the other way round: a record always has a state at
  // least as new as itself.
  ScanPosition position;
  position.driveNumber = volume_.imagePath.empty() ? static_cast<uint32_t>(volume_.driveNumber) : kImageDriveNumber;
  position.firstSector = volume_.firstSector;
  position.sectorCount = volume_.sectorCount;
  position.rangeStart = walkStart_;
  position.rangeLength = finished ? 0 : std::max<uint64_t>(walkLength_, 1);
  position.offset = finished ? 0 : walkOffset_;
  position.processed = processed_;
  position.filesFound = GetRecordCount();
  position.volumeBytes = volumeBytes_;
  position.imagePath = volume_.imagePath;
  position.scanFolder = scanFolder_;
  ScanHistory::Get().SavePosition(position);
  nextCheckpoint_ = processed_ + std::max<uint64_t>(total_ / kCheckpointsPerWalk, 1);
  lastCheckpoint_ = std::chrono::steady_clock::now();
}

bool CProfessionalRecovery::PrepareContinuation(const WalkState& state) {
  static constexpr std::string_view kPrefixes[kWalkStores] = {"Fast_", "File_Type_", "Pro_Fat_", "Pro_Ntfs_",
                                                               "Pro_Exfat_"};
  for (size_t i = 0; i < kWalkStores; ++i) {
    const WalkStoreMark& mark = state.stores[i];
    if (mark.name.empty()) continue;
    if (!mark.name.starts_with(kPrefixes[i])) return false;
    if (!PathExists(PathInScanFolder(scanFolder_, mark.name))) return false;
    ResultStore store;
    if (store.OpenStoreIn(scanFolder_, mark.name) != kSuccess || store.RecordCount() < mark.records) return false;
    if (!state.finished && store.TruncateTo(mark.records) != kSuccess) return false;
  }
  return true;
}

int32_t CProfessionalRecovery::Walk(const WalkState* from) {
  const uint32_t ss = sectorSize_ ? sectorSize_ : kDefaultSectorSize;
  const uint64_t perBlock = std::max<uint64_t>(1, kBlockBytes / ss);
  std::vector<uint8_t> block(static_cast<size_t>(perBlock) * ss);
  std::vector<uint8_t> recordBuffer;
  BlockConsumers consumers;
  consumers.isDotPair = parts_.isDotPair;
  consumers.dirBlockLooksValid = parts_.dirBlockLooksValid;
  consumers.fat = parts_.fat.get();
  consumers.ntfs = parts_.ntfs.get();
  consumers.carving = parts_.carving.get();
  if (parts_.exfat && parts_.exfat->Ready()) {
    consumers.exfat = parts_.exfat.get();
    consumers.isExfatDirectory = parts_.isExfatDirectory;
  }

  // Ranges and the total.
  uint64_t start = 0, length = 0;
  if (freeSpace_) {
    uint64_t position = 0;
    for (;;) {
      uint64_t p = position, count = 0;
      if (fast_->GetNextFreeRange(&p, &count) != 1 || count == 0 || p < position) break;
      if (total_ == 0 && length == 0) start = p, length = count;
      total_ += count;
      position = p + count;
    }
  } else {
    total_ = volume_.sectorCount;
    start = 0;
    length = volume_.sectorCount;
  }
  uint64_t offset = 0;
  const uint64_t foundBase = 0;  // the reopened stores count their earlier records themselves
  if (from) {
    start = from->rangeStart;
    length = from->rangeLength;
    offset = from->offset;
    processed_ = from->processed;
  }
  resume_ = false;
  walkStart_ = start;
  walkLength_ = length;
  walkOffset_ = offset;
  // The first checkpoint: the fast phase's results and the walk's start.
  SaveCheckpoint(false);

  using Clock = std::chrono::steady_clock;
  const auto began = Clock::now();
  auto lastEstimate = began;
  const uint64_t processedAtStart = processed_;
  WalkProgress progress;
  progress.total = total_;
  progress.secondsLeft = -1;
  progress.filesFound = GetRecordCount();

  int32_t result = kSuccess;
  bool finished = false;
  SectorRereader rereader(device_.fd.Get(), ss);
  unreadableSectors_ = 0;
  std::optional<uint64_t> lastGoodSector;  // a sector read before, to ask whether the card is still there
  while (result == kSuccess) {
    uint64_t remaining = offset < length ? length - offset : 0;
    while (remaining > 0) {
      const uint64_t n = std::min(perBlock, remaining);
      uint64_t got = 0;
      const uint64_t at = volume_.firstSector + start + offset;
      const int32_t readResult = ReadSectors(device_, n, block.data(), at, ss, &got);
      // The device answers that it is gone (ENODEV, ENXIO, ENOMEDIUM): the walk stops where it is, as
      // an interrupted scan that continues from here once the card is back.
      if (got < n && readResult == kErrorNotReady) {
        result = kErrorNotReady;
        break;
      }
      // A block that fails on a failing card is read again sector by sector: only the sectors that
      // stay unreadable are skipped (as zeros), not the whole block.
      if (got < n && SaturatingAdd(at, n) * ss <= device_.totalSectors * device_.sectorSize) {
        const uint64_t bad = rereader.Read((at + got) * ss, n - got, block.data() + got * ss, nullptr);
        // Through a loop device (or an image on a disk that went) a card taken out answers EIO like a
        // bad sector. A block of which nothing could be read, where a sector read before fails now
        // too (asked past the cache), is a card that is gone, not a bad stretch of a failing one: the
        // walk stops before the block, so a continued scan reads it again.
        // Before any sector was read in this walk (a continued scan), the volume's first sector is asked.
        if (bad == n && !rereader.SectorReadable(lastGoodSector.value_or(volume_.firstSector) * ss)) {
          result = kErrorNotReady;
          break;
        }
        unreadableSectors_ += bad;
        if (got > 0) lastGoodSector = at;
        got = n;
      } else if (got == n) {
        lastGoodSector = at;
      }
      uint64_t step = n;
      if (got > 0) {
        progress.processed = processed_;
        BlockOutcome outcome =
            ClassifyBlock(std::span<const uint8_t>(block.data(), static_cast<size_t>(std::min(got, n)) * ss), ss,
                          volume_.firstSector + start + offset, consumers, device_, progress, recordBuffer);
        if (outcome.result != kSuccess) {
          offset += outcome.classified;
          processed_ += outcome.classified;
          walkOffset_ = offset;
          result = outcome.result;
          break;
        }
        step = SaturatingAdd(n, outcome.overrun);
      }
      offset = SaturatingAdd(offset, step);
      processed_ += std::min(step, remaining);
      remaining = step >= remaining ? 0 : remaining - step;
      walkOffset_ = offset;

      const auto now = Clock::now();
      if (std::chrono::duration_cast<std::chrono::milliseconds>(now - lastEstimate).count() >= kEstimateIntervalMs) {
        lastEstimate = now;
        const uint64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now - began).count();
        uint64_t rate = seconds ? uint64_t{ss} * (processed_ - processedAtStart) / seconds : 0;
        if (rate == 0) rate = 1;
        const uint64_t left = (total_ > processed_ ? total_ - processed_ : 0) * ss / rate;
        progress.secondsLeft = static_cast<int32_t>(std::min<uint64_t>(left, INT32_MAX));
      }
      if (scanProc_) {
        const int32_t percent = total_ ? static_cast<int32_t>(std::min<uint64_t>(processed_ * 100 / total_, 100)) : 100;
        int32_t answer = scanProc_(user_, percent + 10, kWalkWeight, progress.secondsLeft, processed_, total_,
                                   GetRecordCount() + foundBase, 0);
        if (answer != 0) {
          result = answer;
          break;
        }
      }
      if (processed_ >= nextCheckpoint_ || now - lastCheckpoint_ >= std::chrono::seconds(kCheckpointSeconds))
        SaveCheckpoint(false);
    }
    if (result != kSuccess) break;
    if (!freeSpace_) {
      finished = true;
      break;
    }
    uint64_t p = start + length, count = 0;
    if (fast_->GetNextFreeRange(&p, &count) != 1 || count == 0 || p < start + length) {
      finished = true;
      break;
    }
    start = p;
    length = count;
    offset = 0;
    walkStart_ = start;
    walkLength_ = length;
    walkOffset_ = offset;
  }
  rangeStart_ = start;
  rangeLength_ = finished ? 0 : length;
  offset_ = finished ? 0 : offset;
  return result;
}

IFileRecoveryParse* CProfessionalRecovery::EngineFor(uint32_t engineCode) {
  switch (engineCode) {
    case kEngineFastNtfs:
    case kEngineFastFat:
    case kEngineFastExfat: return fast_.get();
    case kEngineDeepNtfs: return parts_.ntfs ? &parts_.ntfs->Engine() : nullptr;
    case kEngineDeepFat: return parts_.fat ? &parts_.fat->Engine() : nullptr;
    case kEngineCarving: return parts_.carving ? &parts_.carving->Engine() : nullptr;
    case kEngineDeepExfat: return parts_.exfat ? &parts_.exfat->Engine() : nullptr;
    default: return nullptr;
  }
}

int32_t CProfessionalRecovery::GetChildren(const ResultRecord* folder, uint32_t keyHigh, RecordVector& out) {
  int32_t result = kSuccess;
  if (folder) {
    if (folder->engineCode == kEngineCarving) return kSuccess;
    if (IFileRecoveryParse* engine = EngineFor(folder->engineCode)) result = engine->GetChildren(folder, keyHigh, out);
  } else {
    if (keyHigh != 0) return kErrorInvalidParameter;
    for (uint32_t code : {kEngineFastFat, kEngineDeepFat, kEngineDeepNtfs, kEngineDeepExfat, kEngineCarving})
      if (IFileRecoveryParse* engine = EngineFor(code)) engine->GetChildren(nullptr, 0, out);
  }
  if (out.size() > 1) SortRecords(out);
  return result;
}

int32_t CProfessionalRecovery::GetFileCount(const ResultRecord* folder, uint32_t keyHigh, uint32_t* count) {
  if (!count) return kErrorInvalidParameter;
  *count = 0;
  if (folder) {
    if (folder->engineCode == kEngineCarving) return kSuccess;
    IFileRecoveryParse* engine = EngineFor(folder->engineCode);
    return engine ? engine->GetFileCount(folder, keyHigh, count) : kSuccess;
  }
  uint32_t sum = 0;
  for (uint32_t code : {kEngineFastFat, kEngineDeepFat, kEngineDeepNtfs, kEngineDeepExfat, kEngineCarving}) {
    uint32_t part = 0;
    if (IFileRecoveryParse* engine = EngineFor(code)) engine->GetFileCount(nullptr, keyHigh, &part);
    sum += part;
  }
  *count = sum;
  return kSuccess;
}

uint64_t CProfessionalRecovery::FastCount() { return EngineRecordCount(fast_.get()); }
uint64_t CProfessionalRecovery::DeepNtfsCount() { return EngineRecordCount(EngineFor(kEngineDeepNtfs)); }
uint64_t CProfessionalRecovery::DeepFatCount() { return EngineRecordCount(EngineFor(kEngineDeepFat)); }
uint64_t CProfessionalRecovery::CarvedCount() { return EngineRecordCount(EngineFor(kEngineCarving)); }
uint64_t CProfessionalRecovery::DeepExfatCount() { return EngineRecordCount(EngineFor(kEngineDeepExfat)); }

uint64_t CProfessionalRecovery::GetRecordCount() {
  return FastCount() + DeepFatCount() + DeepNtfsCount() + DeepExfatCount() + CarvedCount();
}

int32_t CProfessionalRecovery::GetFullPath(const ResultRecord& record, std::string& path) {
  if (record.engineCode == kEngineCarving) return kSuccess;
  IFileRecoveryParse* engine = EngineFor(record.engineCode);
  return engine ? engine->GetFullPath(record, path) : kSuccess;
}

RecoverOutcome CProfessionalRecovery::Recover(const ResultRecord* record, const std::string& destination,
                                              int32_t rootSeparators) {
  if (!record) return RecoverOutcome::Of(kErrorInvalidParameter);
  IFileRecoveryParse* engine = EngineFor(record->engineCode);
  return engine ? engine->Recover(record, destination, rootSeparators) : RecoverOutcome::Of(kSuccess);
}

int32_t CProfessionalRecovery::ExtractPreview(const ResultRecord* record, std::string& previewPath, uint8_t* buffer,
                                              uint32_t* byteCount, PercentProc proc, void* user) {
  if (!record) return kErrorInvalidParameter;
  IFileRecoveryParse* engine = EngineFor(record->engineCode);
  return engine ? engine->ExtractPreview(record, previewPath, buffer, byteCount, proc, user) : kSuccess;
}

int32_t CProfessionalRecovery::SetSearchCallback(PercentProc proc, void* user) {
  searchProc_ = proc;
  searchUser_ = user;
  for (uint32_t code : {kEngineFastFat, kEngineDeepFat, kEngineDeepNtfs, kEngineDeepExfat, kEngineCarving})
    if (IFileRecoveryParse* engine = EngineFor(code)) engine->SetSearchCallback(proc, user);
  return kSuccess;
}

bool CProfessionalRecovery::FirstDataSector(const ResultRecord& record, uint64_t* sector) {
  const uint32_t ss = sectorSize_ ? sectorSize_ : kDefaultSectorSize;
  if (record.engineCode == kEngineFastFat || record.engineCode == kEngineDeepFat ||
      record.engineCode == kEngineFastExfat || record.engineCode == kEngineDeepExfat) {
    // An empty file owns no cluster, so no carved file can be the same file.
    if (record.keyLow < 2) return false;
    const uint64_t perCluster = record.engineValue / ss;
    *sector = record.volumeStart + record.enginePosition + uint64_t{record.keyLow - 2} * perCluster;
    return true;
  }
  if (record.engineCode == kEngineFastNtfs || record.engineCode == kEngineDeepNtfs) {
    if (!device_.IsOpen() || record.engineValue < ss) return false;
    NtfsReader reader;
    reader.Reset(&device_, NtfsGeometry::Make(record.volumeStart, ss, record.engineValue / ss));
    std::vector<NtfsRun> runs;
    if (IsStreamPosition(record.enginePosition)) {
      // A named stream: its own runs, not the file's.
      std::vector<uint8_t> bytes;
      NtfsAttribute stream;
      if (reader.ReadStream(record.entrySector, StreamInstance(record.enginePosition), bytes, &stream) != 0 ||
          !stream.nonResident)
        return false;
      DecodeRunList(stream, runs);
      if (runs.empty()) return false;
    } else if (reader.ReadAttributeRuns(record.entrySector, 0x80, runs) != 0 || runs.empty()) {
      return false;
    }
    std::vector<NtfsExtent> extents = PlaceRuns(runs);
    if (extents.empty() || extents.front().sparse) return false;
    *sector = record.volumeStart + extents.front().lcn * (record.engineValue / ss);
    return true;
  }
  return false;
}

void CProfessionalRecovery::DropDuplicateFindings(RecordVector& records, size_t first) {
  auto rank = [](const ResultRecord& r) {
    switch (r.engineCode) {
      case kEngineFastFat:
      case kEngineFastNtfs:
      case kEngineFastExfat: return 0;
      case kEngineDeepFat:
      case kEngineDeepNtfs:
      case kEngineDeepExfat: return 1;
      default: return 2;
    }
  };
  std::vector<size_t> order;
  for (size_t i = first; i < records.size(); ++i)
    if (!records[i].isFolder) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return rank(records[a]) < rank(records[b]); });

  struct Data {
    uint64_t size;
    std::string extension;
  };
  std::unordered_map<uint64_t, std::vector<Data>> byFirstSector;  // kept file-system records
  std::set<std::tuple<uint64_t, uint64_t, uint32_t, uint64_t, std::string>> entries;
  std::map<std::pair<uint64_t, std::string>, uint32_t> emptyFiles;  // -> the engine that listed it first
  std::vector<bool> drop(records.size(), false);
  for (size_t i : order) {
    const ResultRecord& r = records[i];
    const std::string extension = GetExtension(r.Name());
    if (r.engineCode == kEngineCarving) {
      auto it = byFirstSector.find(r.entrySector);
      if (it == byFirstSector.end()) continue;
      for (const Data& d : it->second)
        if (SameFormatExtension(d.extension, extension) || (d.extension == "thm" && extension == "jpg")) drop[i] = true;
      continue;
    }
    std::string name = ToLowerAscii(r.Name());
    if (!entries.emplace(r.volumeStart, r.entrySector, r.keyLow, r.size, name).second) {
      drop[i] = true;
      continue;
    }
    if (r.size == 0) {
      // An empty file has no data to place it by: another engine's empty file of the same name
      // is the same entry (the engines need not agree on the sector of an entry).
      auto [it, added] = emptyFiles.emplace(std::make_pair(r.volumeStart, name), r.engineCode);
      if (!added && it->second != r.engineCode) {
        drop[i] = true;
        continue;
      }
    }
    uint64_t sector = 0;
    if (!FirstDataSector(r, &sector)) continue;
    std::vector<Data>& here = byFirstSector[sector];
    for (const Data& d : here)
      if (d.size == r.size && SameFormatExtension(d.extension, extension)) drop[i] = true;
    if (!drop[i]) here.push_back({r.size, extension});
  }
  size_t kept = first;
  for (size_t i = first; i < records.size(); ++i)
    if (!drop[i]) records[kept++] = records[i];
  records.resize(kept);
}

int32_t CProfessionalRecovery::Search(const std::string& extensionList, RecordVector& out) {
  const size_t first = out.size();
  for (uint32_t code : {kEngineFastFat, kEngineDeepFat, kEngineDeepNtfs, kEngineDeepExfat, kEngineCarving})
    if (IFileRecoveryParse* engine = EngineFor(code)) engine->Search(extensionList, out);
  DropDuplicateFindings(out, first);
  if (out.size() > 1) SortRecords(out);
  return kSuccess;
}

}  // namespace tallow
