/*
 * Builds the identity text for a volume. It hashes the first 64 KiB with FNV-1a, then reads the
 * boot sector. If that sector parses as NTFS or FAT, it folds in more ranges: the start of the
 * MFT, or the start of the first FAT and of the root directory. Every range goes through
 * HashRange, which keeps each read inside the volume. The kind, sector count, sector size, serial
 * and final hash are printed as key=value lines. For an image, the file's size and its write and
 * change times from stat are appended.
 */
#include "signature/volume_identity.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "disk/boot_sector.h"
#include "fat/fat_structures.h"
#include "ntfs/ntfs_structures.h"
#include "platform/byte_order.h"

namespace tallow {

namespace {

constexpr uint64_t kHeadBytes = 64 * 1024;   // boot sector, FSInfo, backup boot, reserved sectors
constexpr uint64_t kFatBytes = 64 * 1024;    // the start of the first FAT
constexpr uint64_t kRootBytes = 64 * 1024;   // the start of the root directory
constexpr uint64_t kMftBytes = 256 * 1024;   // the first 256 MFT records of 1 KiB

// Folds `bytes` bytes of the volume from byte offset `at` (volume-relative) into hash; a range that
// starts outside the volume adds nothing, one that runs past its end is cut there.
uint64_t HashRange(const SectorDevice& device, uint64_t firstSector, uint64_t sectorCount, uint32_t sectorSize,
                   uint64_t at, uint64_t bytes, uint64_t hash) {
  // at is volume-relative, and sector is the first sector it falls in.
  const uint64_t sector = at / sectorSize;
  // No bytes are folded, but the low bit is flipped, so a volume too short for a range hashes
  // differently from one where the range read as nothing.
  if (sector >= sectorCount) return Fnv1a64({}, hash ^ 1);
  // The range is rounded up to whole sectors and cut at the volume end. For example, 64 KiB at 512
  // bytes is 128 sectors, but with only 50 sectors left after sector, 50 are read.
  const uint64_t count = std::min<uint64_t>((bytes + sectorSize - 1) / sectorSize, sectorCount - sector);
  std::vector<uint8_t> buffer(static_cast<size_t>(count) * sectorSize);
  uint64_t got = 0;
  // A failed read folds nothing for this range; otherwise only the got sectors actually read are
  // hashed.
  if (ReadSectors(device, count, buffer.data(), firstSector + sector, sectorSize, &got) != 0) got = 0;
  return Fnv1a64(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got) * sectorSize), hash);
}

// True when a*b fits in 64 bits, and out then holds the product.
bool Mul(uint64_t a, uint64_t b, uint64_t* out) { return !__builtin_mul_overflow(a, b, out); }

}  // namespace

uint64_t Fnv1a64(std::span<const uint8_t> bytes, uint64_t hash) {
  for (uint8_t b : bytes) {
    hash ^= b;
    // The 64-bit FNV prime.
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

std::string VolumeIdentity(const SectorDevice& device, uint64_t firstSector, uint64_t sectorCount,
                           uint32_t sectorSize, const std::string& imagePath) {
  // A size of 0 would divide by zero in HashRange, so the default sector size is used instead.
  if (sectorSize == 0) sectorSize = kDefaultSectorSize;
  // The head is hashed before the boot sector is examined, so every kind, including none, includes
  // it.
  uint64_t hash = HashRange(device, firstSector, sectorCount, sectorSize, 0, kHeadBytes, Fnv1a64({}));
  // The buffer holds at least 512 bytes, so the boot parsers see a full boot sector even with
  // smaller sectors; boot.size() / sectorSize sectors are read into it.
  std::vector<uint8_t> boot(std::max<uint32_t>(sectorSize, 512));
  uint64_t got = 0;
  // An empty volume or a failed read hands zeros, not leftover bytes, to the boot tests.
  if (sectorCount == 0 ||
      ReadSectors(device, boot.size() / sectorSize, boot.data(), firstSector, sectorSize, &got) != 0 || got == 0)
    std::fill(boot.begin(), boot.end(), uint8_t{0});

  uint64_t serial = 0;
  const char* kind = "none";
  FatGeometry fat;
  if (IsNtfsBoot(boot)) {
    kind = "ntfs";
    serial = DecodeBootFields(boot).ntfsSerial;
    NtfsBootInfo info = ParseNtfsBoot(boot);
    uint64_t clusterBytes = 0, mftByte = 0;
    // The MFT starts at byte mftLcn * sectorsPerCluster * bytesPerSector. A zero cluster size or
    // an overflow skips the MFT hash. For example, 8 sectors of 512 bytes and mftLcn 786432 give
    // byte 3221225472.
    if (info.sectorsPerCluster != 0 && Mul(info.sectorsPerCluster, info.bytesPerSector, &clusterBytes) &&
        Mul(info.mftLcn, clusterBytes, &mftByte))
      hash = HashRange(device, firstSector, sectorCount, sectorSize, mftByte, kMftBytes, hash);
  } else if (IsFatBoot(boot) && ParseFatGeometry(boot, 0, &fat)) {
    kind = fat.IsFat32() ? "fat32" : "fat";
    const BootFields fields = DecodeBootFields(boot);
    serial = fat.IsFat32() ? fields.fat32Serial : fields.fat16Serial;
    // For FAT32 the root directory starts at the cluster named by rootCluster; other FATs use the
    // fixed root area that RootDirSector gives.
    uint64_t fatByte = 0, rootByte = 0, rootSector = fat.IsFat32() ? fat.ClusterSector(fat.rootCluster)
                                                                  : fat.RootDirSector();
    // fat.sectorSize from the boot sector gives a byte offset, and HashRange converts it into
    // sectors of the read size.
    if (Mul(fat.FirstFatSector(), fat.sectorSize, &fatByte))
      hash = HashRange(device, firstSector, sectorCount, sectorSize, fatByte, kFatBytes, hash);
    if (Mul(rootSector, fat.sectorSize, &rootByte))
      hash = HashRange(device, firstSector, sectorCount, sectorSize, rootByte, kRootBytes, hash);
  }

  char text[512];
  // A fixed key order and zero-padded hex keep the text identical for the same volume, which the
  // comparison in the scan folder depends on.
  int n = std::snprintf(text, sizeof text,
                        "kind=%s\nsectors=%" PRIu64 "\nsectorSize=%u\nserial=%016" PRIx64 "\nchecksum=%016" PRIx64 "\n",
                        kind, sectorCount, sectorSize, serial, hash);
  // A negative snprintf result gives an empty identity rather than a bad length.
  std::string identity(text, static_cast<size_t>(std::max(n, 0)));
  if (!imagePath.empty()) {
    struct stat st {};
    // A failed stat writes its own line, so an unreadable image never matches one that could be
    // read.
    if (::stat(imagePath.c_str(), &st) == 0) {
      // The times carry nanoseconds, so a rewrite within the same second still changes the text.
      std::snprintf(text, sizeof text, "imageSize=%lld\nimageWritten=%lld.%09ld\nimageChanged=%lld.%09ld\n",
                    static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                    st.st_mtim.tv_nsec, static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
      identity += text;
    } else {
      identity += "image=unreadable\n";
    }
  }
  return identity;
}

}  // namespace tallow
