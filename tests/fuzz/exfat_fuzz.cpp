// exFAT readers from arbitrary bytes: the boot sector and its geometry, entry sets at every slot,
// the directory-sector test, time stamps and the allocation bitmap's free ranges; then the bytes as a
// whole volume through the fast engine (open, bitmap, walk, browse, preview) and the deep engine
// (every sector offered, folders rebuilt, its saved state read back).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "exfat/deep_exfat_recovery.h"
#include "exfat/exfat_structures.h"
#include "fuzz/fuzz_support.h"
#include "platform/byte_order.h"
#include "support/memory_device.h"

namespace {

void Parsers(std::span<const uint8_t> bytes) {
  using namespace tallow;
  ExfatGeometry g;
  if (ParseExfatGeometry(bytes.first(std::min<size_t>(bytes.size(), 512)), 0, &g)) {
    uint32_t c = 0;
    if (g.ClusterOfSector(g.heapOffset + 7, &c) && !g.IsCluster(c)) __builtin_trap();
  }
  for (size_t offset = 0; offset < bytes.size(); offset += kExfatEntrySize) {
    ExfatEntrySet set;
    const size_t n = ParseExfatEntrySet(bytes, offset, &set);
    if (n != 0 && (n < 3 || offset + n * kExfatEntrySize > bytes.size() || set.name.empty())) __builtin_trap();
  }
  for (size_t offset = 0; offset < bytes.size(); offset += 512)
    LooksLikeExfatDirectorySector(bytes.subspan(offset), std::min<size_t>(512, bytes.size() - offset));
  for (size_t offset = 0; offset + 6 <= bytes.size() && offset < 256; offset += 6) {
    uint64_t ft = 0;
    ExfatTimeToFileTime(LoadLE32(bytes, offset), bytes[offset + 4], bytes[offset + 5], &ft);
  }
  if (bytes.size() >= 8) {
    ExfatGeometry m;
    m.heapOffset = LoadLE16(bytes, 0) % 4096;
    m.sectorsPerCluster = 1u << (bytes[2] % 8);
    m.clusterCount = static_cast<uint32_t>((bytes.size() - 8) * 8 + bytes[3] % 16);
    ExfatBitmap map;
    map.Assign(bytes.subspan(8), m);
    const uint64_t volumeSectors = m.heapOffset + uint64_t{m.clusterCount} * m.sectorsPerCluster + bytes[4];
    uint64_t position = 0;
    for (int i = 0; i < 256; ++i) {
      uint64_t p = position, count = 0;
      map.NextFreeRange(volumeSectors, &p, &count);
      if (p < position || p > volumeSectors || count > volumeSectors - p) __builtin_trap();
      if (count == 0) break;
      position = p + count;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (tallow::fuzz::ScratchFolder().empty()) return 0;
  std::span<const uint8_t> bytes(data, size);
  Parsers(bytes);

  // The boot area is read whole; shorter inputs are padded with zeros.
  tallow::test::MemoryDevice device(bytes, 512, 4096);
  if (!device.Valid()) return 0;
  const std::string path = device.Path();
  {
    tallow::CFastExfatRecovery engine;
    if (engine.OpenImage(path, 1001) == 0) {
      if (engine.LoadAllocationMap() == 0) {
        uint64_t position = 0;
        for (int i = 0; i < 64; ++i) {
          uint64_t p = position, count = 0;
          if (engine.GetNextFreeRange(&p, &count) != 1 || p < position) __builtin_trap();
          if (count == 0) break;
          position = p + count;
        }
      }
      engine.Scan(nullptr);
      tallow::fuzz::PreviewSomeFiles(engine, 8);
    }
    tallow::CProfessionalExfatRecovery deep;
    if (deep.OpenImage(path, 1002) == 0 && deep.CreateResultStore(nullptr) == 0) {
      for (size_t offset = 0; offset + 512 <= size; offset += 512) {
        if (tallow::LooksLikeExfatDirectorySector(bytes.subspan(offset), 512))
          deep.AddDirectorySector(bytes.subspan(offset), 512, offset / 512);
      }
      std::vector<uint8_t> state;
      deep.SaveWalkState(state);
      if (!deep.LoadWalkState(state)) __builtin_trap();
      deep.FinishScan();
      tallow::RecordVector top;
      deep.GetChildren(nullptr, 0, top);
    }
    deep.LoadWalkState(bytes);
  }
  return 0;
}
