// The carving step over an in-memory device of arbitrary bytes: detection, naming and every length
// rule, reading ahead through the device. The first input byte picks the sector size, the stream
// flags and whether the progress callback cancels; every sector of the rest is offered in turn, as
// the deep scan offers them. Each sector is carved twice, in two contexts that follow the input side
// by side: once alone, every further sector read from the device, and once with the rest of the
// input held in memory as the walk holds its block; both must find the same.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "disk/sector_device.h"
#include "formats/carving_context.h"
#include "platform/error_codes.h"
#include "signature/carving.h"
#include "support/memory_device.h"

using namespace tallow;

namespace {

int32_t answer = 0;
int32_t Progress(void*, int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t, int32_t) { return answer; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr uint32_t kSizes[] = {512, 1024, 2048, 4096, 520, 188, 32, 0};
  uint8_t control = data[0];
  uint32_t sectorSize = kSizes[control & 7];
  std::span<const uint8_t> bytes(data + 1, size - 1);

  test::MemoryDevice memory(bytes);
  if (!memory.Valid()) return 0;
  SectorDevice& device = memory.Device();

  CarvingContext alone, withBlock;
  for (CarvingContext* c : {&alone, &withBlock}) {
    c->tsContinuation = (control & 0x08) != 0;
    c->mtsSeen = (control & 0x10) != 0;
    c->scanProc = Progress;
  }
  answer = (control & 0x20) ? kCancelled : (control & 0x40) ? 1 : 0;

  // The walk holds whole sectors of the device only, and only those the input gives (the device
  // pads its last sector with zeros, which lie outside bytes).
  const uint64_t deviceSize = device.totalSectors * 512;
  const size_t deviceBytes = std::min(static_cast<size_t>(deviceSize), bytes.size() / 512 * 512);
  size_t step = sectorSize ? sectorSize : 512;
  for (size_t offset = 0, sector = 0; offset < bytes.size(); offset += step, ++sector) {
    std::span<const uint8_t> s = bytes.subspan(offset, std::min(step, bytes.size() - offset));
    std::span<const uint8_t> held = offset + s.size() <= deviceBytes ? bytes.subspan(offset, deviceBytes - offset) : s;
    const WalkProgress progress{sector, 1000, -1, 0};
    CarvedFile file, fromBlock;
    int32_t rc = DetectAndMeasure(alone, sectorSize, &device, s, sector, progress, &file);
    int32_t rcBlock = DetectAndMeasure(withBlock, sectorSize, &device, held, sector, progress, &fromBlock);
    if (rc != rcBlock || file.name != fromBlock.name || file.typeId != fromBlock.typeId ||
        file.length != fromBlock.length || alone.tsRanges != withBlock.tsRanges ||
        alone.tsContinuation != withBlock.tsContinuation || alone.mtsSeen != withBlock.mtsSeen) {
      std::abort();
    }
    if (rc != kSuccess && rc != kErrorInvalidParameter && rc != kCancelled) std::abort();
    if (rc == kSuccess && (file.length == 0 || file.name.empty() || file.typeId == kTypeNone)) std::abort();
    // Everything a scanning rule reaches was read from the device (or is its header sector). The
    // device holds the input padded with zeros to whole 512-byte sectors, which a rule reading in
    // smaller sectors reaches too.
    const uint64_t reachable = offset < deviceSize ? deviceSize - offset : 0;
    if (rc == kSuccess && file.length > sectorSize && file.length > reachable &&
        file.typeId != kTypeBmp && file.typeId != kTypeWav && file.typeId != kTypeAvi &&
        file.typeId != kTypeWmv && file.typeId != kTypeSwf && file.typeId != kTypeIco && file.typeId != kTypeMid) {
      std::abort();
    }
  }
  return 0;
}
