#include "formats/carving_context.h"

#include <algorithm>
#include <cstring>

#include "platform/file_io.h"

namespace tallow {

uint8_t* CarvingContext::WorkBuffer() {
  if (!workBuffer_) workBuffer_ = std::make_unique<uint8_t[]>(kWorkBufferSize);
  return workBuffer_.get();
}

uint64_t ReadCarvingSectors(const CarvingContext& c, uint64_t firstSector, uint64_t count, uint8_t* buffer) {
  if (c.sectorSize == 0 || c.sectorSize > kWorkBufferSize || count == 0) return 0;
  // What the caller holds needs no read: the walk's block already has the sectors behind a candidate.
  uint64_t held = 0;
  const uint64_t heldSectors = c.held.size() / c.sectorSize;
  if (firstSector >= c.startSector && firstSector - c.startSector < heldSectors) {
    const uint64_t from = firstSector - c.startSector;
    held = std::min(count, heldSectors - from);
    std::memcpy(buffer, c.held.data() + from * c.sectorSize, static_cast<size_t>(held * c.sectorSize));
    if (held == count) return held;
    firstSector += held;
    count -= held;
    buffer += held * c.sectorSize;
  }
  if (!c.device || !c.device->IsOpen()) return held;
  // The device counts its size in its own sectors; the context may read in another size.
  uint64_t deviceBytes = 0;
  if (__builtin_mul_overflow(c.device->totalSectors, uint64_t{c.device->sectorSize}, &deviceBytes)) {
    deviceBytes = UINT64_MAX;
  }
  uint64_t deviceSectors = deviceBytes / c.sectorSize;
  if (firstSector >= deviceSectors) return held;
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
  return held + got;
}

}  // namespace tallow
