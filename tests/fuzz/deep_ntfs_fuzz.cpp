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

#include "ntfs/deep_ntfs_recovery.h"
#include "support/walk_parts.h"

namespace {

// Scan folders go to a private folder of this process, never the user's own, removed at exit. The
// path is never destroyed, so that the exit handler can still use it.
const std::string& DataHome() {
  static const std::string* home = [] {
    auto* path = new std::string(std::filesystem::temp_directory_path() /
                                 ("deep_ntfs_fuzz." + std::to_string(getpid())));
    std::filesystem::create_directories(*path);
    setenv("XDG_DATA_HOME", path->c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*home, ec);
    });
    return path;
  }();
  return *home;
}

void RemoveStore(const std::string& main) {
  if (main.empty()) return;
  std::error_code ec;
  for (const char* suffix : {"", "_Relation", "_DirInfo"}) std::filesystem::remove(main + suffix, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DataHome();
  if (size > (1u << 20)) return 0;
  int fd = memfd_create("deep_ntfs_fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  // The disk is padded to whole sectors; at least one, so that it can be opened.
  std::vector<uint8_t> disk(data, data + size);
  disk.resize(std::max<size_t>(512, (size + 511) / 512 * 512), 0);
  if (write(fd, disk.data(), disk.size()) != static_cast<ssize_t>(disk.size())) {
    close(fd);
    return 0;
  }
  std::string main;
  {
    tallow::CProfessionalNtfsRecovery engine;
    if (engine.OpenImage("/proc/self/fd/" + std::to_string(fd), 1001) == 0 &&
        engine.CreateResultStore("Pro_Ntfs_fuzz") == 0) {
      main = engine.Store().MainPath();
      tallow::SectorDevice device;
      if (tallow::OpenImageDevice(device, "/proc/self/fd/" + std::to_string(fd)) == 0) {
        tallow::test::NtfsEnginePart part(engine);
        tallow::BlockConsumers consumers;
        consumers.ntfs = &part;
        tallow::WalkProgress progress;
        tallow::test::WalkImage(disk, 512, consumers, device, progress);
      }
      engine.ResolvePendingFolders();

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
          uint64_t first = 0;
          engine.FirstDataSector(c, &first);
        }
      }
    }
  }
  RemoveStore(main);
  close(fd);
  return 0;
}
