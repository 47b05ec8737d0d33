/*
 * Names entries, matches result records to the entry whose volume tag they carry, and picks unused
 * tags for new image entries; all of these read the main window's list without changing it.
 */
#include "jobs/partition_entry.h"

#include <set>

namespace tallow {

uint16_t PartitionEntry::Identity() const { return IsImage() ? imageVolumeTag : partition->volumeTag; }

std::string PartitionEntry::DisplayName() const {
  if (!IsImage()) return VolumeDisplayName(*partition);
  size_t slash = imagePath.find_last_of('/');
  return slash == std::string::npos ? imagePath : imagePath.substr(slash + 1);
}

// Falls back to the root path's last component, then to the tag's number, so the name is never
// empty.
std::string VolumeDisplayName(const PartitionRecord& record) {
  std::string name = record.deviceName;
  if (name.empty()) {
    size_t slash = record.rootPath.find_last_of('/');
    name = slash == std::string::npos ? record.rootPath : record.rootPath.substr(slash + 1);
  }
  if (name.empty()) name = std::to_string(record.volumeTag);
  if (!record.volumeLabel.empty()) name += " (" + record.volumeLabel + ")";
  return name;
}

namespace {

template <class List>
IFileRecoveryParse* FindIn(const List& entries, const ResultRecord& record) {
  // Null entries are skipped; a matching entry that was not scanned yet yields its null engine
  // rather than a later entry's.
  for (const auto& entry : entries)
    if (entry && entry->Identity() == record.volumeTag) return entry->engine.get();
  return nullptr;
}

}  // namespace

IFileRecoveryParse* FindEngineForRecord(const PartitionEntryList& entries, const ResultRecord& record) {
  return FindIn(entries, record);
}

IFileRecoveryParse* FindEngineForRecord(const std::vector<PartitionEntry*>& entries, const ResultRecord& record) {
  return FindIn(entries, record);
}

// Example: a counter of 1000 with 1001 held by a live entry gives 1002 and leaves the counter at
// 1002; a counter of 65535 wraps to 1001.
uint16_t NextImageVolumeTag(const PartitionEntryList& entries, uint16_t* counter) {
  std::set<uint16_t> used;
  for (const auto& entry : entries)
    if (entry) used.insert(entry->Identity());
  uint16_t tag = *counter;
  do {
    ++tag;
    if (tag == 0) tag = 1001;  // wrapped around 65535: image tags stay above the partitions' numbers
  } while (used.count(tag));
  *counter = tag;
  return tag;
}

}  // namespace tallow
