// The wizard's entry for one listed volume, gap, whole disk or image file: what the scan job reads
// (the record or the image path and tag) and the engine it leaves behind, which the entry owns. The
// main window keeps the list; the job windows find a record's engine through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/disk_enumerator.h"
#include "engine/recovery_engine.h"

namespace tallow {

struct PartitionEntry {
  std::optional<PartitionRecord> partition;   // absent for an image file
  std::unique_ptr<IFileRecoveryParse> engine;  // set by the scan job; absent until scanned
  std::string imagePath;                       // empty for a partition
  uint16_t imageVolumeTag = 0;                 // the tag of an image file's engine
  // A partition (or gap) of an image file's table: listed under its image, opened by the image's
  // drive number like a disk's partition, never compared with the disks by a device refresh.
  bool inImage = false;

  bool IsImage() const { return !imagePath.empty() || !partition; }
  // The volume tag the entry's engine writes into its records: the image tag for an image file,
  // else the record's tag.
  uint16_t Identity() const;
  // The volume as a user recognises it: "sdb1 (CARD)", "sdb1", "sdb" for a whole disk, or the image
  // file's name.
  std::string DisplayName() const;
};

// The main window's list, in creation order. Entries are heap objects so that their addresses stay
// valid while the list grows (the disk list's rows and the job windows hold them).
using PartitionEntryList = std::vector<std::unique_ptr<PartitionEntry>>;

// "sdb1 (CARD)": the device name and, when there is one, the volume label.
std::string VolumeDisplayName(const PartitionRecord& record);

// The engine of the first entry whose identity equals the record's volume tag, or null.
IFileRecoveryParse* FindEngineForRecord(const PartitionEntryList& entries, const ResultRecord& record);
IFileRecoveryParse* FindEngineForRecord(const std::vector<PartitionEntry*>& entries, const ResultRecord& record);

// How a job window asks its owner for a record's engine (the main window answers from its list).
using EngineLookup = std::function<IFileRecoveryParse*(const ResultRecord& record)>;

// A volume tag for a new image entry that no live entry uses: one above the counter (which starts at
// 1000, so the first image gets 1001), skipping tags held by entries of the list. Updates counter.
uint16_t NextImageVolumeTag(const PartitionEntryList& entries, uint16_t* counter);

}  // namespace tallow
