// Runs a fuzz target over every file of its seed corpus (and a few generated inputs), so that the
// corpora are replayed in every build, not only under libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i], ec)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++runs;
    }
  }
  // Empty, tiny and random inputs, with a fixed seed so that a failure repeats.
  std::mt19937 rng(20261211);
  for (size_t size : {0, 1, 2, 7, 64, 511, 512, 513, 4096, 65536}) {
    std::vector<uint8_t> bytes(size);
    for (int round = 0; round < 4; ++round) {
      for (auto& b : bytes) b = static_cast<uint8_t>(round == 0 ? 0 : round == 1 ? 0xFF : rng());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++runs;
    }
  }
  std::printf("replayed %zu inputs\n", runs);
  return 0;
}
