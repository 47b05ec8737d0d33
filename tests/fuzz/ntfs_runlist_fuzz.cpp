// Run-list decoding of arbitrary bytes, then placing the runs and mapping records through them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/ntfs_structures.h"
#include "platform/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An attribute header of 0x40 bytes with its run list at 0x40, followed by the input.
  std::vector<uint8_t> attribute(0x40, 0);
  attribute.insert(attribute.end(), data, data + size);
  tallow::StoreLE32(attribute, 0, tallow::kAttrData);
  tallow::StoreLE32(attribute, 4, static_cast<uint32_t>(attribute.size()));
  attribute[8] = 1;
  tallow::StoreLE16(attribute, 0x20, 0x40);
  tallow::NtfsAttribute a;
  a.type = tallow::kAttrData;
  a.length = static_cast<uint32_t>(attribute.size());
  a.nonResident = true;
  a.bytes = attribute;
  std::vector<tallow::NtfsRun> runs;
  tallow::DecodeRunList(a, runs);
  (void)tallow::PlaceRuns(runs);
  std::vector<tallow::NtfsRun> joined = runs;
  tallow::AppendExtentRuns(joined, runs);
  (void)tallow::PlaceRuns(joined);
  tallow::NtfsGeometry g = tallow::NtfsGeometry::Make(63, 512, size > 0 ? data[0] : 8);
  for (uint64_t n : {uint64_t{0}, uint64_t{5}, uint64_t{1} << 20, UINT64_MAX}) (void)tallow::RecordToSector(joined, g, n);
  return 0;
}
