/*
 * Backs the shared fuzz helpers. ScratchFolder builds one Scratch on its first call, and its
 * constructor points XDG_DATA_HOME at the new folder, so that call must come before anything reads
 * the data folder. RemoveStore deletes a store's files and ignores errors. PreviewSomeFiles
 * browses an engine and checks each preview's claimed size against its buffer.
 */
#include "fuzz/fuzz_support.h"

#include <stdlib.h>

#include <filesystem>
#include <vector>

namespace tallow::fuzz {

namespace {

struct Scratch {
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tallowmere-fuzz-XXXXXX").string();
    // mkdtemp fills in the XXXXXX part of pattern's own buffer; if it fails, path stays empty, and
    // targets that see an empty ScratchFolder return at once.
    if (!::mkdtemp(pattern.data())) return;
    path = pattern;
    ::setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  ~Scratch() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

}  // namespace

const std::string& ScratchFolder() {
  // Built once per process on first use and destroyed at exit, which removes the folder.
  static const Scratch scratch;
  return scratch.path;
}

void RemoveStore(const std::string& main) {
  if (main.empty()) return;
  std::error_code ec;
  for (const char* suffix : {"", "_Relation", "_DirInfo"}) std::filesystem::remove(main + suffix, ec);
}

void PreviewSomeFiles(IFileRecoveryParse& engine, size_t limit, const std::function<void(const ResultRecord&)>& also) {
  RecordVector top;
  engine.GetChildren(nullptr, 0, top);
  std::vector<uint8_t> buffer(65536);
  size_t read = 0;
  for (const ResultRecord& r : top) {
    std::string path;
    engine.GetFullPath(r, path);
    RecordVector children;
    if (r.isFolder) engine.GetChildren(&r, 1, children);
    if (!r.isFolder) children.push_back(r);
    for (ResultRecord& c : children) {
      // read counts previewed files only; once limit is reached, later files are skipped but
      // top-level paths are still built.
      if (c.isFolder || read++ >= limit) continue;
      c.SetName("fuzz.bin");  // always into the memory buffer
      // count goes in as the buffer's capacity and comes back as the bytes the engine claims to
      // have written.
      uint32_t count = static_cast<uint32_t>(buffer.size());
      std::string preview;
      engine.ExtractPreview(&c, preview, buffer.data(), &count, nullptr, nullptr);
      if (count > buffer.size()) __builtin_trap();  // more than the buffer holds was claimed
      if (also) also(c);
    }
  }
}

}  // namespace tallow::fuzz
