// The attribute walk over an arbitrary record, decoding every $FILE_NAME and every run list met,
// naming every attribute and looking up every stream by its instance.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ntfs/ntfs_structures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> record(data, size);
  // The same parsed header serves both record sizes below; only the attribute limit changes with
  // the size.
  tallow::NtfsRecordHeader h = tallow::ParseRecordHeader(record);
  for (uint32_t recordSize : {1024u, 4096u}) {
    // Runs from every non-resident attribute in one pass collect here, so PlaceRuns gets the
    // combined list after the walk.
    std::vector<tallow::NtfsRun> runs;
    // AttributeLimit bounds the walk for the given record size, so the same bytes are walked once
    // with a 1024-byte limit and once with a 4096-byte limit.
    tallow::WalkAttributes(record, h.firstAttribute, tallow::AttributeLimit(record, h, recordSize),
                           [&](const tallow::NtfsAttribute& a) {
                             if (a.type == tallow::kAttrFileName) (void)tallow::ParseFileName(a);
                             if (a.nonResident) tallow::DecodeRunList(a, runs);
                             (void)a.RealSize();
                             // For listed streams, the attribute's own instance is looked up again
                             // from the first attribute under the same limit, which sends
                             // FindStream over the same walk.
                             if (tallow::IsListedStream(a)) {
                               (void)tallow::StreamFileName("file.bin", tallow::AttributeName(a));
                               tallow::NtfsAttribute found;
                               (void)tallow::FindStream(record, h.firstAttribute,
                                                        tallow::AttributeLimit(record, h, recordSize), a.instance,
                                                        &found);
                             }
                             return true;
                           });
    (void)tallow::PlaceRuns(runs);
  }
  return 0;
}
