// The deep NTFS engine's entry point fed with arbitrary sectors: the input is a small disk, walked by
// the combined walk's own classification, which hands the engine every sector that passes its
// file-record test; then the pending folders are resolved, and the listed files are browsed and read
// back.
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
#include "ntfs/deep_ntfs_recovery.h"
#include "support/memory_device.h"
#include "support/walk_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (tallow::fuzz::ScratchFolder().empty()) return 0;
  if (size > (1u << 20)) return 0;
  // The disk is padded to whole sectors; at least one, so that it can be opened.
  std::vector<uint8_t> disk(data, data + size);
  disk.resize(std::max<size_t>(512, (size + 511) / 512 * 512), 0);
  tallow::test::MemoryDevice device(disk);
  if (!device.Valid()) return 0;
  std::string main;
  {
    tallow::CProfessionalNtfsRecovery engine;
    if (engine.OpenImage(device.Path(), 1001) == 0 &&
        engine.CreateResultStore("Pro_Ntfs_fuzz") == 0) {
      main = engine.Store().MainPath();
      tallow::SectorDevice walked;
      if (tallow::OpenImageDevice(walked, device.Path()) == 0) {
        tallow::test::NtfsEnginePart part(engine);
        tallow::BlockConsumers consumers;
        consumers.ntfs = &part;
        tallow::WalkProgress progress;
        tallow::test::WalkImage(disk, 512, consumers, walked, progress);
      }
      engine.ResolvePendingFolders();

      tallow::fuzz::PreviewSomeFiles(engine, 8, [&](const tallow::ResultRecord& c) {
        uint64_t first = 0;
        engine.FirstDataSector(c, &first);
      });
    }
  }
  tallow::fuzz::RemoveStore(main);
  return 0;
}
