// The state shared by the format detectors, the length rules and the carving engine. Each carving
// engine owns one and hands it to the carving step, which passes it on to the detectors and the
// length rules; nothing else keeps carving state. A context is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "disk/sector_device.h"
#include "engine/recovery_engine.h"

namespace tallow {

inline constexpr uint32_t kWorkBufferSize = 65536;

struct CarvingContext {
  uint32_t sectorSize = kDefaultSectorSize;
  const SectorDevice* device = nullptr;  // where further sectors are read from
  uint64_t startSector = 0;              // sector in which the candidate file begins
  uint64_t currentSector = 0;            // sector a detector is looking at
  // Progress of the surrounding scan, in sectors; the length rules report from these.
  uint64_t processedBase = 0;
  uint64_t total = 0;
  int32_t secondsLeft = 0;
  uint64_t filesFound = 0;
  ScanProgressProc scanProc = nullptr;
  RecoverProgressProc recoverProc = nullptr;
  void* user = nullptr;
  int32_t weight = 0;
  int32_t callbackResult = 0;  // last answer of the callback during a length scan
  // The last carving detection was a transport stream: a packet grid that merely continues from the
  // previous sector is then not a new stream.
  bool tsContinuation = true;
  // The last carving detection was an mts stream: its repeated tables are not new files.
  bool mtsSeen = false;
  // Sectors already carved as transport streams (first, last), since the deep scan started.
  std::vector<std::pair<uint64_t, uint64_t>> tsRanges;
  // The bytes of the sectors from startSector on that the caller already holds (the walk's block from
  // the candidate's sector to its end): reads of those sectors are served from here instead of the
  // device. Set for one carving step only; empty otherwise.
  std::span<const uint8_t> held;

  // The 64 KiB block buffer of the length rules, allocated on first use and kept.
  uint8_t* WorkBuffer();

 private:
  std::unique_ptr<uint8_t[]> workBuffer_;
};

// Reads up to count sectors of the context's sector size at firstSector into buffer: the sectors the
// context holds from memory, the rest from its device, stopping at the device's end instead of
// refusing the whole read there (a file that ends near the end of a card keeps its tail). Returns the
// sectors read; 0 for no device and nothing held, a failed read or nothing left.
uint64_t ReadCarvingSectors(const CarvingContext& context, uint64_t firstSector, uint64_t count, uint8_t* buffer);

}  // namespace tallow
