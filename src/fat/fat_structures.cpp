/*
 * Reads and sanity-checks the on-disk parts of a FAT volume from raw byte spans. ParseFatGeometry
 * turns a boot sector into a FatGeometry. FatTable::Load keeps that geometry and a device, and
 * reads FAT entries through a window of the first FAT that FillWindow refills on demand.
 * AllocationMap::Build walks every cluster's entry through that table to set one bit per used
 * cluster, and NextFreeRange then scans those bits for runs of free sectors. Directory entries are
 * decoded field by field, named from their short or assembled long names, dated through
 * DosDateTimeToFileTime, and judged by EntryLooksValid and DirBlockLooksValid.
 */
#include "fat/fat_structures.h"

#include <algorithm>
#include <cstring>

#include "disk/boot_sector.h"
#include "platform/byte_order.h"
#include "platform/error_codes.h"
#include "platform/file_time.h"
#include "platform/text_encoding.h"

namespace tallow {

using O = FatDirOffsets;

// ---- directory entries ----

FatDirEntry DecodeDirEntry(std::span<const uint8_t> entry) {
  // Fields are read through Load8/LoadLE16/LoadLE32, so a span shorter than 32 bytes yields an
  // entry whose missing fields are zero.
  FatDirEntry e;
  // Name bytes are copied as stored, so a leading 0x05 or 0xE5 marker stays in name[0] and
  // IsDeleted can see it.
  for (size_t i = 0; i < e.name.size(); ++i) e.name[i] = Load8(entry, O::kName + i);
  e.attributes = Load8(entry, O::kAttributes);
  e.createdHundredths = Load8(entry, O::kCreatedHundredths);
  e.createdTime = LoadLE16(entry, O::kCreatedTime);
  e.createdDate = LoadLE16(entry, O::kCreatedDate);
  e.accessedDate = LoadLE16(entry, O::kAccessedDate);
  e.clusterHigh = LoadLE16(entry, O::kClusterHigh);
  e.writtenTime = LoadLE16(entry, O::kWrittenTime);
  e.writtenDate = LoadLE16(entry, O::kWrittenDate);
  e.clusterLow = LoadLE16(entry, O::kClusterLow);
  e.size = LoadLE32(entry, O::kSize);
  return e;
}

uint8_t ShortNameChecksum(std::span<const uint8_t> name11) {
  uint8_t sum = 0;
  // Rotates the 8-bit sum right by one (bit 0 moves to bit 7), then adds the next byte modulo 256.
  // For example, a sum of 0x03 becomes 0x81 before the addition. DirBlockLooksValid compares this
  // value with the checksum byte of the long-name entries before a short entry.
  for (size_t i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7 | sum >> 1) + Load8(name11, i));
  return sum;
}

std::array<char16_t, kFatLongNameChars> LongNameChars(std::span<const uint8_t> entry) {
  // These are the byte offsets of the 13 little-endian UTF-16 units. They skip the order byte 0,
  // bytes 11-13 (the attribute and checksum among them) and the zero cluster word at 26.
  static constexpr std::array<uint8_t, kFatLongNameChars> kOffsets = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  std::array<char16_t, kFatLongNameChars> chars{};
  for (size_t i = 0; i < chars.size(); ++i) chars[i] = static_cast<char16_t>(LoadLE16(entry, kOffsets[i]));
  return chars;
}

bool FatLongName::Prepend(std::span<const uint8_t> entry) {
  // fill_ counts the unused units at the front of units_. It starts at 260 and each entry takes
  // 13, so after 20 entries it reaches 0 and the 21st Prepend fails.
  if (fill_ < kFatLongNameChars) return false;
  fill_ -= kFatLongNameChars;
  auto chars = LongNameChars(entry);
  std::copy(chars.begin(), chars.end(), units_.begin() + static_cast<ptrdiff_t>(fill_));
  // Each entry overwrites the checksum, so after a chain it holds the checksum of the entry
  // prepended last.
  checksum_ = Load8(entry, O::kCreatedHundredths);
  return true;
}

std::string FatLongName::ToUtf8() const {
  // The assembled name occupies units_[fill_, 260). An Empty name gives an empty view, and so an
  // empty string.
  std::u16string_view units(units_.data() + fill_, kFatLongNameCapacity - fill_);
  size_t nul = units.find(u'\0');
  if (nul != std::u16string_view::npos) units = units.substr(0, nul);
  return Utf16ToUtf8(units);
}

