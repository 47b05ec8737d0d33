// Deep FAT engine: speed on directory sectors and memory on a 64 GB card.
//   deep_fat_bench [folder, default /tmp] [directories, default 2000] [hostile sectors, default 4000000]
// Makes a sparse 64 GiB FAT32 image (mkfs.fat, 32 KiB clusters) and
//  1. feeds 2,000 directories of 64 sectors each (a start, then sectors of long-named photos) placed
//     through the boot layout: directory sectors per second and files written per second;
//  2. feeds every sector of 1 GiB of random data through OfferSector (what the engine adds to the
//     walk for sectors that are not directory data);
//  3. feeds four million directory-like sectors (2 GB of directory data) strewn over the whole 64 GiB
//     to an engine that never finds a layout (no boot sector, starts that agree on no data area):
//     starts, sub-directory entries, file entries, long-name tails and plain directory sectors, so that
//     every list the engine keeps runs into its ceiling. Prints the engine's own count and the
//     process's peak RSS before and after.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fat/deep_fat_recovery.h"
#include "fat/fat_structures.h"
#include "platform/byte_order.h"

namespace {

using tallow::CProfessionalFatRecovery;
constexpr uint32_t kSector = 512;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Put(std::vector<uint8_t>& s, size_t slot, const char* name11, uint8_t attributes, uint32_t cluster,
         uint32_t size) {
  uint8_t* e = s.data() + slot * 32;
  std::memset(e, 0, 32);
  std::memcpy(e, name11, 11);
  e[11] = attributes;
  std::span<uint8_t> entry(e, 32);
  uint16_t date = (2021 - 1980) << 9 | 6 << 5 | 15, time = 10 << 11 | 20 << 5;
  tallow::StoreLE16(entry, 14, time);
  tallow::StoreLE16(entry, 16, date);
  tallow::StoreLE16(entry, 18, date);
  tallow::StoreLE16(entry, 20, static_cast<uint16_t>(cluster >> 16));
  tallow::StoreLE16(entry, 22, time);
  tallow::StoreLE16(entry, 24, date);
  tallow::StoreLE16(entry, 26, static_cast<uint16_t>(cluster));
  tallow::StoreLE32(entry, 28, size);
}

// Three long-name parts (a 39-character name) and the short entry, at slot.
void PutNamedFile(std::vector<uint8_t>& s, size_t slot, uint32_t n, uint32_t cluster) {
  char shortName[12];
  std::snprintf(shortName, sizeof shortName, "P%07uJPG", n % 10000000);
  uint8_t checksum = tallow::ShortNameChecksum(std::span<const uint8_t>(reinterpret_cast<uint8_t*>(shortName), 11));
  char longName[48];
  std::snprintf(longName, sizeof longName, "holiday photo number %09u taken.jpg", n);
  static constexpr size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (size_t part = 3; part >= 1; --part) {
    uint8_t* e = s.data() + (slot + 3 - part) * 32;
    std::memset(e, 0, 32);
    e[0] = static_cast<uint8_t>(part | (part == 3 ? 0x40 : 0));
    e[11] = 0x0F;
    e[13] = checksum;
    for (size_t i = 0; i < 13; ++i) {
      size_t at = (part - 1) * 13 + i;
      uint16_t unit = at < 39 ? static_cast<uint8_t>(longName[at]) : at == 39 ? 0 : 0xFFFF;
      tallow::StoreLE16(std::span<uint8_t>(e, 32), kOffsets[i], unit);
    }
  }
  Put(s, slot + 3, shortName, 0x20, cluster, 3000000);
}

int Open(CProfessionalFatRecovery& engine, const std::string& image, const std::string& storeFolder, const char* name) {
  if (engine.OpenImage(image, 1001) != 0 || engine.Store().OpenStoreIn(storeFolder, name) != 0) {
    std::fprintf(stderr, "cannot open %s\n", image.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : "/tmp";
  uint32_t directories = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 2000;
  uint64_t hostile = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 4000000;
  std::string work = folder + "/deep_fat_bench";
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  std::string card = work + "/card64g.img";
  std::string command = "truncate -s 64G " + card + " && mkfs.fat -F 32 -s 64 --invariant " + card + " >/dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "mkfs.fat is needed\n");
    return 1;
  }
  std::printf("baseline peak RSS: %.1f MiB\n", PeakRssMiB());

  // 1. Directories placed through the boot layout.
  {
    CProfessionalFatRecovery engine;
    if (Open(engine, card, work, "placed")) return 1;
    engine.LoadBootLayout();
    const tallow::FatLayout& layout = engine.Layouts().at(0);
    std::vector<uint8_t> sector(kSector);
    uint64_t sectors = 0, files = 0;
    double start = Now();
    for (uint32_t d = 0; d < directories; ++d) {
      uint32_t cluster = 1000 + d * 37;
      uint64_t first = layout.ClusterSector(cluster);
      for (uint32_t i = 0; i < layout.sectorsPerCluster; ++i, ++sectors) {
        std::memset(sector.data(), 0, kSector);
        size_t slot = 0;
        if (i == 0) {
          Put(sector, 0, ".          ", 0x10, cluster, 0);
          Put(sector, 1, "..         ", 0x10, 0, 0);
          slot = 2;
        }
        for (; slot + 4 <= 16; slot += 4, ++files)
          PutNamedFile(sector, slot, static_cast<uint32_t>(files), 500000 + static_cast<uint32_t>(files));
        engine.OfferSector(sector, first + i);
      }
    }
    double feed = Now() - start;
    engine.FinishScan();
    double total = Now() - start;
    std::printf("placed directories: %llu sectors, %llu files in %.2f s (finish %.2f s): %.0f directory sectors/s, "
                "%.0f files/s; records %llu\n",
                static_cast<unsigned long long>(sectors), static_cast<unsigned long long>(files), total, total - feed,
                static_cast<double>(sectors) / total, static_cast<double>(files) / total,
                static_cast<unsigned long long>(engine.GetRecordCount()));
  }

  // 2. Sectors that are no directory data.
  {
    CProfessionalFatRecovery engine;
    if (Open(engine, card, work, "random")) return 1;
    engine.LoadBootLayout();
    std::vector<uint8_t> block(1 << 20);
    std::mt19937_64 rng(7);
    for (size_t i = 0; i < block.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(block.data() + i, &v, 8);
    }
    uint64_t taken = 0;
    double start = Now();
    for (uint64_t mb = 0; mb < 1024; ++mb)
      for (size_t at = 0; at < block.size(); at += kSector)
        taken += engine.OfferSector(std::span<const uint8_t>(block).subspan(at, kSector), mb * 2048 + at / kSector);
    double seconds = Now() - start;
    std::printf("random data through OfferSector: 1 GiB in %.2f s = %.0f MB/s (%llu sectors taken)\n", seconds,
                1024.0 * 1048576.0 / seconds / 1e6, static_cast<unsigned long long>(taken));
  }

  // 3. A 64 GB card strewn with directory-like sectors and no layout to place them.
  {
    std::string bare = work + "/bare64g.img";
    std::string make = "truncate -s 64G " + bare;
    if (std::system(make.c_str()) != 0) return 1;
    CProfessionalFatRecovery engine;
    if (Open(engine, bare, work, "hostile")) return 1;
    engine.LoadBootLayout();
    const uint64_t deviceSectors = (uint64_t{64} << 30) / kSector;
    const uint64_t count = hostile;
    std::vector<uint8_t> sector(kSector);
    std::mt19937 rng(11);
    double before = PeakRssMiB();
    double start = Now();
    for (uint64_t i = 0; i < count; ++i) {
      std::memset(sector.data(), 0, kSector);
      uint64_t number = i * (deviceSectors / count) + 1;
      // Cluster numbers grow faster than sector numbers: no two starts can agree on a data area, so
      // no layout is ever found and everything waits.
      uint32_t cluster = 3 + static_cast<uint32_t>(i / 4) * 1999;
      switch (i % 4) {
        case 0: {  // a directory start full of sub-directories with long names
          Put(sector, 0, ".          ", 0x10, cluster, 0);
          Put(sector, 1, "..         ", 0x10, 0, 0);
          for (size_t slot = 2; slot + 4 <= 10; slot += 4) {
            PutNamedFile(sector, slot, static_cast<uint32_t>(i + slot), 0);
            sector[(slot + 3) * 32 + 11] = 0x10;  // the short entry becomes a directory
            tallow::StoreLE16(std::span<uint8_t>(sector), (slot + 3) * 32 + 26, static_cast<uint16_t>(rng()));
            tallow::StoreLE32(std::span<uint8_t>(sector), (slot + 3) * 32 + 28, 0);
          }
          PutNamedFile(sector, 10, static_cast<uint32_t>(i), cluster + 1);
          break;
        }
        case 1:  // named files
          for (size_t slot = 0; slot < 16; slot += 4) PutNamedFile(sector, slot, static_cast<uint32_t>(i + slot), cluster);
          break;
        case 2:  // ends inside a long name
          PutNamedFile(sector, 0, static_cast<uint32_t>(i), cluster);
          PutNamedFile(sector, 4, static_cast<uint32_t>(i + 1), cluster);
          PutNamedFile(sector, 8, static_cast<uint32_t>(i + 2), cluster);
          PutNamedFile(sector, 12, static_cast<uint32_t>(i + 3), cluster);
          std::memset(sector.data() + 15 * 32, 0, 32);
          std::memcpy(sector.data() + 15 * 32, sector.data() + 12 * 32, 32);  // a lone last part
          break;
        default:  // plain entries
          for (size_t slot = 0; slot < 16; ++slot) {
            char name[12];
            std::snprintf(name, sizeof name, "F%07zuTXT", (i + slot) % 10000000);
            Put(sector, slot, name, 0x20, cluster + static_cast<uint32_t>(slot), 100);
          }
          break;
      }
      engine.OfferSector(sector, number);
    }
    double feed = Now() - start;
    CProfessionalFatRecovery::Usage usage = engine.GetUsage();
    double peakFed = PeakRssMiB();
    engine.FinishScan();
    double total = Now() - start;
    std::printf("hostile 64 GB card: %llu directory-like sectors in %.2f s (finish %.2f s)\n",
                static_cast<unsigned long long>(count), feed, total - feed);
    std::printf("  kept: %zu orphans, %zu fragments, %zu pending files, %zu folders, %zu locations, %zu layouts; "
                "%llu dropped; engine estimate %.1f MiB\n",
                usage.orphans, usage.fragments, usage.pendingFiles, usage.folders, usage.locations, usage.layouts,
                static_cast<unsigned long long>(usage.dropped), static_cast<double>(usage.approxBytes) / 1048576.0);
    std::printf("  peak RSS %.1f MiB before, %.1f MiB after feeding, %.1f MiB after finishing\n", before, peakFed,
                PeakRssMiB());
  }
  std::filesystem::remove_all(work);
  return 0;
}
