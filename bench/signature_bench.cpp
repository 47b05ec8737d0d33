// Carving throughput from memory, one core: the carving step run on every sector the way the deep
// scan runs it (a sector that starts a file is measured and the walk skips what the file consumes).
//   signature_bench [random MiB, default 1024] [mixed MiB, default 256]
// Times are the CPU time of the walking thread.
// 1. random data: nothing is recognised, so this is the cost of detection alone;
// 2. a mixed image: files of the carvable formats with their end markers, among random bytes and
//    zeros; length rules read ahead through an in-memory device;
// 3. the same with containers: MP4 (box walk), TIFF (IFD and strip), ZIP (local header, central
//    directory, end record), Matroska (EBML header and Segment) and PDF ("%%EOF") files as well.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/carving_context.h"
#include "platform/error_codes.h"
#include "signature/carving.h"

namespace {

using tallow::CarvedFile;
using tallow::SectorDevice;

constexpr size_t kSector = 512;
constexpr size_t kMiB = 1 << 20;

// CPU time of this thread: the figure of one core, whatever else the machine runs.
double Now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Random {
  uint64_t state;
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  void Fill(uint8_t* out, size_t size) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      uint64_t v = Next();
      std::memcpy(out + i, &v, 8);
    }
    for (; i < size; ++i) out[i] = static_cast<uint8_t>(Next());
  }
  // Compressed-looking bytes with no 00 and no FF, so that no end marker appears by accident.
  void FillPlain(uint8_t* out, size_t size) {
    Fill(out, size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(out[i] % 0xFE + 1);
  }
};

bool MemoryDevice(const std::vector<uint8_t>& bytes, SectorDevice& device) {
  int fd = ::memfd_create("signature-bench", MFD_CLOEXEC);
  if (fd < 0) return false;
  device.fd.Reset(fd);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  device.sectorSize = kSector;
  device.totalSectors = bytes.size() / kSector;
  return true;
}

struct WalkResult {
  uint64_t files = 0;
  double seconds = 0;
};

// The carving part of the deep scan's walk over the whole image. The walk reads 64 KiB blocks, the
// next one from the sector behind the last it handed out (a carved file may reach past a block), and
// hands each sector to carving together with the rest of its block.
WalkResult Walk(const std::vector<uint8_t>& image, const SectorDevice& device) {
  constexpr uint64_t kBlockSectors = 65536 / kSector;
  tallow::CarvingContext context;
  const uint64_t total = image.size() / kSector;
  WalkResult r;
  double start = Now();
  uint64_t blockEnd = 0;
  for (uint64_t sector = 0; sector < total;) {
    if (sector >= blockEnd) blockEnd = std::min(total, sector + kBlockSectors);
    CarvedFile file;
    std::span<const uint8_t> bytes(image.data() + sector * kSector, (blockEnd - sector) * kSector);
    const tallow::WalkProgress progress{sector, total, -1, r.files};
    int32_t rc = tallow::DetectAndMeasure(context, kSector, &device, bytes, sector, progress, &file);
    uint64_t consumed = 1;
    if (rc == tallow::kSuccess) {
      ++r.files;
      bool fromField = file.typeId == tallow::kTypeWav || file.typeId == tallow::kTypeAvi ||
                       file.typeId == tallow::kTypeWmv || file.typeId == tallow::kTypeSwf ||
                       file.typeId == tallow::kTypeBmp || file.typeId == tallow::kTypeIco;
      if (!fromField) consumed = std::max<uint64_t>(1, (file.length + kSector - 1) / kSector);
    }
    sector += consumed;
  }
  r.seconds = Now() - start;
  return r;
}

void Put(std::vector<uint8_t>& image, size_t at, std::initializer_list<uint8_t> bytes) {
  std::memcpy(image.data() + at, bytes.begin(), bytes.size());
}

