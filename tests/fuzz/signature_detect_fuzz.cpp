// Every detector of the format table, and the content check for every extension, on arbitrary
// sectors of an arbitrary device. The first input byte picks the sector size and the stream flags;
// the rest is the device, each of whose sectors is offered in turn.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "disk/sector_device.h"
#include "formats/carving_context.h"
#include "formats/format_table.h"

using namespace tallow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr uint32_t kSizes[] = {512, 1024, 2048, 4096, 520, 188, 32, 0};
  uint8_t control = data[0];
  uint32_t sectorSize = kSizes[control & 7];
  std::span<const uint8_t> bytes(data + 1, size - 1);

  SectorDevice device;
  int fd = ::memfd_create("fuzz-device", MFD_CLOEXEC);
  if (fd < 0) return 0;
  device.fd.Reset(fd);
  if (!bytes.empty() && ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return 0;
  device.totalSectors = bytes.size() / 512;

  CarvingContext c;
  c.device = &device;
  c.sectorSize = sectorSize;
  c.tsContinuation = (control & 0x08) != 0;
  c.mtsSeen = (control & 0x10) != 0;
  if (control & 0x20) c.tsRanges.push_back({0, 3});

  size_t step = sectorSize ? sectorSize : 512;
  for (size_t offset = 0, sector = 0; offset < bytes.size() || offset == 0; offset += step, ++sector) {
    std::span<const uint8_t> s = bytes.subspan(offset, std::min(step, bytes.size() - offset));
    c.startSector = c.currentSector = sector;
    for (const FormatLine& line : FormatTable()) (void)line.detector(c, s);
    if (DetectFormat(c, s) != DetectFormatLinear(c, s)) std::abort();
    for (const FormatLine& line : FormatTable()) {
      for (size_t e = 0; e < line.extensionCount; ++e) {
        (void)VerifyContentByExtension(s, line.extensions[e].text, &device, sectorSize, sector);
      }
    }
    if (offset + step >= bytes.size()) break;
  }
  return 0;
}