size_t TrimBlanks(const char* text, size_t length) {
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

std::string ShortEntryName(std::span<const uint8_t> entry, bool withExtension) {
  char raw[11];
  for (size_t i = 0; i < 11; ++i) raw[i] = static_cast<char>(Load8(entry, i));
  // Deletion is tested before the 0x05 substitution, so a stored 0x05 (a real 0xE5 character)
  // never reads as deleted.
  const bool deleted = static_cast<uint8_t>(raw[0]) == kFatDeletedMark;
  if (static_cast<uint8_t>(raw[0]) == kFatKanjiE5) raw[0] = static_cast<char>(0xE5);
  // The base is the first 8 bytes with trailing blanks removed, lower-cased as ASCII before the
  // code page 437 conversion.
  std::string base = ToLowerAscii(std::string_view(raw, TrimBlanks(raw, 8)));
  // For a deleted entry, the overwritten first byte becomes '!' and only the rest is converted:
  // stored bytes 0xE5 'I' 'L' 'E' give "!ile".
  std::string name = deleted && !base.empty() ? "!" + Cp437ToUtf8(std::string_view(base).substr(1)) : Cp437ToUtf8(base);
  // Only the extension's first byte decides whether it is present; a blank there drops the whole
  // extension.
  if (withExtension && raw[8] != ' ') {
    std::string ext = ToLowerAscii(std::string_view(raw + 8, TrimBlanks(raw + 8, 3)));
    name += '.';
    name += Cp437ToUtf8(ext);
  }
  return name;
}

// ---- time stamps ----

bool DosDateTimeToFileTime(uint16_t date, uint16_t time, uint32_t milliseconds, uint64_t* fileTime) {
  *fileTime = 0;
  // *fileTime is already 0, so any rejection leaves it 0. The fields are unpacked without range
  // checks; rejecting impossible values is left to SystemTimeToFileTime, whose failure is returned
  // as false.
  SystemTime st;
  st.day = date & 0x1F;
  st.month = (date >> 5) & 0x0F;
  st.year = static_cast<uint16_t>(1980 + (date >> 9));
  // Milliseconds of 1000 or more carry into the seconds: a stored second field of 10 with 1500 ms
  // gives second 21 and 500 milliseconds.
  st.second = static_cast<uint16_t>((time & 0x1F) * 2 + milliseconds / 1000);
  st.minute = (time >> 5) & 0x3F;
  st.hour = time >> 11;
  st.milliseconds = static_cast<uint16_t>(milliseconds % 1000);
  uint64_t value = 0;
  if (!SystemTimeToFileTime(st, &value)) return false;
  *fileTime = value;
  return true;
}

bool ConvertCreated(std::span<const uint8_t> entry, uint64_t* fileTime) {
  // The hundredths byte runs to 199: each whole 100 is one more second, the rest 10 ms each.
  uint32_t hundredths = Load8(entry, O::kCreatedHundredths);
  return DosDateTimeToFileTime(LoadLE16(entry, O::kCreatedDate), LoadLE16(entry, O::kCreatedTime), hundredths * 10,
                               fileTime);
}

bool ConvertAccessed(std::span<const uint8_t> entry, uint64_t* fileTime) {
  return DosDateTimeToFileTime(LoadLE16(entry, O::kAccessedDate), 0, 0, fileTime);
}

bool ConvertWritten(std::span<const uint8_t> entry, uint64_t* fileTime) {
  // The write stamp has no sub-second byte, so milliseconds is 0.
  return DosDateTimeToFileTime(LoadLE16(entry, O::kWrittenDate), LoadLE16(entry, O::kWrittenTime), 0, fileTime);
}

// ---- plausibility ----

namespace {

// Returns 0 if the conversion fails, because ft starts at 0 and the result is not checked.
uint64_t FileTimeOf(uint16_t year) {
  SystemTime st;
  st.year = year;
  st.month = 1;
  st.day = 1;
  uint64_t ft = 0;
  SystemTimeToFileTime(st, &ft);
  return ft;
}

// Live short entries carry believable times: 1990-01-01 00:00:00 to 2050-01-01 00:00:00.
bool TimesInWindow(std::span<const uint8_t> entry) {
  // These function-local statics are computed once, on the first call.
  static const uint64_t kFirst = FileTimeOf(1990);
  static const uint64_t kLast = FileTimeOf(2050);
  uint64_t t = 0;
  // t is shared by all three conversions; each lambda call checks the value its conversion just
  // wrote, and a failed conversion fails the test. Because && short-circuits, later stamps are not
  // converted once one fails.
  auto inWindow = [&](bool converted) { return converted && t >= kFirst && t <= kLast; };
  return inWindow(ConvertCreated(entry, &t)) && inWindow(ConvertAccessed(entry, &t)) &&
         inWindow(ConvertWritten(entry, &t));
}

// Bytes treated as impossible in a stored short name: control bytes, lower-case ASCII letters and
// the listed punctuation.
bool IsForbiddenNameByte(uint8_t b) {
  if (b < 0x20) return true;
  if (b >= 'a' && b <= 'z') return true;
  // strchr also matches the string's terminating NUL. The explicit b != 0 keeps that match from
  // counting, although 0 is already caught by b < 0x20.
  return std::strchr("\"*.:<>?\\|", b) != nullptr && b != 0;
}

// A lone "." or ".." entry fails here because of its dots. EntryLooksValid accepts such entries
// only as the pair, before this test runs.
bool ShortNameBytesPlausible(std::span<const uint8_t> entry) {
  for (size_t i = 0; i < 11; ++i)
    if (IsForbiddenNameByte(Load8(entry, i))) return false;
  return true;
}

}  // namespace

bool IsDotPair(std::span<const uint8_t> entries) {
  // Needs both entries inside the span. Each must be a directory of size 0, the first starting
  // with '.' and the second with ".."; the rest of the names is not examined.
  if (entries.size() < 2 * kFatDirEntrySize) return false;
  auto isEmptyDirectory = [&](size_t at) {
    return (Load8(entries, at + O::kAttributes) & kFatAttrDirectory) != 0 && LoadLE32(entries, at + O::kSize) == 0;
  };
  return entries[0] == '.' && isEmptyDirectory(0) && entries[32] == '.' && entries[33] == '.' && isEmptyDirectory(32);
}

bool EntryLooksValid(std::span<const uint8_t> entries) {
  if (entries.size() < kFatDirEntrySize) return false;
  // The dot pair is accepted before any other rule, so its times and name bytes are never tested.
  if (IsDotPair(entries)) return true;
  const FatDirEntry e = DecodeDirEntry(entries);
  const uint8_t a = e.attributes;
  const bool directoryBit = (a & kFatAttrDirectory) != 0;

  // A file without data has no first cluster.
  if (e.size == 0 && !directoryBit && (e.clusterHigh != 0 || e.clusterLow != 0)) return false;
  // A volume label must have no size and no cluster. Any other byte with the label bit set is
  // rejected unless the whole byte is the long-name value 0x0F.
  if (a == kFatAttrVolumeLabel) {
    if (e.size != 0 || e.clusterHigh != 0 || e.clusterLow != 0) return false;
  } else if (a != kFatAttrLongName && (a & kFatAttrVolumeLabel) != 0) {
    return false;
  }
  // Read-only directories are rejected, and so are the two top attribute bits (0xC0), which no
  // defined attribute uses.
  if (directoryBit && (a & kFatAttrReadOnly) != 0) return false;
  if ((a & 0xC0) != 0) return false;

  if (a == kFatAttrLongName) {
    // For a live long-name entry, the order number without the last-part bit may not exceed 20:
    // 0x43 gives 3 and passes, 0x55 gives 21 and fails. Deleted entries hold 0xE5 there and skip
    // the test.
    if (!e.IsDeleted() && (e.Order() & ~kFatLongNameLast) > kFatMaxLongNameOrder) return false;
  } else {
    // Time stamps are checked only for live non-directory entries. Volume labels skip the
    // name-byte test.
    if (!e.IsDeleted() && !directoryBit && !TimesInWindow(entries)) return false;
    if (a != kFatAttrVolumeLabel && !ShortNameBytesPlausible(entries)) return false;
  }

  // A live directory must record size 0, and a long-name entry must keep its cluster word at 26
  // zero.
  if (!e.IsDeleted() && directoryBit && e.size != 0) return false;
  if (a == kFatAttrLongName && e.clusterLow != 0) return false;
  if (a > 0x3F) return false;
  // A plain file must carry the archive bit.
  return a == kFatAttrVolumeLabel || a == kFatAttrLongName || directoryBit || (a & kFatAttrArchive) != 0;
}

namespace {

// The short-entry tests a directory block adds to EntryLooksValid.
bool ShortEntryFitsBlock(std::span<const uint8_t> entry) {
  const uint8_t a = Load8(entry, O::kAttributes);
  uint64_t created = 0;
  // Unlike EntryLooksValid, this requires a creation stamp even for directories and deleted
  // entries, and a stamp that converts to 0 counts as missing. Volume labels are exempt.
  if (a != kFatAttrVolumeLabel && (!ConvertCreated(entry, &created) || created == 0)) return false;
  // Base name and extension: no control bytes, no dots, and blanks only as padding.
  for (auto [from, to] : {std::pair<size_t, size_t>{0, 8}, std::pair<size_t, size_t>{8, 11}}) {
    // blank becomes true at the first padding blank, so any non-blank after it fails the entry;
    // for example, "A B" in the base fails.
    bool blank = false;
    for (size_t i = from; i < to; ++i) {
      uint8_t b = Load8(entry, i);
      if (b < 0x20 || b == '.') return false;
      if (b == ' ') blank = true;
      else if (blank) return false;
    }
  }
  // Double-byte characters come in pairs.
  size_t i = Load8(entry, 0) == kFatDeletedMark ? 1 : 0;
  // Walks name bytes 0-10: a byte above 0x7F must be followed by another above 0x7F, and the pair
  // is skipped. For example, 0x81 0x40 fails. A deleted entry starts at byte 1, because byte 0 is
  // the 0xE5 mark. Since i stays at most 9, i + 1 stays within the 11 name bytes.
  while (i <= 9) {
    if (Load8(entry, i) > 0x7F) {
      if (Load8(entry, i + 1) <= 0x7F) return false;
      i += 2;
    } else {
      ++i;
    }
  }
  return true;
}

}  // namespace

// Judges the entries one by one. The first end mark stops the scan, and the block then passes only
// if the mark is not in the first entry and every byte from there to the block's end is 0. A block
// shorter than 32 bytes has count 0 and passes.
bool DirBlockLooksValid(std::span<const uint8_t> block) {
  const size_t count = block.size() / kFatDirEntrySize;
  for (size_t n = 0; n < count; ++n) {
    // rest runs to the block's end, so EntryLooksValid can also see the following entry when it
    // checks for the dot pair.
    std::span<const uint8_t> rest = block.subspan(n * kFatDirEntrySize);
    std::span<const uint8_t> entry = rest.first(kFatDirEntrySize);
    if (entry[0] == kFatEndMark) {
      if (n == 0) return false;
      return std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; });
    }
    if (!EntryLooksValid(rest)) return false;
    // A pattern that repeats every 16 bytes is not a directory entry.
    if (std::memcmp(entry.data() + 1, entry.data() + 17, 14) == 0) return false;
    // Every following long-name entry, up to 20 of them, must carry the same checksum. The first
    // short entry after them must produce that ShortNameChecksum unless it is deleted. Reaching
    // the block's end cuts the chain short without failing. The outer loop checks these entries
    // again when it reaches them.
    if (entry[O::kAttributes] == kFatAttrLongName) {
      const uint8_t checksum = entry[O::kCreatedHundredths];
      for (size_t k = 1; k <= kFatMaxLongNameOrder && n + k < count; ++k) {
        std::span<const uint8_t> next = block.subspan((n + k) * kFatDirEntrySize);
        if (!EntryLooksValid(next)) return false;
        if (next[O::kAttributes] == kFatAttrLongName) {
          if (next[O::kCreatedHundredths] != checksum) return false;
          continue;
        }
        if (next[0] != kFatDeletedMark && ShortNameChecksum(next.first(11)) != checksum) return false;
        break;
      }
    } else if (!ShortEntryFitsBlock(entry)) {
      return false;
    }
  }
  return true;
}

