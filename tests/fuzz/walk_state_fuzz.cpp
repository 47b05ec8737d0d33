// The state a stopped deep scan saves beside its results, read back as untrusted bytes. The first
// byte chooses the reader: 0 the whole state file (its checksum included), 1 the deep FAT engine's
// part, 2 the deep NTFS engine's part (so that mutations reach the engines' readers past the file's
// checksum). A state that is taken is then used as a continued scan would use it: the engines finish
// the scan from it over a small device of zeros. Nothing may loop, crash or read outside.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fat/deep_fat_recovery.h"
#include "ntfs/deep_ntfs_recovery.h"
#include "platform/file_io.h"
#include "signature/walk_state.h"

namespace {

struct Scratch {
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "walk-state-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path = pattern;
    if (path.empty()) return;
    ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    image = path + "/device.img";
    tallow::UniqueFd fd = tallow::OpenForWriting(image, tallow::CreateMode::kCreateAlways);
    std::vector<uint8_t> zeros(1 << 20);
    if (!fd || tallow::WriteWhole(fd.Get(), zeros.data(), zeros.size(), nullptr) != 0) image.clear();
  }
  ~Scratch() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
  std::string image;
};

const Scratch& GetScratch() {
  static const Scratch scratch;
  return scratch;
}

void FinishFat(std::span<const uint8_t> bytes) {
  tallow::CProfessionalFatRecovery engine;
  if (engine.OpenImage(GetScratch().image, 1001) != 0) return;
  if (engine.Store().OpenStoreIn(GetScratch().path + "/store", "Pro_Fat_fuzz") != 0) return;
  engine.LoadBootLayout();
  if (!engine.LoadWalkState(bytes)) return;
  std::vector<uint8_t> again;
  engine.SaveWalkState(again);
  engine.FinishScan();
  engine.Store().TruncateTo(0);
}

void FinishNtfs(std::span<const uint8_t> bytes) {
  tallow::CProfessionalNtfsRecovery engine;
  if (engine.OpenImage(GetScratch().image, 1001) != 0) return;
  if (engine.Store().OpenStoreIn(GetScratch().path + "/store", "Pro_Ntfs_fuzz") != 0) return;
  if (!engine.LoadWalkState(bytes)) return;
  std::vector<uint8_t> again;
  engine.SaveWalkState(again);
  engine.ResolvePendingFolders();
  engine.Store().TruncateTo(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || GetScratch().image.empty()) return 0;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      tallow::WalkState state;
      if (!tallow::DecodeWalkState(bytes, &state)) return 0;
      FinishFat(state.fatState);
      FinishNtfs(state.ntfsState);
      break;
    }
    case 1: FinishFat(bytes); break;
    default: FinishNtfs(bytes); break;
  }
  return 0;
}
