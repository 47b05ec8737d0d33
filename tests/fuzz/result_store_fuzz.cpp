// A result store opened over hostile files: the input is split into the main file, the relation
// text and the folder-name file (two little-endian 16-bit lengths first), written to a scratch
// folder, and browsed, counted, searched and followed up to its top level. Nothing may loop or
// read out of bounds, whatever the files claim.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/result_store.h"
#include "fuzz/fuzz_support.h"
#include "platform/file_io.h"

namespace {

void Write(const std::string& path, const uint8_t* data, size_t size) {
  tallow::UniqueFd fd = tallow::OpenForWriting(path, tallow::CreateMode::kCreateAlways);
  if (fd) tallow::WriteWhole(fd.Get(), data, size, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || tallow::fuzz::ScratchFolder().empty()) return 0;
  size_t relationSize = data[0] | data[1] << 8, dirInfoSize = data[2] | data[3] << 8;
  data += 4;
  size -= 4;
  relationSize = std::min(relationSize, size);
  dirInfoSize = std::min(dirInfoSize, size - relationSize);
  const std::string main = tallow::fuzz::ScratchFolder() + "/S";
  Write(main + "_Relation", data, relationSize);
  Write(main + "_DirInfo", data + relationSize, dirInfoSize);
  Write(main, data + relationSize + dirInfoSize, size - relationSize - dirInfoSize);

  tallow::ResultStore store;
  if (store.OpenStoreIn(tallow::fuzz::ScratchFolder(), "S") != 0) return 0;
  uint32_t count = 0;
  store.CountFiles(0, &count);
  for (const auto& [key, list] : store.Relation()) {
    tallow::RecordVector children;
    store.ListChildren(key, children);
    for (const auto& child : children) {
      std::string path;
      store.GetFolderPath(child, path);
    }
    store.CountFiles(key, &count);
  }
  tallow::RecordVector found;
  store.FindByExtension("*.jpg|*.doc|*.|", found);
  tallow::ResultRecord folder;
  store.FindFolderRecord(5, &folder);
  return 0;
}
