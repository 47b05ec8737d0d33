/*
 * Implements the carving engine. CarveSector takes each sector the deep walk offers and runs
 * DetectAndMeasure on it; on a hit it appends a flat record under key 0 of the result store and
 * tells the walk how many sectors it may skip. Every open and reopen closes the previous store,
 * sets the volume fields, opens the sector device and then opens a store whether or not the device
 * opened. Browsing sees only the top level of that store. OpenContent turns a record back into
 * bytes with CarvedContent, which reads from the entry sector through the engine's own device in
 * 64 KiB pieces.
 */
#include "signature/file_type_recovery.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "formats/carving_context.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/file_time.h"
#include "signature/carving.h"

namespace tallow {
namespace {

// Size of one content read and of CarvedContent's buffer.
constexpr size_t kCopyChunk = 65536;

// Formats whose length comes from a header field. The field is not trusted to skip the sectors
// behind the header: the walk looks at the very next sector again.
bool LengthFromHeaderField(int32_t typeId) {
  switch (typeId) {
    case kTypeWav:
    case kTypeAvi:
    case kTypeWmv:
    case kTypeSwf:
    case kTypeBmp:
    case kTypeIco:
      return true;
    default:
      return false;
  }
}

// The bytes of a carved file: its sectors from the entry sector on, 64 KiB at a time.
class CarvedContent final : public RecordContent {
 public:
  CarvedContent(const SectorDevice& device, uint32_t sectorSize, uint64_t firstSector, uint64_t size)
      : device_(device), sectorSize_(sectorSize), buffer_(kCopyChunk), rereader_(device.fd.Get(), sectorSize) {
    // This product is not checked here, because OpenContent checks the same entrySector times
    // sectorSize before it builds this object.
    offset_ = firstSector * sectorSize;
    // The copy reads the size rounded up to whole sectors (a damaged record cannot wrap around).
    uint64_t rounded = size / sectorSize * sectorSize + (size % sectorSize ? sectorSize : 0);
    // For example, size 1000 with 512-byte sectors rounds to 1024, so end_ is offset_ + 1024. A
    // sum past 2^64 is clamped to UINT64_MAX, and then the device end limits the read.
    if (__builtin_add_overflow(offset_, rounded, &end_)) end_ = UINT64_MAX;
  }

  int32_t ReadUnit(std::span<const uint8_t>* unit) override {
    *unit = {};
    // This is recomputed on every call from the device's totals, so reading stops at the device
    // end even when the record claims more.
    uint64_t deviceEnd = device_.totalSectors * uint64_t{device_.sectorSize};
    uint64_t end = std::min(end_, deviceEnd);
    if (offset_ >= end) return kErrorReadFault;  // no sector comes back
    // For example, 1024 bytes left gives want 1024, and 100000 bytes left gives 65536.
    size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, end - offset_));
    // This branch is taken when the remaining length or the offset is not a whole number of
    // sectors. ReadAt then reads plainly, without the rereader.
    if (want % sectorSize_ != 0 || offset_ % sectorSize_ != 0) {
      // The device's end cuts a sector: what is there, read as it comes.
      size_t done = 0;
      int32_t rc = ReadAt(device_.fd.Get(), offset_, want, buffer_.data(), &done);
      // A short read still counts as progress. Only a read that returns no bytes ends the content,
      // with its own error, or kErrorReadFault if it reported success.
      if (done == 0) return rc != kSuccess ? rc : kErrorReadFault;
      offset_ += done;
      *unit = std::span<const uint8_t>(buffer_.data(), done);
      return kSuccess;
    }
    // A failing card: a sector that stays unreadable is zeros in the file, which then counts as damaged.
    unreadable_ += rereader_.Read(offset_, want / sectorSize_, buffer_.data(), nullptr);
    offset_ += want;
    *unit = std::span<const uint8_t>(buffer_.data(), want);
    return kSuccess;
  }

