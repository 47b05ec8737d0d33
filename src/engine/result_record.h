// ResultRecord: the 346-byte record of one found file or folder, the unit of every result file,
// listing, search, preview and recovery. In memory it is a plain struct; on disk it is encoded field
// by field, little-endian, at the offsets below.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tallow {

inline constexpr size_t kResultRecordSize = 346;
inline constexpr size_t kRecordNameSize = 260;

// Which engine wrote a record (the field at offset 2).
enum EngineCode : uint32_t {
  kEngineFastNtfs = 0,
  kEngineFastFat = 1,
  kEngineDeepNtfs = 2,
  kEngineDeepFat = 3,
  kEngineCarving = 4,
  kEngineFastExfat = 5,
  kEngineDeepExfat = 6,
};

struct ResultRecord {
  // Byte offsets of the fields in the stored record.
  static constexpr size_t kOffVolumeTag = 0;       // 2: drive letter / running number / image id
  static constexpr size_t kOffEngineCode = 2;      // 4: EngineCode
  static constexpr size_t kOffIsFolder = 6;        // 4: 1 folder, 0 file
  static constexpr size_t kOffIsDeleted = 10;      // 4: 1 when the entry (or an ancestor) is deleted
  static constexpr size_t kOffContentOk = 14;      // 4: 1 when the content check passed or none applies
  static constexpr size_t kOffRecordNumber = 18;   // 4: 1-based position in the main file
  static constexpr size_t kOffKeyLow = 22;         // 4: FAT first cluster / NTFS file-record number
  static constexpr size_t kOffEngineValue = 26;    // 4: engine-specific (fast FAT: bytes per cluster)
  static constexpr size_t kOffCreated = 30;        // 8: FILETIME
  static constexpr size_t kOffAccessed = 38;       // 8: FILETIME
  static constexpr size_t kOffModified = 46;       // 8: FILETIME
  static constexpr size_t kOffSize = 54;           // 8: bytes, 0 for folders
  static constexpr size_t kOffEnginePosition = 62; // 8: engine-specific
  static constexpr size_t kOffEntrySector = 70;    // 8: engine-specific
  static constexpr size_t kOffVolumeStart = 78;    // 8: absolute first sector of the volume
  static constexpr size_t kOffName = 86;           // 260: UTF-8, NUL-terminated

  uint16_t volumeTag = 0;
  uint32_t engineCode = 0;
  uint32_t isFolder = 0;
  uint32_t isDeleted = 0;
  uint32_t contentOk = 0;
  uint32_t recordNumber = 0;
  uint32_t keyLow = 0;
  uint32_t engineValue = 0;
  uint64_t created = 0;
  uint64_t accessed = 0;
  uint64_t modified = 0;
  uint64_t size = 0;
  uint64_t enginePosition = 0;
  uint64_t entrySector = 0;
  uint64_t volumeStart = 0;
  std::array<char, kRecordNameSize> name{};

  // The name up to its NUL (always within the 260 bytes).
  std::string_view Name() const;
  // Stores a UTF-8 name, cut at a character boundary so that it and its NUL fit 260 bytes.
  void SetName(std::string_view utf8);

  void Encode(std::span<uint8_t, kResultRecordSize> out) const;
  static ResultRecord Decode(std::span<const uint8_t, kResultRecordSize> in);
};

}  // namespace tallow
