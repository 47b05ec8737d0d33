// Deep NTFS engine throughput and memory. Builds an image holding the MFT of an old volume (its
// record 0 lost: placed by the contiguous guess), with folders three deep and files with
// non-resident data, then feeds every record to the engine as the combined walk does (64 KiB blocks
// read from the file) and prints records/s, the engine's table bytes and the peak RSS. A second run
// feeds forged records whose parents all differ, the worst case for the engine's tables.
//
//   deep_ntfs_bench [files, default 200000] [folders per level, default 10] [extension, default JPG]
//
// With JPG names every file's first sector is read for the content check (one small read per file);
// with an extension the format table does not check (bin) nothing is read for them.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../tests/unit/ntfs/ntfs_record_builder.h"
#include "ntfs/deep_ntfs_recovery.h"
#include "platform/byte_order.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"

namespace {

using tallow::CProfessionalNtfsRecovery;
using tallow::test::RecordBuilder;

double PeakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct Layout {
  uint64_t mftBase = 2048;  // sector of record 0
  uint32_t firstFolder = 16;
  uint32_t folders = 0;
  uint32_t firstFile = 0;
  uint32_t files = 0;
  uint64_t Sector(uint32_t n) const { return mftBase + 2 * uint64_t{n}; }
};

// Writes the image: folders 10 x 10 x 10 (by default) below the root, files spread over the leaves.
std::string BuildImage(const std::string& path, uint32_t files, uint32_t perLevel, const std::string& ext,
                       Layout* out) {
  Layout l;
  l.folders = perLevel + perLevel * perLevel + perLevel * perLevel * perLevel;
  l.firstFile = l.firstFolder + l.folders;
  l.files = files;
  const uint64_t mftEnd = l.Sector(l.firstFile + files);
  const uint64_t dataStart = (mftEnd + 4096) / 8;  // first data cluster (4 KiB clusters)
  const uint64_t imageSectors = dataStart * 8 + uint64_t{files} * 8 + 8;
  tallow::UniqueFd fd = tallow::OpenForWriting(path, tallow::CreateMode::kCreateAlways);
  if (ftruncate(fd.Get(), static_cast<off_t>(imageSectors * 512)) != 0) return "ftruncate";
  auto put = [&](uint64_t sector, const std::vector<uint8_t>& bytes) {
    tallow::WriteAt(fd.Get(), sector * 512, bytes.data(), bytes.size());
  };
  std::vector<uint32_t> leaves;
  uint32_t n = l.firstFolder;
  for (uint32_t a = 0; a < perLevel; ++a) {
    uint32_t top = n++;
    RecordBuilder ra(1024, top, 0x0002);
    ra.FileName(5, Utf16("Folder " + std::to_string(a)), 1);
    put(l.Sector(top), ra.Finish());
    for (uint32_t b = 0; b < perLevel; ++b) {
      uint32_t mid = n++;
      RecordBuilder rb(1024, mid, 0x0002);
      rb.FileName(top, Utf16("Sub " + std::to_string(b)), 1);
      put(l.Sector(mid), rb.Finish());
      for (uint32_t c = 0; c < perLevel; ++c) {
        uint32_t leaf = n++;
        RecordBuilder rc(1024, leaf, 0x0002);
        rc.FileName(mid, Utf16("Day " + std::to_string(c)), 1);
        put(l.Sector(leaf), rc.Finish());
        leaves.push_back(leaf);
      }
    }
  }
  std::mt19937 rng(7);
  std::vector<uint8_t> jpegStart(512, 0);
  jpegStart[0] = 0xFF, jpegStart[1] = 0xD8, jpegStart[2] = 0xFF, jpegStart[3] = 0xE0;
  for (uint32_t i = 0; i < files; ++i) {
    uint32_t number = l.firstFile + i;
    RecordBuilder rf(1024, number, 0x0000);
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%06u.%s", i, ext.c_str());
    rf.FileName(leaves[rng() % leaves.size()], Utf16(name), 1);
    uint64_t lcn = dataStart + i;
    std::vector<uint8_t> runs = {0x31, 0x01, static_cast<uint8_t>(lcn), static_cast<uint8_t>(lcn >> 8),
                                 static_cast<uint8_t>(lcn >> 16), 0x00};
    rf.NonResident(0x80, runs, 4000);
    put(l.Sector(number), rf.Finish());
    put(lcn * 8, jpegStart);
  }
  *out = l;
  return "";
}

struct Figures {
  uint64_t records = 0;
  double seconds = 0;       // the whole feed, reading the image included
  double engineSeconds = 0; // inside the engine's calls
};

// Feeds every file record of the image as the walk does: 64 KiB blocks, records in place.
Figures FeedImage(CProfessionalNtfsRecovery& engine, const std::string& path) {
  tallow::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<uint8_t> block(65536 + 8192);
  Figures f;
  auto start = std::chrono::steady_clock::now();
  for (uint64_t offset = 0;; offset += 65536) {
    ssize_t got = pread(fd.Get(), block.data(), block.size(), static_cast<off_t>(offset));
    if (got <= 0) break;
    size_t inBlock = std::min<size_t>(static_cast<size_t>(got), 65536);
    for (size_t at = 0; at + 512 <= inBlock; at += 512) {
      std::span<const uint8_t> s(block.data() + at, static_cast<size_t>(got) - at);
      if (tallow::LoadLE32(s, 0) != 0x454C4946 || tallow::LoadLE32(s, 0x1C) != 1024 ||
          tallow::LoadLE16(s, 0x30) != tallow::LoadLE16(s, 510) || (tallow::LoadLE16(s, 0x16) & 2))
        continue;
      auto before = std::chrono::steady_clock::now();
      engine.AddFileRecord(s, (offset + at) / 512);
      f.engineSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
      ++f.records;
    }
  }
  auto before = std::chrono::steady_clock::now();
  engine.ResolvePendingFolders();
  auto end = std::chrono::steady_clock::now();
  f.engineSeconds += std::chrono::duration<double>(end - before).count();
  f.seconds = std::chrono::duration<double>(end - start).count();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t files = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 200000;
  const uint32_t perLevel = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 10;
  const std::string ext = argc > 3 ? argv[3] : "JPG";
  const std::string dir = std::filesystem::temp_directory_path() / ("deep_ntfs_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  const std::string image = dir + "/old_mft.img";

  Layout layout;
  if (std::string err = BuildImage(image, files, perLevel, ext.substr(0, 8), &layout); !err.empty()) {
    std::fprintf(stderr, "cannot build the image: %s\n", err.c_str());
    return 1;
  }
  std::printf("image: %.1f MiB, %u files (*.%s) in %u folders, MFT of 1 KiB records from sector %llu\n",
              static_cast<double>(std::filesystem::file_size(image)) / 1048576.0, files, ext.c_str(), layout.folders,
              static_cast<unsigned long long>(layout.mftBase));
  {
    CProfessionalNtfsRecovery engine;
    engine.OpenImage(image, 1001);
    engine.CreateResultStore(nullptr);
    Figures f = FeedImage(engine, image);
    std::printf("old volume: %llu records, %.2f s in the engine = %.0f records/s (%.1f MB/s of records); "
                "whole feed with the image reads %.2f s; %llu results; tables %.2f MiB; peak RSS %.1f MiB\n",
                static_cast<unsigned long long>(f.records), f.engineSeconds, f.records / f.engineSeconds,
                f.records * 1024.0 / f.engineSeconds / 1e6, f.seconds,
                static_cast<unsigned long long>(engine.GetRecordCount()),
                engine.TableBytes() / 1048576.0, PeakRssMiB());
  }

  // Forged records: every one names another parent that does not exist on the device. The
  // engine's tables stop at their bounds; the result store still lists every record.
  {
    CProfessionalNtfsRecovery engine;
    engine.OpenImage(image, 1001);
    engine.CreateResultStore("Pro_Ntfs_forged");
    const uint32_t forged = std::max<uint32_t>(files, 1000000);
    auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < forged; ++i) {
      RecordBuilder r(1024, 100 + i, 0x0000);
      r.FileName(0x10000000 + i, u"x.bin", 1);
      r.ResidentData({1, 2, 3});
      std::vector<uint8_t> bytes = r.Finish();
      engine.AddFileRecord(bytes, 1ull << 40);
    }
    double build = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("forged: %u records with distinct missing parents in %.2f s (record building included); "
                "pending folders %zu (bound %zu); tables %.2f MiB; peak RSS %.1f MiB\n",
                forged, build, engine.PendingFolderCount(), tallow::kDeepNtfsMaxPendingFolders,
                engine.TableBytes() / 1048576.0, PeakRssMiB());
  }
  std::filesystem::remove_all(dir);
  return 0;
}
