// Result store throughput: appending records the way a scan does (one AddChild per record, a
// folder every 100 records), and FindByExtension over the finished main file from the page cache.
//   result_store_bench [records, default 1000000] [folder, default /tmp]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/result_store.h"

namespace {

// Adds user and system time for the whole process, so work by every thread of the store counts, at
// microsecond resolution.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Now() {
  // Steady-clock seconds; only differences between two readings are used.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* const kNames[] = {"IMG_%07u.JPG", "DSC%07u.NEF", "clip%07u.mp4", "report%07u.docx", "song%07u.mp3",
                              "data%07u.bin", "IMG_%07u.CR2", "notes%07u.txt"};

}  // namespace

int main(int argc, char** argv) {
  const uint32_t records = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
  std::string base = argc > 2 ? argv[2] : "/tmp";
  // The process id keeps simultaneous runs out of each other's folder, and remove_all deletes it
  // at the end.
  std::string folder = base + "/result-store-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);

  tallow::ResultStore store;
  if (store.OpenStoreIn(folder, "Bench") != 0) {
    std::fprintf(stderr, "cannot open a store in %s\n", folder.c_str());
    return 1;
  }
  char name[64];
  double cpu0 = CpuSeconds(), wall0 = Now();
  // Trace: record 0 is folder DIR0000000 with key 1000, added under key 2 at depth 0; records 1 to
  // 99 go under 1000 at depth 1; record 100 is a folder with key 1100, added under 1000 at depth
  // 1, and so on.
  uint32_t folderLow = 2, depth = 0;
  for (uint32_t i = 0; i < records; ++i) {
    tallow::ResultRecord& r = store.AppendRecord();
    // Because record 0 is a folder, every file has a folder above it.
    if (i % 100 == 0) {
      std::snprintf(name, sizeof(name), "DIR%07u", i);
      r.SetName(name);
      r.isFolder = 1;
      r.keyLow = 1000 + i;
      r.contentOk = 1;
      store.AddChild(folderLow, depth, r.recordNumber, r.keyLow, name);
      folderLow = r.keyLow;
      depth = 1;
    } else {
      std::snprintf(name, sizeof(name), kNames[i % 8], i);
      r.SetName(name);
      // Among files, every i divisible by 5 but not by 100 (5, 10, ...) has contentOk 0.
      r.contentOk = (i % 5) != 0;
      r.size = 1000 + i;
      r.keyLow = i;
      store.AddChild(folderLow, depth, r.recordNumber, r.keyLow, nullptr);
    }
  }
  // Flushing before the clocks are read makes the append figures include writing out.
  store.Flush();
  double appendCpu = CpuSeconds() - cpu0, appendWall = Now() - wall0;
  std::printf("append: %u records in %.3f s CPU (%.3f s wall): %.0f records/s of CPU, %.0f records/s wall\n",
              records, appendCpu, appendWall, records / appendCpu, records / appendWall);

  // Records times record size is the byte count that each search pass is taken to read, for the
  // MB/s figure.
  const uint64_t bytes = uint64_t{records} * tallow::kResultRecordSize;
  const char* lists[] = {"*.jpg|", "*.bmp|*.gif|*.jpg|*.jpeg|*.png|*.nef|*.cr2|*.dng|", "*.zip|"};
  for (const char* list : lists) {
    tallow::RecordVector warm;
    store.FindByExtension(list, warm);  // the first pass brings the file into the page cache
    const int passes = 5;
    size_t found = 0;
    double t0 = Now(), c0 = CpuSeconds();
    for (int p = 0; p < passes; ++p) {
      tallow::RecordVector out;
      store.FindByExtension(list, out);
      // Only the last pass's count is kept; every pass searches with the same list.
      found = out.size();
    }
    // Wall and CPU times are averaged over the five timed passes, excluding the warm-up pass.
    double wall = (Now() - t0) / passes, cpu = (CpuSeconds() - c0) / passes;
    std::printf("search %-50s %7zu found: %.3f s per pass (%.3f s CPU), %.0f MB/s\n", list, found, wall, cpu,
                static_cast<double>(bytes) / wall / 1e6);
  }
  store.CloseStore();
  std::filesystem::remove_all(folder);
  return 0;
}
