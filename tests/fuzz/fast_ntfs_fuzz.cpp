// The fast NTFS engine on arbitrary bytes: the input is taken as a small volume (boot sector, MFT
// runs, records, parents, bitmap, whatever the bytes name), scanned in both passes, browsed, read
// back and asked for free ranges; its first record is also handed to ParseMftRecord directly in
// both passes, with and without a device behind it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ntfs/fast_ntfs_recovery.h"
#include "support/memory_device.h"

namespace {

void ParseFirstRecord(tallow::CFastNtfsRecovery& engine, const std::vector<uint8_t>& disk) {
  for (int pass : {1, 2}) {
    std::vector<uint8_t> record(disk.begin(), disk.begin() + std::min<size_t>(disk.size(), 4096));
    engine.ParseMftRecord(record, 64, pass);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (tallow::fuzz::ScratchFolder().empty()) return 0;
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> disk(data, data + size);
  disk.resize(std::max<size_t>(4096, (size + 511) / 512 * 512), 0);
  {
    tallow::CFastNtfsRecovery unopened;  // no device: every read fails
    ParseFirstRecord(unopened, disk);
  }
  tallow::test::MemoryDevice device(disk);
  if (!device.Valid()) return 0;
  std::string main;
  {
    tallow::CFastNtfsRecovery engine;
    if (engine.OpenImage(device.Path(), 1001) == 0 && engine.Scan(nullptr) == 0) {
      main = engine.Store().MainPath();
      ParseFirstRecord(engine, disk);
      tallow::fuzz::PreviewSomeFiles(engine, 8);
      if (engine.LoadAllocationMap() == 0) {
        uint64_t position = 0, count = 0;
        for (int i = 0; i < 64 && position < engine.SectorCount(); ++i) {
          if (engine.GetNextFreeRange(&position, &count) != 1 || count == 0) break;
          position += count;
        }
      }
    }
  }
  tallow::fuzz::RemoveStore(main);
  return 0;
}
