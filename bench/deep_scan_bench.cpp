// Deep-scan throughput: runs the combined deep scan (as the factory makes it for a deep request)
// over an image file and prints the rate, the peak RSS and the findings per engine. Scan folders go
// to a temporary data folder unless XDG_DATA_HOME is set.
//
//   deep_scan_bench IMAGE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "signature/deep_recovery.h"
#include "signature/engine_factory.h"

namespace {

int32_t Quiet(void*, int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t, int32_t) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
    return 2;
  }
  std::string home;
  if (!std::getenv("XDG_DATA_HOME")) {
    char pattern[] = "/tmp/deep_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    home = pattern;
    setenv("XDG_DATA_HOME", home.c_str(), 1);
  }
  auto engine = tallow::CreateImageEngine(argv[1], 1001, true);
  auto* deep = dynamic_cast<tallow::CProfessionalRecovery*>(engine.get());
  if (!deep) {
    std::fprintf(stderr, "no deep engine for %s\n", argv[1]);
    return 1;
  }
  deep->DeclineResume();
  deep->SetCallbacks(Quiet, nullptr, nullptr, 90);
  const auto start = std::chrono::steady_clock::now();
  int32_t result = deep->Scan(nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double bytes = static_cast<double>(std::filesystem::file_size(argv[1]));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("result %d\n", result);
  std::printf("seconds %.3f\n", seconds);
  std::printf("mb_per_s %.1f\n", bytes / 1e6 / seconds);
  std::printf("peak_rss_mib %.1f\n", usage.ru_maxrss / 1024.0);
  std::printf("sectors %llu of %llu\n", static_cast<unsigned long long>(deep->SectorsProcessed()),
              static_cast<unsigned long long>(deep->SectorsTotal()));
  std::printf("found fast %llu deep_ntfs %llu deep_fat %llu carved %llu\n",
              static_cast<unsigned long long>(deep->FastCount()), static_cast<unsigned long long>(deep->DeepNtfsCount()),
              static_cast<unsigned long long>(deep->DeepFatCount()), static_cast<unsigned long long>(deep->CarvedCount()));
  engine.reset();
  if (!home.empty()) std::filesystem::remove_all(home);
  return result == 0 ? 0 : 1;
}
