// Disk image copy throughput: copies a source (default: a generated 512 MiB image file of random
// bytes; or a device or file named on the command line) into an image file and prints MB/s.
//   image_copy_bench [SOURCE] [TARGET_FOLDER]
// Runs twice: the first copy may read from the disk, the second from the page cache.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "disk/disk_image.h"
#include "platform/file_io.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::string folder = argc > 2 ? argv[2] : fs::temp_directory_path().string();
  std::string source = argc > 1 ? argv[1] : folder + "/image_copy_bench_source.img";
  bool made = false;
  if (argc <= 1) {
    constexpr size_t kSize = 512u << 20;
    std::vector<uint8_t> chunk(1 << 20);
    std::mt19937 random(7);
    for (auto& b : chunk) b = static_cast<uint8_t>(random());
    tallow::UniqueFd fd = tallow::OpenForWriting(source, tallow::CreateMode::kCreateAlways);
    for (size_t done = 0; done < kSize; done += chunk.size()) {
      chunk[0] = static_cast<uint8_t>(done >> 20);
      size_t written = 0;
      tallow::WriteWhole(fd.Get(), chunk.data(), chunk.size(), &written);
    }
    made = true;
  }
  std::string target = folder + "/image_copy_bench_target.img";
  for (int run = 1; run <= 2; ++run) {
    tallow::ImageCopyJob job;
    auto t0 = std::chrono::steady_clock::now();
    int32_t rc = tallow::CopySourceToImage(job, source, 0, 0, target, nullptr);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double megabytes = static_cast<double>(job.sectorCount) * job.sectorSize / 1e6;
    std::printf("run %d: result %d, %.0f MB in %.2f s: %.0f MB/s\n", run, rc, megabytes, seconds, megabytes / seconds);
  }
  fs::remove(target);
  if (made) fs::remove(source);
  return 0;
}
