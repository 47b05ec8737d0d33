// The fast FAT scan of a FAT32 image with 100,000 files in 100 folders (every tenth file deleted, half
// of them with long names), against `fls -r -d` of The Sleuth Kit on the same image. The image is
// made by mkfs.fat and then filled by writing directory entries and FAT entries directly.
//   fat_scan_bench [files (default 100000)] [folders (default 100)]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fat/fast_fat_recovery.h"
#include "platform/byte_order.h"

using namespace tallow;

namespace {

// FAT packs a date as years since 1980 in bits 9 to 15, the month in bits 5 to 8 and the day in
// bits 0 to 4.
constexpr uint16_t kDate = (2020 - 1980) << 9 | 6 << 5 | 15;
// FAT packs a time as hours in bits 11 to 15, minutes in bits 5 to 10 and seconds divided by two
// in bits 0 to 4.
constexpr uint16_t kTime = 12 << 11 | 30 << 5;

// Appends one 32-byte short entry at the end of dir. The cluster is split into its high 16 bits at
// offset 20 and its low 16 bits at offset 26, and a deleted entry loses its first name character
// to kFatDeletedMark.
void ShortEntry(std::vector<uint8_t>& dir, const char* name11, uint8_t attributes, uint32_t cluster, uint32_t size,
                bool deleted) {
  size_t at = dir.size();
  dir.resize(at + 32, 0);
  std::memcpy(dir.data() + at, name11, 11);
  if (deleted) dir[at] = kFatDeletedMark;
  std::span<uint8_t> e(dir.data() + at, 32);
  e[11] = attributes;
  StoreLE16(e, 14, kTime);
  StoreLE16(e, 16, kDate);
  StoreLE16(e, 18, kDate);
  StoreLE16(e, 20, static_cast<uint16_t>(cluster >> 16));
  StoreLE16(e, 22, kTime);
  StoreLE16(e, 24, kDate);
  StoreLE16(e, 26, static_cast<uint16_t>(cluster));
  StoreLE32(e, 28, size);
}

// Appends the long-name entries for name in disk order, last part first, each tied by the checksum
// to the short entry that the caller must append right after. For example, a 20-character name
// needs 2 parts: part 2, flagged 0x40, holds characters 13 to 19, then a 0 terminator, then five
// 0xFFFF pads.
void LongEntries(std::vector<uint8_t>& dir, const std::string& name, const char* name11, bool deleted) {
  static constexpr size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  uint8_t checksum = ShortNameChecksum(std::span(reinterpret_cast<const uint8_t*>(name11), 11));
  size_t parts = (name.size() + 12) / 13;
  for (size_t p = parts; p-- > 0;) {
    size_t at = dir.size();
    dir.resize(at + 32, 0);
    std::span<uint8_t> e(dir.data() + at, 32);
    // A deleted part keeps only the deleted mark, so its ordinal and last-part flag are lost.
    e[0] = deleted ? kFatDeletedMark : static_cast<uint8_t>((p + 1) | (p + 1 == parts ? 0x40 : 0));
    e[11] = kFatAttrLongName;
    e[13] = checksum;
    for (size_t i = 0; i < 13; ++i) {
      size_t k = p * 13 + i;
      // Each byte is widened to one UTF-16 unit, so only single-byte names come out right.
      uint16_t c = k < name.size() ? static_cast<uint8_t>(name[k]) : k == name.size() ? 0 : 0xFFFF;
      StoreLE16(e, kOffsets[i], c);
    }
  }
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const uint32_t files = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 100000;
  const uint32_t folders = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 100;
  char folder[] = "/tmp/tallowmere-fatbench-XXXXXX";
  // mkdtemp replaces the Xs in place, and the folder holds the image, the fls listing and anything
  // stored under XDG_DATA_HOME. It is all removed at the end.
  if (!mkdtemp(folder)) return 1;
  setenv("XDG_DATA_HOME", folder, 1);
  const std::string image = std::string(folder) + "/card.img";
  // 4 KiB clusters; room for every file's cluster and the folders' clusters.
  const uint64_t megabytes = std::max<uint64_t>(300, (uint64_t{files} + 40 * folders) * 4096 / 1000000 + 64);
  // The size argument is in 1 KiB blocks, and -s 8 gives 4 KiB clusters. With the defaults the
  // size is (100000 + 4000) * 4096 / 1e6 + 64 = 489, which falls below the 300 floor only for
  // small runs.
  std::string mkfs = "mkfs.fat -C --invariant -F 32 -s 8 " + image + " " + std::to_string(megabytes * 1024) + " >/dev/null";
  if (std::system(mkfs.c_str()) != 0) {
    std::fprintf(stderr, "mkfs.fat failed\n");
    return 1;
  }

  auto began = std::chrono::steady_clock::now();
  int fd = ::open(image.c_str(), O_RDWR);
  std::vector<uint8_t> boot(512);
  if (fd < 0 || ::pread(fd, boot.data(), 512, 0) != 512) return 1;
  FatGeometry g;
  // The geometry comes from the boot sector mkfs.fat wrote, so every offset below follows its
  // layout.
  if (!ParseFatGeometry(boot, 0, &g)) return 1;
  const uint64_t clusterBytes = g.BytesPerCluster();
  // The whole FAT is built in memory and written over every copy at the end. Entries 0 and 1 are
  // the reserved ones, and cluster 2 starts as a one-cluster root.
  std::vector<uint32_t> fat(static_cast<size_t>(g.FatEntryCapacity()), 0);
  fat[0] = 0x0FFFFFF8;
  fat[1] = 0x0FFFFFFF;
  fat[2] = 0x0FFFFFFF;  // the root
  // Clusters are handed out strictly in order from here, so next - 2 is the count used.
  uint32_t next = 3;
  auto writeAt = [&](uint32_t cluster, const std::vector<uint8_t>& bytes) {
    off_t at = static_cast<off_t>(g.ClusterSector(cluster) * g.sectorSize);
    return ::pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
  };

  std::vector<uint8_t> root;
  std::vector<uint8_t> jpeg(512, 0);
  const uint8_t header[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01};
  std::memcpy(jpeg.data(), header, sizeof(header));
  uint32_t deleted = 0;
  for (uint32_t d = 0; d < folders; ++d) {
    // The remainder goes to the first folders: 10 files in 3 folders give 4, 3 and 3.
    const uint32_t perFolder = files / folders + (d < files % folders ? 1 : 0);
    std::vector<uint8_t> dir;
    // Entries first (the folder's own cluster is known only after counting them).
    std::vector<uint8_t> body;
    // This holds the offset of each file's short entry in body and whether it is deleted. Data
    // clusters can only be given once the folder's own cluster count is known.
    std::vector<std::pair<uint32_t, bool>> dataClusters;
    for (uint32_t f = 0; f < perFolder; ++f) {
      const uint32_t n = d * 100000 + f;
      const bool gone = f % 10 == 9;
      char name11[12];
      std::snprintf(name11, sizeof(name11), "P%07uJPG", n % 10000000);
      const uint32_t cluster = 0;  // patched below
      // Even files get a long name and an H#####~1 short name, and odd files get only the P-name.
      if (f % 2 == 0) {
        char shortName[12];
        std::snprintf(shortName, sizeof(shortName), "H%05u~1JPG", n % 100000);
        std::memcpy(name11, shortName, 11);
        LongEntries(body, "Holiday photo " + std::to_string(n) + ".jpg", name11, gone);
      }
      ShortEntry(body, name11, kFatAttrArchive, cluster, 3000, gone);
      dataClusters.push_back({static_cast<uint32_t>(body.size() - 32), gone});
      deleted += gone;
    }
    // The 64 bytes are for the "." and ".." entries written later. For example, 500 files with a
    // two-part long name (96 bytes each) and 500 without (32 bytes each) give 64064 bytes, which
    // rounds up to 16 clusters.
    const uint64_t dirBytes = 64 + body.size();
    const uint32_t dirClusters = static_cast<uint32_t>((dirBytes + clusterBytes - 1) / clusterBytes);
    const uint32_t self = next;
    // The folder's clusters form one contiguous chain ending in an end-of-chain mark.
    for (uint32_t i = 0; i < dirClusters; ++i) fat[self + i] = i + 1 < dirClusters ? self + i + 1 : 0x0FFFFFFF;
    next += dirClusters;
    for (auto& [offset, gone] : dataClusters) {
      const uint32_t c = next++;
      StoreLE16(std::span(body.data() + offset, 32), 20, static_cast<uint16_t>(c >> 16));
      StoreLE16(std::span(body.data() + offset, 32), 26, static_cast<uint16_t>(c));
      // A live file gets a one-cluster chain, since 3000 bytes fit in 4 KiB. A deleted file's
      // cluster stays free in the FAT but holds a JPEG header, so its content can be found.
      if (!gone) fat[c] = 0x0FFFFFFF;
      else if (!writeAt(c, jpeg)) return 1;
    }
    ShortEntry(dir, ".          ", kFatAttrDirectory, self, 0, false);
    // A ".." cluster of 0 means the parent is the root.
    ShortEntry(dir, "..         ", kFatAttrDirectory, 0, 0, false);
    dir.insert(dir.end(), body.begin(), body.end());
    // The zero padding past the last entry ends the directory.
    dir.resize(static_cast<size_t>(dirClusters * clusterBytes), 0);
    if (!writeAt(self, dir)) return 1;
    char dirName[12];
    // The name is padded with spaces to the 11 bytes a short entry holds.
    std::snprintf(dirName, sizeof(dirName), "F%06u    ", d % 1000000);
    LongEntries(root, "Folder number " + std::to_string(d), dirName, false);
    ShortEntry(root, dirName, kFatAttrDirectory, self, 0, false);
  }
  const uint32_t rootClusters = static_cast<uint32_t>((root.size() + clusterBytes - 1) / clusterBytes);
  // The root continues in clusters after the last one used.
  std::vector<uint32_t> rootChain = {2};
  // The root's size is known only now, so after cluster 2 it continues past every cluster already
  // used and is fragmented.
  for (uint32_t i = 1; i < rootClusters; ++i) rootChain.push_back(next++);
  for (size_t i = 0; i < rootChain.size(); ++i)
    fat[rootChain[i]] = i + 1 < rootChain.size() ? rootChain[i + 1] : 0x0FFFFFFF;
  root.resize(static_cast<size_t>(rootClusters * clusterBytes), 0);
  for (size_t i = 0; i < rootChain.size(); ++i) {
    // Each root cluster is written on its own because the chain is not contiguous.
    std::vector<uint8_t> part(root.begin() + static_cast<ptrdiff_t>(i * clusterBytes),
                              root.begin() + static_cast<ptrdiff_t>((i + 1) * clusterBytes));
    if (!writeAt(rootChain[i], part)) return 1;
  }
  std::vector<uint8_t> fatBytes(fat.size() * 4);
  for (size_t i = 0; i < fat.size(); ++i) StoreLE32(fatBytes, i * 4, fat[i]);
  // Every FAT copy gets the same table, one sectorsPerFat apart.
  for (uint32_t copy = 0; copy < g.fatCount; ++copy) {
    off_t at = static_cast<off_t>((g.FirstFatSector() + uint64_t{copy} * g.sectorsPerFat) * g.sectorSize);
    if (::pwrite(fd, fatBytes.data(), fatBytes.size(), at) != static_cast<ssize_t>(fatBytes.size())) return 1;
  }
  ::close(fd);
  std::printf("image: %s, %u files in %u folders, %u deleted, %u clusters used, built in %.2f s\n", image.c_str(),
              files, folders, deleted, next - 2, Seconds(std::chrono::steady_clock::now() - began));

  double bestScan = 1e9;
  uint64_t records = 0;
  // The best of three rounds is kept, and the record count is taken from the last round.
  for (int round = 0; round < 3; ++round) {
    CFastFatRecovery engine;
    auto t0 = std::chrono::steady_clock::now();
    if (engine.OpenImage(image, 1001) != 0 || engine.Scan(nullptr) != 0) {
      std::fprintf(stderr, "scan failed\n");
      return 1;
    }
    bestScan = std::min(bestScan, Seconds(std::chrono::steady_clock::now() - t0));
    records = engine.GetRecordCount();
  }
  double bestFls = 1e9;
  // The listing is kept in a file so the deleted entries can be counted afterwards.
  const std::string fls = "fls -r -d " + image + " > " + std::string(folder) + "/fls.txt";
  for (int round = 0; round < 3; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(fls.c_str()) != 0) {
      std::fprintf(stderr, "fls failed\n");
      return 1;
    }
    bestFls = std::min(bestFls, Seconds(std::chrono::steady_clock::now() - t0));
  }
  std::printf("fast FAT scan: %.3f s, %llu records (files and their folders)\n", bestScan,
              static_cast<unsigned long long>(records));
  std::printf("fls -r -d:     %.3f s, ", bestFls);
  // The flush puts this text before the output of the grep child, which writes to the same stdout.
  std::fflush(stdout);
  // This counts the fls lines starting "r/r *". tr drops the newline so the count and the echo
  // text share one line.
  std::system((std::string("grep -c 'r/r \\*' ") + folder + "/fls.txt | tr -d '\\n'; echo ' deleted files listed'").c_str());
  std::printf("scan / fls:    %.2f\n", bestScan / bestFls);
  std::system((std::string("rm -rf ") + folder).c_str());
  return 0;
}
