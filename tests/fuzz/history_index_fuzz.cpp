// The scan history index "config": any bytes give a counter and the complete records, and every
// record writes back into its 1120 bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/scan_history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t counter = 0;
  std::vector<tallow::HistoryRecord> records;
  tallow::ScanHistory::ParseIndex(std::span<const uint8_t>(data, size), &counter, &records);
  if (records.size() != (size < tallow::kHistoryHeaderSize ? 0 : (size - tallow::kHistoryHeaderSize) / tallow::kHistoryRecordSize))
    __builtin_trap();
  std::array<uint8_t, tallow::kHistoryRecordSize> bytes{};
  for (const auto& r : records) {
    r.Encode(bytes);
    tallow::HistoryRecord back = tallow::HistoryRecord::Decode(bytes);
    if (back.firstSector != r.firstSector || back.offset != r.offset || back.scanFolder.size() > 4 * 259) __builtin_trap();
  }
  return 0;
}