// ---- boot sector and geometry ----

uint64_t FatGeometry::FatEntryCapacity() const {
  // FAT12 packs two entries into three bytes, so 512 FAT bytes hold 512*2/3 = 341 entries. FAT16
  // uses 2 bytes per entry and FAT32 uses 4.
  switch (type) {
    case FatType::kFat12: return FatBytes() * 2 / 3;
    case FatType::kFat16: return FatBytes() / 2;
    case FatType::kFat32: break;
  }
  return FatBytes() / 4;
}

uint64_t FatGeometry::ClusterSector(uint32_t cluster) const {
  // On FAT12/16, cluster 0 means the fixed root directory region that lies just before the data
  // area.
  if (cluster == 0 && !IsFat32()) return RootDirSector();
  // ".." of a folder in the FAT32 root names cluster 0: the root.
  if (cluster == 0 && IsFat32() && rootCluster >= 2) cluster = rootCluster;
  // Cluster 1, and FAT32 cluster 0 when there is no usable root cluster, map to cluster 2, the
  // first sector of the data area.
  if (cluster < 2) cluster = 2;
  // For example, with volumeStart 2048, firstDataSector 100 and 4 sectors per cluster, cluster 5
  // starts at 2048 + 100 + 3*4 = 2160.
  return volumeStart + firstDataSector + uint64_t{cluster - 2} * sectorsPerCluster;
}

