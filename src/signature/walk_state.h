// The state of a deep scan's walk, saved beside its results so that a stopped scan (Ctrl-C, Cancel,
// or a process that was killed) continues with the same findings as a scan that ran through: where
// the walk stood, how many records each result file held at that point (anything appended later is
// dropped when the scan continues, and walked again), the carving context's stream memory, and what
// the deep FAT and deep NTFS engines held in memory (their own encodings). The file is written
// whole to a temporary name and renamed over the old one (version 1 when the deep exFAT engine holds
// nothing, so that such a state reads as before; version 2 adds its result file and state); it is read as untrusted bytes: any length,
// count or checksum that does not fit makes the whole file count as damaged.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallow {

inline constexpr std::string_view kWalkStateFile = ".walk";
// The engines whose result files the state counts, in this order.
enum WalkStore : size_t {
  kWalkStoreFast = 0,
  kWalkStoreCarving,
  kWalkStoreDeepFat,
  kWalkStoreDeepNtfs,
  kWalkStoreDeepExfat,  // only in states of version 2
  kWalkStores
};

struct WalkStoreMark {
  std::string name;      // result file in the scan folder; empty when the engine had none
  uint64_t records = 0;  // records it held at the save
};

struct WalkState {
  // The deep engines finished after the walk: the folder holds the scan's complete results.
  bool finished = false;
  bool freeSpace = false;
  uint64_t rangeStart = 0;   // the range being walked, relative to the volume
  uint64_t rangeLength = 0;
  uint64_t offset = 0;       // inside that range
  uint64_t processed = 0;
  std::array<WalkStoreMark, kWalkStores> stores;
  bool tsContinuation = true;
  bool mtsSeen = false;
  std::vector<std::pair<uint64_t, uint64_t>> tsRanges;
  std::vector<uint8_t> fatState;
  std::vector<uint8_t> ntfsState;
  std::vector<uint8_t> exfatState;
};

inline constexpr size_t kMaxWalkStateBytes = size_t{256} << 20;
inline constexpr size_t kMaxWalkStateTsRanges = size_t{1} << 20;

std::vector<uint8_t> EncodeWalkState(const WalkState& state);
// False (and *state untouched) for bytes that are not a whole, undamaged state.
bool DecodeWalkState(std::span<const uint8_t> bytes, WalkState* state);

// In the scan folder: written through a temporary file, synced and renamed.
bool WriteWalkState(const std::string& scanFolder, const WalkState& state);
bool ReadWalkState(const std::string& scanFolder, WalkState* state);

}  // namespace tallow