void PutBE32(std::vector<uint8_t>& image, size_t at, uint32_t v) {
  Put(image, at, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
void PutLE32(std::vector<uint8_t>& image, size_t at, uint32_t v) {
  Put(image, at, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// Container files of the given size at at (the bytes are already filled): the structure their
// readers walk, the data in between left as it is.
void PutContainer(std::vector<uint8_t>& image, size_t at, size_t size, int kind) {
  switch (kind) {
    case 0: {  // MP4: ftyp, mdat, and a movie box whose one chunk lies in the mdat
      const size_t moov = 8 + 8 + 8 + 8 + 8 + 16;
      Put(image, at, {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'm', 'p', '4', '1'});
      PutBE32(image, at + 24, static_cast<uint32_t>(size - 24 - moov));
      Put(image, at + 28, {'m', 'd', 'a', 't'});
      size_t m = at + size - moov;
      const char* boxes[] = {"moov", "trak", "mdia", "minf", "stbl"};
      for (int i = 0; i < 5; ++i) {
        PutBE32(image, m + 8 * i, static_cast<uint32_t>(moov - 8 * i));
        std::memcpy(image.data() + m + 8 * i + 4, boxes[i], 4);
      }
      PutBE32(image, m + 40, 16);
      Put(image, m + 44, {'s', 't', 'c', 'o', 0, 0, 0, 0, 0, 0, 0, 1});
      PutBE32(image, m + 56, 32);
      break;
    }
    case 1:  // TIFF: one IFD at 8 naming one strip that fills the file
      Put(image, at, {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 2, 0});
      Put(image, at + 10, {0x11, 0x01, 4, 0, 1, 0, 0, 0});  // StripOffsets
      PutLE32(image, at + 18, 64);
      Put(image, at + 22, {0x17, 0x01, 4, 0, 1, 0, 0, 0});  // StripByteCounts
      PutLE32(image, at + 30, static_cast<uint32_t>(size - 64));
      PutLE32(image, at + 34, 0);
      break;
    case 2: {  // ZIP: one stored member, its central directory entry and the end record
      const size_t data = size - 30 - 5 - 46 - 5 - 22;
      Put(image, at, {'P', 'K', 3, 4, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
      PutLE32(image, at + 18, static_cast<uint32_t>(data));
      PutLE32(image, at + 22, static_cast<uint32_t>(data));
      Put(image, at + 26, {5, 0, 0, 0, 'a', '.', 'b', 'i', 'n'});
      size_t c = at + 30 + 5 + data;
      Put(image, c, {'P', 'K', 1, 2});
      std::memset(image.data() + c + 4, 0, 42);
      Put(image, c + 28, {5, 0});
      Put(image, c + 46, {'a', '.', 'b', 'i', 'n'});
      size_t e = c + 46 + 5;
      Put(image, e, {'P', 'K', 5, 6, 0, 0, 0, 0, 1, 0, 1, 0});
      PutLE32(image, e + 12, 51);
      PutLE32(image, e + 16, static_cast<uint32_t>(c - at));
      Put(image, e + 20, {0, 0});
      break;
    }
    case 3: {  // Matroska: EBML header, Segment of known size, Info, and one cluster filling it
      Put(image, at, {0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x82, 0x81, 0x00});  // header holding an empty DocType
      const size_t segment = at + 9;
      const uint64_t segmentSize = size - 9 - 12;
      Put(image, segment, {0x18, 0x53, 0x80, 0x67, 0x01});
      for (int i = 0; i < 7; ++i) image[segment + 5 + i] = uint8_t(segmentSize >> (48 - 8 * i));
      Put(image, segment + 12, {0x15, 0x49, 0xA9, 0x66, 0x80});  // an empty Info
      const uint64_t clusterSize = segmentSize - 5 - 12;
      Put(image, segment + 17, {0x1F, 0x43, 0xB6, 0x75, 0x01});
      for (int i = 0; i < 7; ++i) image[segment + 22 + i] = uint8_t(clusterSize >> (48 - 8 * i));
      break;
    }
    case 4:  // PDF: a header and a final "%%EOF" line
      Put(image, at, {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'});
      Put(image, at + size - 7, {'\n', '%', '%', 'E', 'O', 'F', '\n'});
      break;
  }
}

// A mixed image: JPEG, PNG, GIF, WAV, MP3, MPEG and transport-stream files of 64 KiB to 4 MiB among
// random bytes and zero runs, each file starting on a sector boundary and ending with its marker;
// with containers, every other file is an MP4, TIFF, ZIP, Matroska or PDF file instead.
std::vector<uint8_t> MixedImage(size_t bytes, uint64_t* placed, bool containers = false) {
  std::vector<uint8_t> image(bytes, 0);
  Random rng{0x9E3779B97F4A7C15ull};
  size_t at = 0;
  *placed = 0;
  while (true) {
    size_t gap = (rng.Next() % 64) * kSector;
    size_t size = (64 << 10) + rng.Next() % (4 << 20);
    if (at + gap + size + kSector > bytes) break;
    if (rng.Next() % 2) rng.Fill(image.data() + at, gap);  // else zeros
    at += gap;
    uint8_t* f = image.data() + at;
    rng.FillPlain(f, size);
    if (containers && *placed % 2 == 1) {
      PutContainer(image, at, size, static_cast<int>(*placed / 2 % 5));
    } else switch (*placed % 7) {
      case 0:  // JPEG
        Put(image, at, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00});
        Put(image, at + size - 2, {0xFF, 0xD9});
        break;
      case 1:  // PNG
        Put(image, at, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
        Put(image, at + size - 8, {0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82});
        break;
      case 2:  // GIF
        Put(image, at, {'G', 'I', 'F', '8', '9', 'a', 64, 0, 48, 0});
        Put(image, at + size - 2, {0x00, 0x3B});
        break;
      case 3: {  // WAV
        uint32_t riff = static_cast<uint32_t>(size - 8);
        Put(image, at, {'R', 'I', 'F', 'F', uint8_t(riff), uint8_t(riff >> 8), uint8_t(riff >> 16),
                        uint8_t(riff >> 24), 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        break;
      }
      case 4:  // MP3 with an ID3v1 tag
        Put(image, at, {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10});
        Put(image, at + size - 128, {'T', 'A', 'G'});
        break;
      case 5:  // MPEG program stream
        Put(image, at, {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 0, 0, 1, 0xBB});
        Put(image, at + size - 4, {0, 0, 1, 0xB9});
        break;
      case 6: {  // transport stream
        size = size / 188 * 188;
        for (size_t p = 0; p + 188 <= size; p += 188) Put(image, at + p, {0x47, 0x40, uint8_t(p), 0x10});
        std::memset(image.data() + at + size, 0, (kSector - size % kSector) % kSector);
        break;
      }
    }
    // The rest of the last sector is zero, as a written file leaves it.
    size_t end = at + size;
    size_t padded = (end + kSector - 1) / kSector * kSector;
    std::memset(image.data() + end, 0, padded - end);
    at = padded;
    ++*placed;
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  size_t randomMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  size_t mixedMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;

  {
    std::vector<uint8_t> image(randomMiB * kMiB);
    Random rng{12345};
    rng.Fill(image.data(), image.size());
    SectorDevice device;
    if (!MemoryDevice(image, device)) return 1;
    WalkResult r = Walk(image, device);
    std::printf("random data: %zu MiB in %.3f s CPU: %.0f MB/s (%llu files recognised)\n", randomMiB, r.seconds,
                static_cast<double>(image.size()) / r.seconds / 1e6, static_cast<unsigned long long>(r.files));
  }
  {
    uint64_t placed = 0;
    std::vector<uint8_t> image = MixedImage(mixedMiB * kMiB, &placed);
    SectorDevice device;
    if (!MemoryDevice(image, device)) return 1;
    // The best of three walks: the machine may be shared.
    WalkResult r = Walk(image, device);
    for (int i = 0; i < 2; ++i) {
      WalkResult again = Walk(image, device);
      if (again.seconds < r.seconds) r = again;
    }
    std::printf("mixed image: %zu MiB, %llu files placed, in %.3f s CPU: %.0f MB/s (%llu files carved)\n", mixedMiB,
                static_cast<unsigned long long>(placed), r.seconds,
                static_cast<double>(image.size()) / r.seconds / 1e6, static_cast<unsigned long long>(r.files));
  }
  {
    uint64_t placed = 0;
    std::vector<uint8_t> image = MixedImage(mixedMiB * kMiB, &placed, true);
    SectorDevice device;
    if (!MemoryDevice(image, device)) return 1;
    WalkResult r = Walk(image, device);
    for (int i = 0; i < 2; ++i) {
      WalkResult again = Walk(image, device);
      if (again.seconds < r.seconds) r = again;
    }
    std::printf("mixed image with containers: %zu MiB, %llu files placed, in %.3f s CPU: %.0f MB/s (%llu files carved)\n",
                mixedMiB, static_cast<unsigned long long>(placed), r.seconds,
                static_cast<double>(image.size()) / r.seconds / 1e6, static_cast<unsigned long long>(r.files));
  }
  return 0;
}
