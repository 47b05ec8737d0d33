#include "formats/carving_context.h"

#include <algorithm>

#include "platform/file_io.h"

namespace tallow {

uint8_t* CarvingContext::WorkBuffer() {
  if (!workBuffer_) workBuffer_ = std::make_unique<uint8_t[]>(kWorkBufferSize);
  return workBuffer_.get();
}

CarvingContext& Carving() {
  static CarvingContext context;
  return context;
}

void ResetCarvingContext() {
  CarvingContext& c = Carving();
  c.sectorSize = kDefaultSectorSize;
  c.device = nullptr;
  c.startSector = c.currentSector = 0;
  c.processedBase = c.total = 0;
  c.secondsLeft = 0;
  c.filesFound = 0;
  c.scanProc = nullptr;
  c.recoverProc = nullptr;
  c.user = nullptr;
  c.weight = 0;
  c.callbackResult = 0;
  c.tsContinuation = true;
  c.mtsSeen = false;
  c.tsRanges.clear();
}

uint64_t ReadCarvingSectors(uint64_t firstSector, uint64_t count, uint8_t* buffer) {
  const CarvingContext& c = Carving();
  if (!c.device || !c.device->IsOpen() || c.sectorSize == 0 || c.sectorSize > kWorkBufferSize || count == 0) return 0;
  // The device counts its size in its own sectors; the context may read in another size.
  uint64_t deviceBytes = 0;
  if (__builtin_mul_overflow(c.device->totalSectors, uint64_t{c.device->sectorSize}, &deviceBytes)) {
    deviceBytes = UINT64_MAX;
  }
  uint64_t deviceSectors = deviceBytes / c.sectorSize;
  if (firstSector >= deviceSectors) return 0;
  count = std::min(count, deviceSectors - firstSector);
  // Bytes directly: the context may read in another sector size than the device's.
  size_t done = 0;
  const int fd = c.device->fd.Get();
  ReadAt(fd, firstSector * c.sectorSize, static_cast<size_t>(count * c.sectorSize), buffer, &done);
  uint64_t got = done / c.sectorSize;
  // On a failing card the rest is read sector by sector; what stays unreadable is zeros, so that
  // one bad sector does not hide a file that merely lies near it.
  if (got < count) {
    SectorRereader(fd, c.sectorSize).Read((firstSector + got) * c.sectorSize, count - got, buffer + got * c.sectorSize,
                                          nullptr);
    got = count;
  }
  return got;
}

}  // namespace tallow