uint64_t FatGeometry::DataClusters() const {
  // A volume with no data area or with a zero cluster size has 0 clusters, and the division below
  // is never reached.
  if (totalSectors <= firstDataSector || sectorsPerCluster == 0) return 0;
  uint64_t sectors = totalSectors - firstDataSector;
  // Rounds up: 1001 data sectors at 4 per cluster give 250 + 1 = 251 clusters.
  return sectors / sectorsPerCluster + (sectors % sectorsPerCluster != 0 ? 1 : 0);
}

FatLink FatGeometry::Classify(uint32_t value) const {
  if (value == 0) return FatLink::kFree;
  switch (type) {
    case FatType::kFat12: return value >= 0xFF8 ? FatLink::kEnd : FatLink::kNext;
    case FatType::kFat16: return value >= 0xFFF8 ? FatLink::kEnd : FatLink::kNext;
    case FatType::kFat32: break;
  }
  // Only the low 28 bits count, so both 0xFFFFFFFF and 0x0FFFFFFF end a chain.
  return (value & 0x0FFFFFFF) >= 0x0FFFFFF8 ? FatLink::kEnd : FatLink::kNext;
}

bool ParseFatGeometry(std::span<const uint8_t> boot, uint64_t volumeStart, FatGeometry* geometry, const char** why) {
  // reject stores the failing field's name in *why when the caller passed a pointer, and always
  // returns false so each check can return it directly.
  auto reject = [&](const char* field) {
    if (why) *why = field;
    return false;
  };
  const BootFields b = DecodeBootFields(boot);
  FatGeometry g;
  g.volumeStart = volumeStart;
  g.sectorSize = b.bytesPerSector;
  // The power-of-two test clears the lowest set bit: 4096 & 4095 is 0, while 1536 & 1535 is 1024
  // and fails.
  if (g.sectorSize < 512 || g.sectorSize > 32768 || (g.sectorSize & (g.sectorSize - 1)) != 0)
    return reject("bytes per sector");
  g.sectorsPerCluster = b.sectorsPerCluster;
  if (g.sectorsPerCluster == 0) return reject("sectors per cluster");
  g.reservedSectors = b.reservedSectors;
  g.fatCount = b.fatCount;
  // The 16-bit total is used when it is non-zero; the 32-bit field is read only when it is 0.
  g.totalSectors = b.totalSectors16 != 0 ? b.totalSectors16 : b.totalSectors32;

  // FAT32 is decided by the decoded boot fields, not by a cluster count; FAT12 versus FAT16 is
  // decided by counting clusters below.
  const bool fat32 = b.fat32Type;
  if (fat32) {
    g.type = FatType::kFat32;
    g.sectorsPerFat = b.sectorsPerFat32;
    g.rootCluster = b.rootCluster;
    g.rootDirSectors = 0;
  } else {
    g.sectorsPerFat = b.sectorsPerFat16;
    g.rootCluster = 0;
    // The root directory's size is the boot sector's root entry count, rounded up to sectors.
    uint32_t rootEntries = b.rootEntries;
    // For example, 512 root entries with 512-byte sectors give (512*32 + 511)/512 = 32 sectors. A
    // count of 0 falls back to kFatDefaultRootSectors.
    g.rootDirSectors = rootEntries == 0 ? kFatDefaultRootSectors
                                        : (rootEntries * uint32_t{kFatDirEntrySize} + g.sectorSize - 1) / g.sectorSize;
  }
  // The sectors before cluster 2 are the reserved area, every FAT copy, then the FAT12/16 root
  // directory. The 64-bit arithmetic keeps large FATs from wrapping.
  g.firstDataSector = uint64_t{g.reservedSectors} + uint64_t{g.fatCount} * g.sectorsPerFat + g.rootDirSectors;
  // A total of 0 skips this check, so such a volume is accepted with no data clusters.
  if (g.totalSectors != 0 && g.firstDataSector >= g.totalSectors) return reject("data area beyond the volume");
  if (!fat32) {
    uint64_t clusters = g.totalSectors > g.firstDataSector ? (g.totalSectors - g.firstDataSector) / g.sectorsPerCluster : 0;
    // This counts whole clusters (rounded down), unlike DataClusters, which also counts a partial
    // last cluster.
    g.type = clusters < 4085 ? FatType::kFat12 : FatType::kFat16;
  }
  *geometry = g;
  return true;
}

