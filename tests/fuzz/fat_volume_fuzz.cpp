// A whole FAT volume from arbitrary bytes: opening (boot sector and geometry), the allocation map and
// its free ranges, the fast scan's directory walk, browsing, and reading a found file's clusters.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fat/fast_fat_recovery.h"
#include "fuzz/fuzz_support.h"
#include "support/memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (tallow::fuzz::ScratchFolder().empty()) return 0;
  // The boot area is read whole; shorter inputs are padded with zeros.
  tallow::test::MemoryDevice device(std::span<const uint8_t>(data, size), 512, 4096);
  if (!device.Valid()) return 0;
  const std::string path = device.Path();
  {
    tallow::CFastFatRecovery engine;
    if (engine.OpenImage(path, 1001) == 0) {
      if (engine.LoadAllocationMap() == 0) {
        uint64_t position = 0;
        for (int i = 0; i < 64; ++i) {
          uint64_t p = position, count = 0;
          if (engine.GetNextFreeRange(&p, &count) != 1) break;
          if (p < position || p > engine.VolumeSectors() || count > engine.VolumeSectors() - p) __builtin_trap();
          if (count == 0) break;
          position = p + count;
        }
      }
      engine.Scan(nullptr);
      tallow::fuzz::PreviewSomeFiles(engine, 8);
    }
  }
  return 0;
}
