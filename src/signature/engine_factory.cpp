/*
 * Chooses and opens a recovery engine for one volume. Both creators open a probe device, read a
 * fixed-size probe block from the start of the volume with ReadVolumeProbe, classify it with
 * ClassifyVolume and pass that kind to MakeEngineFor. The chosen engine is then opened on the
 * drive range or on the image by its own open call, and the probe device goes away when the
 * function returns. With deep set, the probe must still succeed, but its kind no longer decides
 * the engine: every volume gets CProfessionalRecovery.
 */
#include "signature/engine_factory.h"

#include <unistd.h>

#include <vector>

#include "disk/sector_device.h"
#include "engine/fast_ext_recovery.h"
#include "exfat/fast_exfat_recovery.h"
#include "fat/fast_fat_recovery.h"
#include "ntfs/fast_ntfs_recovery.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "signature/deep_recovery.h"

namespace tallow {

// deep returns before the switch, so even a kUnknown volume gets an engine; without deep, kUnknown
// breaks out of the switch and the result is null.
std::unique_ptr<IFileRecoveryParse> MakeEngineFor(FileSystemKind kind, bool deep) {
  if (deep) return std::make_unique<CProfessionalRecovery>();
  switch (kind) {
    case FileSystemKind::kExt:
      return std::make_unique<CFastExtRecovery>();
    case FileSystemKind::kFat:
      return std::make_unique<CFastFatRecovery>();
    case FileSystemKind::kNtfs:
      return std::make_unique<CFastNtfsRecovery>();
    case FileSystemKind::kExfat:
      return std::make_unique<CFastExfatRecovery>();
    case FileSystemKind::kUnknown:
      break;
  }
  return nullptr;
}

std::unique_ptr<IFileRecoveryParse> CreateDiskEngine(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                                                     uint16_t volumeTag, bool deep) {
  SectorDevice probe;
  // A nonzero open result means no engine at all; nothing below runs.
  if (OpenDiskDevice(probe, driveNumber) != 0) return nullptr;
  // Data the kernel still holds for the device reaches it before we read it raw. The handle is
  // read-only: this writes nothing of ours.
  fsync(probe.fd.Get());
  // A device that reports sector size 0 is probed in the default sector size.
  uint32_t sectorSize = probe.sectorSize != 0 ? probe.sectorSize : kDefaultSectorSize;
  std::vector<uint8_t> bytes(kProbeBytes);
  uint64_t byteOffset = 0;
  // firstSector counts device sectors. An offset that would overflow 64 bits gives null instead of
  // a wrapped read position.
  if (__builtin_mul_overflow(firstSector, uint64_t{sectorSize}, &byteOffset)) return nullptr;
  // The last argument is the device size in bytes, the limit that ReadVolumeProbe is given.
  if (ReadVolumeProbe(probe.fd.Get(), byteOffset, bytes, sectorSize, probe.totalSectors * uint64_t{probe.sectorSize}) !=
      kSuccess)
    return nullptr;
  auto engine = MakeEngineFor(ClassifyVolume(bytes), deep);
  // The engine gets the drive number, not the probe's handle, and its OpenDisk result is not
  // checked here.
  if (engine) engine->OpenDisk(driveNumber, firstSector, sectorCount, volumeTag);
  return engine;
}

std::unique_ptr<IFileRecoveryParse> CreateImageEngine(const std::string& imagePath, uint16_t volumeTag, bool deep) {
  SectorDevice probe;
  if (OpenImageDevice(probe, imagePath) != 0) return nullptr;
  std::vector<uint8_t> bytes(kProbeBytes);
  const uint64_t imageBytes = probe.totalSectors * uint64_t{probe.sectorSize};
  // An image is always probed from byte 0 in default-size sectors, whatever sector size the image
  // device reports.
  if (ReadVolumeProbe(probe.fd.Get(), 0, bytes, kDefaultSectorSize, imageBytes) != kSuccess) return nullptr;
  auto engine = MakeEngineFor(ClassifyVolume(bytes), deep);
  if (engine) engine->OpenImage(imagePath, volumeTag);
  return engine;
}

}  // namespace tallow
