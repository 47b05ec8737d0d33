// Fix-ups on arbitrary bytes: the first two bytes choose the record size, the rest is the record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/ntfs_structures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32_t recordSize = static_cast<uint32_t>(data[0] | data[1] << 8) * 4;
  std::vector<uint8_t> record(data + 2, data + size);
  if (tallow::ApplyFixups(record, recordSize)) {
    tallow::NtfsRecordHeader h = tallow::ParseRecordHeader(record);
    tallow::WalkAttributes(record, h.firstAttribute, tallow::AttributeLimit(record, h, recordSize),
                           [](const tallow::NtfsAttribute&) { return true; });
  }
  return 0;
}