// ---- the FAT ----

int32_t FatTable::Load(const SectorDevice* device, const FatGeometry& geometry) {
  device_ = device;
  geometry_ = geometry;
  window_.clear();
  windowBytes_ = 0;
  windowSector_ = 0;
  // All table state is reset before any return, so a reload never keeps a window from an earlier
  // volume.
  uint64_t fatBytes = geometry.FatBytes();
  if (fatBytes == 0) return kSuccess;  // no FAT: chains are taken as contiguous
  // No larger than what the device holds from the FAT's start (at least one sector, so that the
  // table counts as loaded and its reads fail as reads).
  if (device) {
    // Converts the device's size into volume sectors: 1,000,000 device sectors of 512 bytes give
    // 125,000 volume sectors of 4096 bytes.
    uint64_t deviceEnd = device->totalSectors * device->sectorSize / geometry.sectorSize;
    uint64_t held = deviceEnd > geometry.FirstFatSector() ? deviceEnd - geometry.FirstFatSector() : 0;
    fatBytes = std::min(fatBytes, std::max<uint64_t>(held, 1) * geometry.sectorSize);
  }
  // The window is the smaller of 16 MiB and the clamped FAT size. Both are whole sectors, so
  // FillWindow can divide the window evenly.
  window_.assign(static_cast<size_t>(std::min<uint64_t>(kFatWindowBytes, fatBytes)), 0);
  return FillWindow(0);
}

