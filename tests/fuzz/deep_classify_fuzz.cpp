// Block classification of the deep scan on arbitrary bytes: the first byte picks the sector size,
// the rest is both the block and the device behind it (so a record straddling the block's end is
// read back through a real descriptor). Consumers only check the spans they are handed.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "signature/deep_recovery.h"
#include "support/memory_device.h"

namespace {

using namespace tallow;

void Check(std::span<const uint8_t> bytes, size_t expected) {
  if (bytes.size() != expected) std::abort();
}

struct Sink : IDeepFatPart, IDeepNtfsPart {
  uint32_t sectorSize = 512;
  uint32_t recordSize = 1024;
  IFileRecoveryParse& Engine() override { std::abort(); }
  int32_t CreateResultStore(const std::string*) override { return 0; }
  int32_t LoadBootLayout() override { return 0; }
  void AddDirectoryStart(std::span<const uint8_t> s, uint64_t) override { Check(s, sectorSize); }
  void AddDirectorySector(std::span<const uint8_t> s, uint64_t) override { Check(s, sectorSize); }
  int32_t FinishScan() override { return 0; }
  void AddFileRecord(std::span<const uint8_t> r, uint64_t) override { Check(r, recordSize); }
  int32_t ResolvePendingFolders() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const DeepSubEngines real = MakeDeepSubEngines();
  static const uint32_t kSizes[] = {512, 1024, 2048, 4096, 256};
  Sink sink;
  sink.sectorSize = kSizes[data[0] % 5];
  sink.recordSize = sink.sectorSize <= 512 ? 2 * sink.sectorSize : sink.sectorSize;
  std::span<const uint8_t> block(data + 1, size - 1);
  block = block.first(block.size() / sink.sectorSize * sink.sectorSize);

  test::MemoryDevice memory(block, sink.sectorSize);
  if (!memory.Valid()) return 0;
  const SectorDevice& device = memory.Device();

  BlockConsumers consumers;
  consumers.isDotPair = real.isDotPair;
  consumers.dirBlockLooksValid = real.dirBlockLooksValid;
  consumers.fat = &sink;
  consumers.ntfs = &sink;
  WalkProgress progress;
  std::vector<uint8_t> recordBuffer;
  BlockOutcome outcome = ClassifyBlock(block, sink.sectorSize, 0, consumers, device, progress, recordBuffer);
  if (outcome.classified != device.totalSectors || outcome.overrun != 0) std::abort();
  return 0;
}
