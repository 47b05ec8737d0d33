// The carving step: given a sector, decide whether a known file starts there, name it and measure how
// many bytes belong to it. Lengths come from the file's own structure where the format states it
// (container_lengths.h), from a size field in the header, from an end marker found in the sectors
// that follow, or from the distance to the next sector that starts another file or holds file-system
// metadata, within a cap per format. All state lives in the CarvingContext the caller hands in.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "disk/sector_device.h"
#include "formats/carving_context.h"
#include "formats/format_table.h"

namespace tallow {

// Caps of the scanning rules: the largest length such a rule can reach.
inline constexpr uint64_t kCapMid = 8ull << 20;
inline constexpr uint64_t kCapPicture = 128ull << 20;   // jpg gif png psd tif, and bmp's size field
inline constexpr uint64_t kCapSmallMedia = 256ull << 20;  // mp2 mmf fla, and swf/wmv size fields
inline constexpr uint64_t kCapAudio = 2ull << 30;       // mp3 ape
inline constexpr uint64_t kCapVideo = 6ull << 30;       // mpeg mp4 rm flv 3gp mts mxf mov
inline constexpr uint64_t kCapStream = 64ull << 30;     // mkv ts
inline constexpr uint64_t kCapDocument = 512ull << 20;  // pdf, compound files whose table cannot be read
inline constexpr uint64_t kCapArchive = 4ull << 30;     // zip and the formats on zip (docx, jar, ...), compound files
// heic, avif, cr3 and webp take kCapPicture.

// What one carving step found.
struct CarvedFile {
  std::string name;        // "<start sector>.<extension>", e.g. "2048.jpg"
  int32_t typeId = kTypeNone;
  uint64_t length = 0;     // bytes from the first byte of the start sector
};

// Where the walk that carves stands; handed through to the scan callback while a length rule reads
// ahead.
struct WalkProgress {
  uint64_t processed = 0;  // sectors of the walk done
  uint64_t total = 0;      // sectors the walk covers
  int32_t secondsLeft = -1;
  uint64_t filesFound = 0;
};

// The carving step for one sector, in context. bytes holds the sector's bytes (sectorSize of them are
// looked at when present) and, behind them, those of the following sectors the caller already holds
// (the rest of the walk's block): the length rules and detectors take those from memory and read the
// sectors behind them from device.
// Returns 0 with *out filled when a file with a length rule starts here, 87 when nothing is carved at
// this sector, and -9527 when the progress callback cancelled during the length scan (*out then holds
// what was measured so far, but the caller must not record it). Read failures are never errors: they
// end the rule's scan, and the length found so far stands.
int32_t DetectAndMeasure(CarvingContext& context, uint32_t sectorSize, const SectorDevice* device,
                         std::span<const uint8_t> bytes, uint64_t startSector, const WalkProgress& progress,
                         CarvedFile* out);

// Looks at the sectors of block in order, advancing the context's current sector by one for each, and
// stops at the first that starts a known file or holds file-system metadata: *length grows by that
// sector's offset in the block and the answer is true. An answer of ignoredType does not count (MPEG
// streams repeat their pack header throughout, every mp2 frame starts like an mp2 file); that sector
// still takes the metadata test.
bool FindNextHeader(CarvingContext& context, std::span<const uint8_t> block, uint64_t* length,
                    int32_t ignoredType = kTypeNone);

// Whether a sector holds NTFS or FAT metadata or a boot sector: an NTFS file record, log restart page,
// index buffer or attribute definition table, a FAT/NTFS/exFAT boot sector, or FAT directory entries.
bool IsFileSystemStructure(std::span<const uint8_t> sector);

}  // namespace tallow