// shrink_to_fit releases the window's memory. Loaded is then false, and ReadFatEntry falls back to
// contiguous chains.
void FatTable::Unload() {
  window_.clear();
  window_.shrink_to_fit();
  windowBytes_ = 0;
}

int32_t FatTable::FillWindow(uint64_t fatSectorIndex) {
  // windowBytes_ is cleared first, so after any failure below the window is empty and the next
  // ReadFatEntry tries to refill it.
  windowBytes_ = 0;
  windowSector_ = fatSectorIndex;
  const uint32_t ss = geometry_.sectorSize;
  if (!device_ || fatSectorIndex >= geometry_.sectorsPerFat) return kErrorReadFault;
  // Reads as many sectors as the window holds, but never past the end of the first FAT.
  uint64_t count = std::min<uint64_t>(window_.size() / ss, geometry_.sectorsPerFat - fatSectorIndex);
  uint64_t first = geometry_.FirstFatSector() + fatSectorIndex;
  // The device counts its own sectors; never ask for sectors past its end.
  uint64_t deviceEnd = device_->totalSectors * device_->sectorSize / ss;
  if (first >= deviceEnd) return kErrorReadFault;
  count = std::min(count, deviceEnd - first);
  uint64_t read = 0;
  int32_t rc = ReadSectors(*device_, count, window_.data(), first, ss, &read);
  // A partial read still succeeds; only the sectors actually read become valid window bytes.
  windowBytes_ = static_cast<size_t>(read * ss);
  if (read != 0) return kSuccess;
  // A failing card. The sector itself read directly (through the page cache a bad sector beside it
  // fails it too), else the same sectors of the second FAT, which holds the same table.
  if (SectorRereader(device_->fd.Get(), ss).Read(first * ss, 1, window_.data(), nullptr) == 0) {
    // Only the single reread sector is valid, so the window shrinks to one sector, and entries
    // beyond it trigger another fill.
    windowBytes_ = ss;
    return kSuccess;
  }
  // The second FAT starts sectorsPerFat sectors after the first, so the same FAT sector lies that
  // far on.
  const uint64_t copy = first + geometry_.sectorsPerFat;
  if (geometry_.fatCount > 1 && copy < deviceEnd) {
    ReadSectors(*device_, std::min(count, deviceEnd - copy), window_.data(), copy, ss, &read);
    windowBytes_ = static_cast<size_t>(read * ss);
    if (read != 0) return kSuccess;
  }
  // The first read's own error code is preferred; a read that reported success but returned no
  // sectors becomes kErrorReadFault.
  return rc != kSuccess ? rc : kErrorReadFault;
}