 private:
  const SectorDevice& device_;
  uint32_t sectorSize_;
  std::vector<uint8_t> buffer_;
  SectorRereader rereader_;
  uint64_t offset_ = 0;
  uint64_t end_ = 0;
};

}  // namespace

CFileTypeRecovery::~CFileTypeRecovery() {
  store_.CloseStore();
  CloseDevice(device_);
}

std::string CFileTypeRecovery::ResultFileName(uint64_t firstSector) { return TimedStoreName("File_Type", firstSector); }

int32_t CFileTypeRecovery::OpenDevice(const std::string* imagePath, int32_t driveNumber) {
  int32_t rc = imagePath ? OpenImageDevice(device_, *imagePath) : OpenDiskDevice(device_, driveNumber);
  // A device that reports size 0 leaves the previous sectorSize_, which starts at
  // kDefaultSectorSize.
  if (rc == kSuccess && device_.sectorSize != 0) sectorSize_ = device_.sectorSize;
  return rc;
}

int32_t CFileTypeRecovery::OpenImage(const std::string& path, uint16_t volumeTag) {
  // The store from an earlier open is closed first, so each open names and writes a fresh result
  // file.
  store_.CloseStore();
  volumeTag_ = volumeTag;
  firstSector_ = 0;
  sectorCount_ = 0;
  int32_t rc = OpenDevice(&path, 0);
  // For an image the whole file is the volume, so the count comes from the device; it stays 0 when
  // the open fails.
  if (rc == kSuccess) sectorCount_ = device_.totalSectors;
  store_.OpenStore(ResultFileName(0));
  return rc;
}

int32_t CFileTypeRecovery::OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                                    uint16_t volumeTag) {
  store_.CloseStore();
  volumeTag_ = volumeTag;
  firstSector_ = firstSector;
  sectorCount_ = sectorCount;
  int32_t rc = OpenDevice(nullptr, driveNumber);
  store_.OpenStore(ResultFileName(firstSector));
  return rc;
}

int32_t CFileTypeRecovery::ReopenDisk(uint32_t sectorSize, int32_t driveNumber, uint64_t firstSector,
                                      uint64_t sectorCount, const std::string& name, uint16_t volumeTag) {
  store_.CloseStore();
  volumeTag_ = volumeTag;
  firstSector_ = firstSector;
  sectorCount_ = sectorCount;
  int32_t rc = OpenDevice(nullptr, driveNumber);
  // A saved nonzero size overrides the device's, so a continued scan keeps the sector size of the
  // walk it resumes. A size of 0 keeps what the device reported.
  if (sectorSize != 0) sectorSize_ = sectorSize;
  store_.OpenStore(name);
  return rc;
}

int32_t CFileTypeRecovery::ReopenImage(uint32_t sectorSize, const std::string& name, uint16_t volumeTag,
                                       const std::string& imagePath) {
  store_.CloseStore();
  volumeTag_ = volumeTag;
  firstSector_ = 0;
  int32_t rc = OpenDevice(&imagePath, 0);
  sectorCount_ = rc == kSuccess ? device_.totalSectors : 0;
  if (sectorSize != 0) sectorSize_ = sectorSize;
  store_.OpenStore(name);
  return rc;
}

int32_t CFileTypeRecovery::SetCallbacks(ScanProgressProc scanProc, RecoverProgressProc recoverProc, void* user,
                                        int32_t weight) {
  RecoveryEngineBase::SetCallbacks(scanProc, recoverProc, user, weight);
  carving_.scanProc = scanProc;
  carving_.recoverProc = recoverProc;
  carving_.user = user;
  carving_.weight = weight;
  return kSuccess;
}

int32_t CFileTypeRecovery::GetChildren(const ResultRecord* folder, uint32_t keyHigh, RecordVector& out) {
  // With no store there are no records, so this returns success and out is left untouched.
  if (!store_.IsOpen()) return kSuccess;
  // The store is flushed before the folder check, so the flush happens even for calls that then
  // return nothing.
  store_.Flush();
  if (folder || keyHigh != 0) return kSuccess;
  return store_.ListChildren(0, out);
}

