/*
 * Keeps one process-wide carving context, resets its fields between scans, and reads sectors for
 * the carving step from the context's device in the context's sector size, which may differ from
 * the device's own; reads are clipped to the device's end and report whole sectors read, with 0 on
 * any failure.
 */
#include "signature/carving_context.h"

#include <algorithm>

#include "platform/file_io.h"

namespace tallow {

uint8_t* CarvingContext::WorkBuffer() {
  // Allocated on first call and kept for the context's lifetime.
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
  // A sector size above kWorkBufferSize is refused along with a missing device and zero sizes.
  if (!c.device || !c.device->IsOpen() || c.sectorSize == 0 || c.sectorSize > kWorkBufferSize || count == 0) return 0;
  // The device counts its size in its own sectors; the context may read in another size.
  uint64_t deviceBytes = 0;
  // Saturating on overflow keeps the end check meaningful.
  if (__builtin_mul_overflow(c.device->totalSectors, uint64_t{c.device->sectorSize}, &deviceBytes)) {
    deviceBytes = UINT64_MAX;
  }
  // Example: 1000 device sectors of 4096 bytes, read in 512-byte sectors, give 8000.
  uint64_t deviceSectors = deviceBytes / c.sectorSize;
  if (firstSector >= deviceSectors) return 0;
  count = std::min(count, deviceSectors - firstSector);
  uint64_t got = 0;
  if (c.sectorSize == c.device->sectorSize) {
    if (ReadSectors(*c.device, count, buffer, firstSector, c.sectorSize, &got) != 0) return 0;
  } else {
    // ReadSectors measures the range in the device's own sectors; read the bytes directly.
    size_t done = 0;
    if (ReadAt(c.device->fd.Get(), firstSector * c.sectorSize, static_cast<size_t>(count * c.sectorSize), buffer,
               &done) != 0) {
      return 0;
    }
    // A partial read counts only whole sectors: 1300 bytes at 512 gives 2.
    got = done / c.sectorSize;
  }
  return got;
}

}  // namespace tallow