int32_t FatTable::ReadFatEntry(uint32_t cluster, uint32_t* value) {
  if (window_.empty()) {
    *value = cluster + 1;
    return kSuccess;
  }
  *value = 0;
  uint64_t offset = 0;
  uint64_t width = 2;
  switch (geometry_.type) {
    // FAT12 entries are 1.5 bytes long: cluster 5 starts at byte 5 + 5/2 = 7.
    case FatType::kFat12: offset = uint64_t{cluster} + cluster / 2; break;
    case FatType::kFat16: offset = uint64_t{cluster} * 2; break;
    case FatType::kFat32: offset = uint64_t{cluster} * 4; width = 4; break;
  }
  // An entry past the first FAT would be read from the second FAT or the data area.
  if (offset + width > geometry_.FatBytes()) return kErrorReadFault;
  const uint64_t ss = geometry_.sectorSize;
  uint64_t windowStart = windowSector_ * ss;
  // When any byte of the entry lies outside the window, the window is refilled from the sector
  // holding its first byte. A FAT12 entry that straddles a sector edge therefore arrives together
  // with the next sector.
  if (offset < windowStart || offset + width > windowStart + windowBytes_) {
    if (int32_t rc = FillWindow(offset / ss); rc != kSuccess) return rc;
    windowStart = windowSector_ * ss;
    // An entry still outside the window after a refill means the read stopped before the entry's
    // last byte.
    if (offset + width > windowStart + windowBytes_) return kErrorReadFault;
  }
  std::span<const uint8_t> bytes(window_.data(), windowBytes_);
  size_t at = static_cast<size_t>(offset - windowStart);
  switch (geometry_.type) {
    case FatType::kFat12: {
      // Even clusters take the low 12 bits of the two bytes, and odd clusters the high 12. For
      // example, bytes 03 40 00 at offsets 3-5 give cluster 2 the value 0x003 and cluster 3 the
      // value 0x004.
      uint32_t pair = LoadLE16(bytes, at);
      *value = (cluster & 1) ? pair >> 4 : pair & 0x0FFF;
      break;
    }
    case FatType::kFat16: *value = LoadLE16(bytes, at); break;
    // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
    case FatType::kFat32: *value = LoadLE32(bytes, at) & 0x0FFFFFFF; break;
  }
  return kSuccess;
}

// ---- allocation map ----

namespace {
// FAT32 cluster numbers have 28 bits; no real map is larger.
constexpr uint64_t kMaxMapClusters = uint64_t{1} << 28;
}  // namespace