int32_t CFileTypeRecovery::GetFileCount(const ResultRecord* folder, uint32_t keyHigh, uint32_t* count) {
  if (!count) return kErrorInvalidParameter;
  *count = 0;
  if (!store_.IsOpen()) return kSuccess;
  store_.Flush();
  if (folder || keyHigh != 0) return kSuccess;
  return store_.CountFiles(0, count);
}

int32_t CFileTypeRecovery::GetFullPath(const ResultRecord&, std::string& path) {
  path.clear();
  return kSuccess;
}

int32_t CFileTypeRecovery::SetSearchCallback(PercentProc proc, void* user) {
  searchProc_ = proc;
  searchUser_ = user;
  // proc and user are kept before the store check, so they are stored even when the call fails.
  if (!store_.IsOpen()) return kErrorInvalidParameter;
  store_.SetSearchCallback(proc, user);
  return kSuccess;
}

int32_t CFileTypeRecovery::CarveSector(uint32_t sectorSize, std::span<const uint8_t> sector, uint64_t sectorNumber,
                                       WalkProgress& progress, const SectorDevice& device, uint64_t* consumed) {
  // The walk's sector size becomes the engine's, and OpenContent later uses it to turn entrySector
  // into a byte offset.
  sectorSize_ = sectorSize;
  CarvedFile file;
  int32_t rc = DetectAndMeasure(carving_, sectorSize, &device, sector, sectorNumber, progress, &file);
  // When detection finds nothing or is cancelled, nothing is recorded, filesFound is unchanged and
  // consumed keeps the caller's value.
  if (rc != kSuccess) return rc;

  // Without an open store, the file is still counted and consumed is still set, but no record is
  // kept.
  if (store_.IsOpen()) {
    ResultRecord& record = store_.AppendRecord();
    record.volumeTag = volumeTag_;
    record.engineCode = kEngineCarving;
    record.isFolder = 0;
    record.contentOk = 1;
    record.keyLow = 0;
    record.engineValue = 0xFFFFFFFF;
    record.size = file.length;
    // entrySector and size are all that OpenContent needs to read the file back.
    record.entrySector = sectorNumber;
    record.SetName(file.name);
    uint32_t number = record.recordNumber;
    // Every carved file becomes a child of key 0, the top level that GetChildren and GetFileCount
    // read.
    store_.AddChild(0, 0, number, 0, nullptr);
  }

  if (consumed) {
    // For example, a 1000-byte file with 512-byte sectors needs 2 sectors, and a zero-length file
    // still consumes 1, so the walk always moves forward.
    uint64_t sectors = (file.length + sectorSize - 1) / sectorSize;
    *consumed = LengthFromHeaderField(file.typeId) ? 1 : std::max<uint64_t>(sectors, 1);
  }
  ++progress.filesFound;
  return kSuccess;
}

std::unique_ptr<RecordContent> CFileTypeRecovery::OpenContent(const ResultRecord& record, int32_t* status) {
  // sectorSize_ is the last size set by CarveSector, a reopen or the device open.
  if (!device_.IsOpen() || sectorSize_ == 0) {
    *status = kErrorReadFault;
    return nullptr;
  }
  uint64_t firstByte = 0;
  // Checked here, so the same multiplication inside CarvedContent cannot overflow.
  if (__builtin_mul_overflow(record.entrySector, uint64_t{sectorSize_}, &firstByte)) {
    *status = kErrorInvalidParameter;
    return nullptr;
  }
  *status = kSuccess;
  // The content reads through device_, this engine's own handle, and not through the walk's device
  // that CarveSector was given.
  return std::make_unique<CarvedContent>(device_, sectorSize_, record.entrySector, record.size);
}

}  // namespace tallow
