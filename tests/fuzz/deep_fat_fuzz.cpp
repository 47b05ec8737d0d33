// The deep FAT engine fed with arbitrary sectors. The input is a small device: its first two bytes
// choose how the sectors are handed over (the walk's own tests, or straight to either entry point,
// so that sectors the tests would reject reach the parser too) and the device's first sector number;
// the rest is the device's sectors, which the engine can also read back. After the scan the found
// tree is browsed and every file is read back into memory. Nothing may loop, crash or read outside.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fat/deep_fat_recovery.h"
#include "fuzz/fuzz_support.h"
#include "platform/file_io.h"

namespace {

constexpr size_t kSector = 512;

void Browse(tallow::CProfessionalFatRecovery& engine, const tallow::ResultRecord* folder, uint32_t depth, int budget) {
  tallow::RecordVector children;
  if (engine.GetChildren(folder, depth, children) != 0) return;
  for (const tallow::ResultRecord& child : children) {
    if (--budget < 0) return;
    std::string path;
    engine.GetFullPath(child, path);
    if (child.isFolder) {
      if (depth < 8) Browse(engine, &child, depth + 1, budget);
      continue;
    }
    uint8_t buffer[4096];
    uint32_t count = sizeof buffer;
    std::string preview;
    engine.ExtractPreview(&child, preview, buffer, &count, nullptr, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || tallow::fuzz::ScratchFolder().empty()) return 0;
  const uint8_t mode = data[0];
  const uint64_t firstNumber = uint64_t{data[1]} * 8;  // where the device's sectors seem to lie
  data += 2;
  size -= 2;
  size = std::min(size, kSector * 128);

  const std::string image = tallow::fuzz::ScratchFolder() + "/device.img";
  {
    tallow::UniqueFd fd = tallow::OpenForWriting(image, tallow::CreateMode::kCreateAlways);
    if (!fd) return 0;
    tallow::WriteWhole(fd.Get(), data, size, nullptr);
  }
  const std::string store = tallow::fuzz::ScratchFolder() + "/store";
  std::error_code ec;
  std::filesystem::remove_all(store, ec);

  tallow::DeepFatLimits limits;  // small ceilings, so that inputs reach them
  limits.maxOrphans = 16;
  limits.maxFragments = 4;
  limits.maxPendingBytes = 4096;
  limits.maxFolderBytes = 4096;
  limits.maxLocations = 16;
  limits.maxFoundDirectories = 16;
  limits.maxProbeCache = 16;
  limits.maxLayouts = 4;
  tallow::CProfessionalFatRecovery engine(mode & 0x80 ? limits : tallow::DeepFatLimits{});
  if (engine.OpenImage(image, 1001) != 0) return 0;
  if (engine.Store().OpenStoreIn(store, "Pro_Fat_fuzz") != 0) return 0;
  engine.LoadBootLayout();

  for (size_t at = 0, i = 0; at + kSector <= size; at += kSector, ++i) {
    std::span<const uint8_t> sector(data + at, kSector);
    uint64_t number = firstNumber + i;
    switch ((mode >> (2 * (i % 3))) & 3) {
      case 0: engine.OfferSector(sector, number); break;
      case 1: engine.AddDirectoryStart(sector, number); break;
      case 2: engine.AddDirectorySector(sector, number); break;
      default: engine.OfferSector(sector.first(64 + (i * 37) % 448), number); break;  // a short span
    }
  }
  engine.FinishScan();
  Browse(engine, nullptr, 0, 64);
  tallow::RecordVector found;
  engine.Search("*.jpg|*.txt|*.|", found);
  return 0;
}
