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
      tallow::RecordVector top;
      engine.GetChildren(nullptr, 0, top);
      std::vector<uint8_t> buffer(65536);
      for (size_t i = 0; i < top.size() && i < 8; ++i) {
        std::string folder;
        engine.GetFullPath(top[i], folder);
        if (top[i].isFolder) {
          tallow::RecordVector inner;
          engine.GetChildren(&top[i], 1, inner);
          continue;
        }
        tallow::ResultRecord record = top[i];
        record.SetName("x.bin");  // into the memory buffer, not a preview file
        std::string preview;
        uint32_t count = static_cast<uint32_t>(buffer.size());
        engine.ExtractPreview(&record, preview, buffer.data(), &count, nullptr, nullptr);
        if (count > buffer.size()) __builtin_trap();
      }
    }
  }
  return 0;
}
