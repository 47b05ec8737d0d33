// Boot-sector and superblock tests on arbitrary bytes: any prefix of a volume must be judged
// without reading outside it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "disk/boot_sector.h"
#include "disk/disk_enumerator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)tallow::ClassifyVolume(bytes);
  (void)tallow::IsNtfsBoot(bytes);
  (void)tallow::IsFatBoot(bytes);
  (void)tallow::IsEncryptedBoot(bytes);
  (void)tallow::IsExtSuperblock(bytes);
  (void)tallow::DecodeBootFields(bytes);
  (void)tallow::VolumeBytesFromBoot(bytes);
  (void)tallow::MbrPartitionType(bytes, size > 8 ? bytes[8] : 2048);
  return 0;
}
