// Throughput of the fast NTFS scan: MFT records per second on a volume of about 100,000 records
// (mkntfs + ntfs-3g: 100,000 small files in 100 folders, every other file and ten folders deleted),
// against The Sleuth Kit's `fls -r -d` on the same image. Both run on a warm page cache.
//   fast_ntfs_bench [image]   (without an image one is built once in /tmp and kept)
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "ntfs/fast_ntfs_recovery.h"
#include "platform/file_io.h"

namespace {

constexpr const char* kBuild = R"SH(
set -e
img=$1; mnt=$(mktemp -d)
truncate -s 600M "$img.tmp"
mkntfs -F -Q -T -q -c 4096 -s 512 -p 0 -H 0 -S 0 "$img.tmp" 2>/dev/null
ntfs-3g "$img.tmp" "$mnt"
python3 - "$mnt" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(100):
    os.mkdir("%s/d%02d" % (root, d))
    for f in range(1000):
        with open("%s/d%02d/f%04d.txt" % (root, d, f), "wb") as out:
            out.write(b"x" * (100 + f))
PY
umount "$mnt"; ntfs-3g "$img.tmp" "$mnt"
python3 - "$mnt" <<'PY'
import os, shutil, sys
root = sys.argv[1]
for d in range(100):
    if d % 10 == 9:
        shutil.rmtree("%s/d%02d" % (root, d))
        continue
    for f in range(0, 1000, 2):
        os.remove("%s/d%02d/f%04d.txt" % (root, d, f))
PY
umount "$mnt"; rmdir "$mnt"
mv "$img.tmp" "$img"
)SH";

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string image = argc > 1 ? argv[1] : "/tmp/tallowmere_fast_ntfs_bench.img";
  if (!tallow::PathExists(image)) {
    std::fprintf(stderr, "building %s (100,000 files through ntfs-3g, a few minutes)...\n", image.c_str());
    std::string script = "/tmp/tallowmere_fast_ntfs_bench.sh";
    FILE* f = std::fopen(script.c_str(), "w");
    if (!f) return 1;
    std::fputs(kBuild, f);
    std::fclose(f);
    if (std::system(("bash " + script + " '" + image + "'").c_str()) != 0) {
      std::fprintf(stderr, "could not build the image (needs root, mkntfs, ntfs-3g and FUSE)\n");
      return 1;
    }
  }
  char home[] = "/tmp/fast_ntfs_bench.XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("XDG_DATA_HOME", home, 1);

  // Warm the page cache for both sides.
  std::string fls = "fls -r -d -p '" + image + "' > /dev/null";
  if (std::system(fls.c_str()) != 0) std::fprintf(stderr, "fls failed\n");

  constexpr int kRounds = 3;
  double best = 1e9;
  uint64_t records = 0, found = 0;
  for (int round = 0; round <= kRounds; ++round) {
    tallow::CFastNtfsRecovery engine;
    if (engine.OpenImage(image, 1001) != 0) return 1;
    auto start = std::chrono::steady_clock::now();
    if (engine.Scan(nullptr) != 0) return 1;
    double s = Seconds(start);
    if (round > 0 && s < best) best = s;  // round 0 only warms the cache
    const tallow::NtfsGeometry& g = engine.Geometry();
    records = 0;
    for (const tallow::NtfsRun& r : engine.MftRuns()) records += r.clusterCount * g.sectorsPerCluster / g.sectorsPerRecord;
    found = engine.GetRecordCount();
  }
  double flsBest = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(fls.c_str()) != 0) return 1;
    flsBest = std::min(flsBest, Seconds(start));
  }
  std::printf("MFT records: %llu, result records written: %llu\n", static_cast<unsigned long long>(records),
              static_cast<unsigned long long>(found));
  std::printf("fast scan: %.3f s, %.0f MFT records/s\n", best, records / best);
  std::printf("fls -r -d: %.3f s, %.0f MFT records/s\n", flsBest, records / flsBest);
  std::printf("fast scan time / fls time: %.2f (below 1: faster than fls)\n", best / flsBest);
  std::system(("rm -rf '" + std::string(home) + "'").c_str());
  return 0;
}