void AllocationMap::Reset(const FatGeometry& geometry, uint64_t volumeSectors) {
  geometry_ = geometry;
  // The cap of 2^28 clusters keeps the bit array at most 32 MiB.
  clusters_ = std::min(geometry.DataClusters(), kMaxMapClusters);
  // Clusters past the volume's real end hold nothing to find; a volume too small to hold one of its
  // own sectors has none at all (the boot sector's counts alone could name 2^28 clusters).
  if (volumeSectors != kUnknownVolumeSectors) {
    uint64_t data = volumeSectors > geometry.firstDataSector ? volumeSectors - geometry.firstDataSector : 0;
    // Rounds up, so a partial last cluster on the volume still gets a bit.
    clusters_ = std::min(clusters_, (data + geometry.sectorsPerCluster - 1) / geometry.sectorsPerCluster);
  }
  // For example, 10 clusters take 2 bytes, and the loop below sets bits 10-15.
  bytes_.assign(static_cast<size_t>((clusters_ + 7) / 8), 0);
  // The bits past the last cluster read as in use, so that no search stops inside them.
  for (uint64_t i = clusters_; i < bytes_.size() * 8; ++i) bytes_[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
}

bool AllocationMap::IsUsed(uint64_t cluster) const {
  // Cluster numbers start at 2; anything below 2 or past the map reads as free, and MarkUsed
  // ignores such numbers.
  if (cluster < 2 || cluster - 2 >= clusters_) return false;
  uint64_t i = cluster - 2;
  return (bytes_[i / 8] >> (i % 8)) & 1;
}

void AllocationMap::MarkUsed(uint64_t cluster) {
  if (cluster < 2 || cluster - 2 >= clusters_) return;
  uint64_t i = cluster - 2;
  bytes_[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
}

int32_t AllocationMap::Build(FatTable& fat, uint64_t volumeSectors) {
  Reset(fat.Geometry(), volumeSectors);
  const FatGeometry& g = fat.Geometry();
  // Reads one FAT entry for each cluster from 2 to clusters_ + 1. A failed read is skipped rather
  // than returned, so Build always returns kSuccess.
  for (uint64_t n = 2; n < clusters_ + 2; ++n) {
    uint32_t value = 0;
    if (fat.ReadFatEntry(static_cast<uint32_t>(n), &value) != kSuccess || value == 0) continue;
    // A non-zero entry marks its own cluster. Its successor is marked too, so a cluster reached
    // from a chain counts as used even when its own entry reads as free.
    MarkUsed(n);
    // A damaged or bad-cluster value outside the map is not followed; the rest of the map still is.
    if (g.Classify(value) == FatLink::kNext) MarkUsed(value);
  }
  return kSuccess;
}

uint64_t AllocationMap::FindClear(uint64_t index) const {
  // First scans the remaining bits of index's byte, then skips whole 0xFF bytes, then takes the
  // lowest zero bit of the first byte that has one.
  uint64_t byte = index / 8;
  for (uint64_t i = index; i < clusters_ && i / 8 == byte; ++i)
    if (!((bytes_[byte] >> (i % 8)) & 1)) return i;
  ++byte;
  while (byte < bytes_.size() && bytes_[byte] == 0xFF) ++byte;
  if (byte >= bytes_.size()) return clusters_;
  // The byte is not 0xFF here, so the complemented value has a set bit: byte 0x07 gives ctz(0xF8)
  // = 3. The min clamps the result to clusters_.
  uint64_t i = byte * 8 + static_cast<uint64_t>(__builtin_ctz(~bytes_[byte] & 0xFFu));
  return std::min(i, clusters_);
}

uint64_t AllocationMap::FindSet(uint64_t index) const {
  uint64_t byte = index / 8;
  for (uint64_t i = index; i < clusters_ && i / 8 == byte; ++i)
    if ((bytes_[byte] >> (i % 8)) & 1) return i;
  ++byte;
  while (byte < bytes_.size() && bytes_[byte] == 0) ++byte;
  if (byte >= bytes_.size()) return clusters_;
  // The byte is non-zero here, so ctz always finds a bit. Reset sets the padding bits past
  // clusters_, so the search can land on them, and the min turns that into clusters_, meaning none
  // was found.
  uint64_t i = byte * 8 + static_cast<uint64_t>(__builtin_ctz(bytes_[byte]));
  return std::min(i, clusters_);
}

int32_t AllocationMap::NextFreeRange(uint64_t volumeSectors, uint64_t* position, uint64_t* count) const {
  *count = 0;
  // A position at or past the volume's end means no free sectors remain: the position is pinned to
  // the end and the count stays 0.
  if (*position >= volumeSectors) {
    *position = volumeSectors;
    return 1;
  }
  const uint64_t dataStart = geometry_.firstDataSector;
  const uint64_t spc = geometry_.sectorsPerCluster;
  // Offsets count from the first data sector; the areas before it are never free.
  uint64_t offset = *position < dataStart ? 0 : *position - dataStart;
  // A free cluster keeps the exact offset, so a position in the middle of a free cluster keeps its
  // sector. An index past the map also keeps its offset, and everything from there counts as free.
  uint64_t index = offset / spc;
  if (index < clusters_) {
    uint64_t free = FindClear(index);
    // A used cluster makes the position jump to the first sector of the next free cluster.
    if (free != index) offset = free * spc;  // a cluster boundary (past the map when none is free)
  }
  // The run ends at the first used cluster at or after the free start. When there is none, it
  // reaches volumeSectors and covers the sectors past the last cluster.
  uint64_t runEnd = UINT64_MAX;  // data-relative end of the free run; none: the volume's end
  index = offset / spc;
  if (index < clusters_) {
    uint64_t used = FindSet(index);
    if (used < clusters_) runEnd = used * spc;
  }
  uint64_t start = dataStart + offset;
  if (start >= volumeSectors) {
    *position = volumeSectors;
    return 1;
  }
  // For example, with dataStart 100, 4 sectors per cluster, map index 0 used, 1-2 free, 3 used,
  // and position 90: offset is 0, FindClear gives 1 so offset is 4, and FindSet(1) gives 3 so
  // runEnd is 12. The position becomes 104 and the count 8.
  uint64_t end = runEnd == UINT64_MAX ? volumeSectors : std::min(volumeSectors, dataStart + runEnd);
  *position = start;
  *count = end > start ? end - start : 0;
  return 1;
}

}  // namespace tallow
