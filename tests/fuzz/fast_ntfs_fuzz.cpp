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

#include "ntfs/fast_ntfs_recovery.h"
#include "support/memory_device.h"

namespace {

// Scan folders go to a private folder of this process, never the user's own, removed at exit.
void UsePrivateDataHome() {
  static const std::string* home = [] {
    auto* path = new std::string(std::filesystem::temp_directory_path() /
                                 ("fast_ntfs_fuzz." + std::to_string(getpid())));
    std::filesystem::create_directories(*path);
    setenv("XDG_DATA_HOME", path->c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*home, ec);
    });
    return path;
  }();
  (void)home;
}

void RemoveStore(const std::string& main) {
  if (main.empty()) return;
  std::error_code ec;
  for (const char* suffix : {"", "_Relation", "_DirInfo"}) std::filesystem::remove(main + suffix, ec);
}

void ParseFirstRecord(tallow::CFastNtfsRecovery& engine, const std::vector<uint8_t>& disk) {
  for (int pass : {1, 2}) {
    std::vector<uint8_t> record(disk.begin(), disk.begin() + std::min<size_t>(disk.size(), 4096));
    engine.ParseMftRecord(record, 64, pass);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UsePrivateDataHome();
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
      tallow::RecordVector top;
      engine.GetChildren(nullptr, 0, top);
      std::vector<uint8_t> buffer(65536);
      size_t read = 0;
      for (const tallow::ResultRecord& r : top) {
        std::string path;
        engine.GetFullPath(r, path);
        tallow::RecordVector children;
        if (r.isFolder) engine.GetChildren(&r, 1, children);
        if (!r.isFolder) children.push_back(r);
        for (tallow::ResultRecord& c : children) {
          if (c.isFolder || read++ >= 8) continue;
          c.SetName("fuzz.bin");  // always into the memory buffer
          uint32_t count = static_cast<uint32_t>(buffer.size());
          std::string preview;
          engine.ExtractPreview(&c, preview, buffer.data(), &count, nullptr, nullptr);
        }
      }
      if (engine.LoadAllocationMap() == 0) {
        uint64_t position = 0, count = 0;
        for (int i = 0; i < 64 && position < engine.SectorCount(); ++i) {
          if (engine.GetNextFreeRange(&position, &count) != 1 || count == 0) break;
          position += count;
        }
      }
    }
  }
  RemoveStore(main);
  return 0;
}
