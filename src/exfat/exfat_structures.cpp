/*
 * Decodes exFAT structures from raw bytes: the boot sector into an ExfatGeometry, packed time
 * stamps into FILETIME values, and file entry sets into ExfatEntrySet records checked against
 * their checksum. ParseExfatEntrySet uses the name, secondary-type, checksum and time helpers, and
 * LooksLikeExfatDirectorySector runs it over a sector to judge whether the bytes are directory
 * data. ExfatFat and ExfatBitmap each copy what they need from a parsed geometry. ExfatFat::Reset
 * must run before Entry, which pulls FAT sectors from the device one window at a time.
 * ExfatBitmap::Assign must run before its queries, which answer from its own copy of the
 * allocation bits.
 */
#include "exfat/exfat_structures.h"

#include <algorithm>

#include "disk/boot_sector.h"
#include "disk/sector_device.h"
#include "platform/byte_order.h"
#include "platform/file_time.h"
#include "platform/text_encoding.h"

namespace tallow {

namespace {

// File entry fields.
constexpr size_t kFileSecondaryCount = 1;
constexpr size_t kFileChecksum = 2;
constexpr size_t kFileAttributes = 4;
// The three 32-bit stamps sit at 8, 12 and 16. Only created and modified have a 10 ms byte (20,
// 21), so the accessed stamp is decoded with 0. All three have a UTC offset byte (22..24).
constexpr size_t kFileCreated = 8;
constexpr size_t kFileModified = 12;
constexpr size_t kFileAccessed = 16;
constexpr size_t kFileCreated10ms = 20;
constexpr size_t kFileModified10ms = 21;
constexpr size_t kFileCreatedOffset = 22;
constexpr size_t kFileModifiedOffset = 23;
constexpr size_t kFileAccessedOffset = 24;
// Stream extension fields.
constexpr size_t kStreamFlags = 1;
constexpr size_t kStreamNameLength = 3;
// The valid length at 8 may not exceed the data length at 24; ParseExfatEntrySet refuses a set
// where it does.
constexpr size_t kStreamValidLength = 8;
constexpr size_t kStreamFirstCluster = 20;
constexpr size_t kStreamDataLength = 24;
// A name entry holds 15 UTF-16 units from byte 2.
constexpr size_t kNameUnitsPerEntry = 15;
constexpr size_t kMaxNameUnits = 255;
// A set has a stream extension and 1..17 name entries; room for vendor entries up to 17 secondaries.
constexpr size_t kMinSecondaries = 2;
// At the maximum the set is 18 entries, 576 bytes. The minimum of 2 is the stream extension plus
// one name entry.
constexpr size_t kMaxSecondaries = 17;
// Attributes a file entry may carry: read-only, hidden, system, directory, archive.
constexpr uint16_t kKnownAttributes = 0x0037;
// The window of the FAT kept in memory.
constexpr size_t kFatWindowBytes = 1 << 20;

// Refuses units below 0x20 and the nine listed punctuation marks; every other UTF-16 unit,
// surrogates included, is accepted.
bool NameUnitAllowed(uint16_t u) {
  if (u < 0x20) return false;
  switch (u) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return false;
    default: return true;
  }
}

// A secondary entry (stream, name, vendor) of the same in-use state as its file entry.
bool IsSecondaryOf(uint8_t type, bool deleted) {
  // A live file entry followed by a deleted secondary (or the reverse) fails here. Bit 0x40 admits
  // the stream (0xC0/0x40), name (0xC1/0x41) and any other secondary type.
  if (((type & kExfatInUse) == 0) != deleted) return false;
  return (type & 0x40) != 0;  // type category bit: secondary
}

}  // namespace

// For example, volumeStart 2048, heapOffset 4096, 8 sectors per cluster and sector 6160 give index
// (6160-6144)/8 = 2, which is cluster 4. The first heap cluster is numbered 2.
bool ExfatGeometry::ClusterOfSector(uint64_t sector, uint32_t* cluster) const {
  const uint64_t heap = volumeStart + heapOffset;
  if (sector < heap || sectorsPerCluster == 0) return false;
  const uint64_t index = (sector - heap) / sectorsPerCluster;
  if (index >= clusterCount) return false;
  *cluster = static_cast<uint32_t>(index + 2);
  return true;
}

// Fills a local copy and writes *out only once every check has passed, so a failure leaves *out as
// it was.
bool ParseExfatGeometry(std::span<const uint8_t> boot, uint64_t volumeStart, ExfatGeometry* out, std::string* why) {
  auto fail = [&](const char* field) {
    if (why) *why = std::string("Not an exFAT file system (") + field + ")";
    return false;
  };
  if (!IsExfatBoot(boot)) return fail("boot sector");
  ExfatGeometry g;
  g.volumeStart = volumeStart;
  // A shift byte of 9 gives 512-byte sectors; the sectors-per-cluster byte works the same way.
  g.sectorSize = 1u << boot[ExfatBootOffsets::kBytesPerSectorShift];
  g.sectorsPerCluster = 1u << boot[ExfatBootOffsets::kSectorsPerClusterShift];
  g.volumeLength = LoadLE64(boot, ExfatBootOffsets::kVolumeLength);
  g.fatOffset = LoadLE32(boot, ExfatBootOffsets::kFatOffset);
  g.fatLength = LoadLE32(boot, ExfatBootOffsets::kFatLength);
  g.heapOffset = LoadLE32(boot, ExfatBootOffsets::kClusterHeapOffset);
  g.clusterCount = LoadLE32(boot, ExfatBootOffsets::kClusterCount);
  g.rootCluster = LoadLE32(boot, ExfatBootOffsets::kRootCluster);
  g.serial = LoadLE32(boot, ExfatBootOffsets::kSerialNumber);
  // The FAT must hold an entry for every cluster.
  if (uint64_t{g.fatLength} * g.sectorSize < (uint64_t{g.clusterCount} + 2) * 4) return fail("FAT length");
  *out = g;
  return true;
}

// Bit layout: year since 1980 in 25..31, month in 21..24, day in 16..20, hour in 11..15, minute in
// 5..10, and two-second units in 0..4. Month and day are not checked here; if SystemTimeToFileTime
// refuses them, the function returns false with *fileTime still 0.
bool ExfatTimeToFileTime(uint32_t stamp, uint8_t increment10ms, uint8_t utcOffset, uint64_t* fileTime) {
  *fileTime = 0;
  SystemTime st;
  st.year = static_cast<uint16_t>(1980 + (stamp >> 25));
  st.month = static_cast<uint16_t>((stamp >> 21) & 0x0F);
  st.day = static_cast<uint16_t>((stamp >> 16) & 0x1F);
  st.hour = static_cast<uint16_t>((stamp >> 11) & 0x1F);
  st.minute = static_cast<uint16_t>((stamp >> 5) & 0x3F);
  st.second = static_cast<uint16_t>((stamp & 0x1F) * 2);
  // The two-second field is at most 31, so 58 seconds is the highest real value it can give; the
  // 10 ms byte can add at most 1.99 s.
  if (st.hour > 23 || st.minute > 59 || st.second > 58 || increment10ms > 199) return false;
  uint64_t ft = 0;
  if (!SystemTimeToFileTime(st, &ft)) return false;
  // Each unit is 10 ms: an increment of 150 adds 1.5 s.
  ft += uint64_t{increment10ms} * (kTicksPerSecond / 100);
  if (utcOffset & 0x80) {
    // Seven-bit two's complement in quarter hours east of UTC: local = UTC + offset.
    const int32_t quarters = (utcOffset & 0x40) ? static_cast<int32_t>(utcOffset & 0x7F) - 128 : (utcOffset & 0x7F);
    const int64_t shift = int64_t{quarters} * 15 * 60 * static_cast<int64_t>(kTicksPerSecond);
    // A positive shift larger than the stamp would wrap below zero; such a stamp is refused.
    if (shift > 0 && static_cast<uint64_t>(shift) > ft) return false;
    ft = static_cast<uint64_t>(static_cast<int64_t>(ft) - shift);
  }
  *fileTime = ft;
  return true;
}

// Rotates the 16-bit sum right by one bit and adds each byte. It reads no more than the span
// holds, even when count asks for more.
uint16_t ExfatSetChecksum(std::span<const uint8_t> entries, size_t count) {
  uint16_t sum = 0;
  const size_t bytes = std::min(entries.size(), count * kExfatEntrySize);
  for (size_t i = 0; i < bytes; ++i) {
    // Bytes 2-3 of the first entry hold the stored checksum itself.
    if (i == kFileChecksum || i == kFileChecksum + 1) continue;
    uint8_t b = entries[i];
    if (i % kExfatEntrySize == 0) b |= kExfatInUse;
    sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
  }
  return sum;
}

size_t ParseExfatEntrySet(std::span<const uint8_t> dir, size_t offset, ExfatEntrySet* out) {
  // Three entries (file, stream, one name) are the least a set can be, and the check comes before
  // file[1] is read.
  if (offset > dir.size() || dir.size() - offset < 3 * kExfatEntrySize) return 0;
  std::span<const uint8_t> file = dir.subspan(offset, kExfatEntrySize);
  const uint8_t type = file[0];
  // Both the live file type 0x85 and its deleted form 0x05 pass.
  if ((type & ~kExfatInUse) != (kExfatTypeFile & ~kExfatInUse)) return 0;
  const bool deleted = (type & kExfatInUse) == 0;
  const size_t secondaries = file[kFileSecondaryCount];
  if (secondaries < kMinSecondaries || secondaries > kMaxSecondaries) return 0;
  const size_t count = secondaries + 1;
  // Example: a secondary count of 3 gives 4 entries, so 128 bytes must remain from offset.
  if ((dir.size() - offset) / kExfatEntrySize < count) return 0;
  std::span<const uint8_t> set = dir.subspan(offset, count * kExfatEntrySize);
  for (size_t i = 1; i < count; ++i)
    if (!IsSecondaryOf(set[i * kExfatEntrySize], deleted)) return 0;

  std::span<const uint8_t> stream = set.subspan(kExfatEntrySize, kExfatEntrySize);
  if ((stream[0] | kExfatInUse) != kExfatTypeStream) return 0;
  const size_t nameUnits = stream[kStreamNameLength];
  // Example: 20 units need 2 name entries, so at least 3 secondaries are needed. Secondaries
  // beyond the stream and name entries are checked only for the secondary bit.
  const size_t nameEntries = (nameUnits + kNameUnitsPerEntry - 1) / kNameUnitsPerEntry;
  if (nameUnits == 0 || nameUnits > kMaxNameUnits || nameEntries > secondaries - 1) return 0;

  const uint16_t attributes = LoadLE16(file, kFileAttributes);
  if (attributes & ~kKnownAttributes) return 0;
  const uint8_t flags = stream[kStreamFlags];
  const uint32_t firstCluster = LoadLE32(stream, kStreamFirstCluster);
  const uint64_t dataLength = LoadLE64(stream, kStreamDataLength);
  const uint64_t validLength = LoadLE64(stream, kStreamValidLength);
  if (validLength > dataLength) return 0;
  // Data needs a cluster, and a cluster needs the allocation flag.
  if (dataLength != 0 && (firstCluster < 2 || !(flags & kExfatAllocationPossible))) return 0;
  // Cluster 0 is allowed for an empty file; cluster 1 is never a heap cluster.
  if (firstCluster == 1) return 0;

  std::u16string name;
  name.reserve(nameUnits);
  for (size_t e = 0; e < nameEntries; ++e) {
    std::span<const uint8_t> entry = set.subspan((2 + e) * kExfatEntrySize, kExfatEntrySize);
    if ((entry[0] | kExfatInUse) != kExfatTypeName) return 0;
    // A zero unit ends only the current name entry; the next entry still adds units. The name can
    // therefore come out shorter than nameUnits.
    for (size_t u = 0; u < kNameUnitsPerEntry && name.size() < nameUnits; ++u) {
      const uint16_t unit = LoadLE16(entry, 2 + 2 * u);
      if (unit == 0) break;
      if (!NameUnitAllowed(unit)) return 0;
      name.push_back(static_cast<char16_t>(unit));
    }
  }
  if (name.empty() || name == u"." || name == u"..") return 0;

  ExfatEntrySet s;
  s.entryCount = count;
  s.deleted = deleted;
  // A mismatch does not refuse the set; callers decide what a bad checksum means.
  s.checksumOk = ExfatSetChecksum(set, count) == LoadLE16(file, kFileChecksum);
  s.attributes = attributes;
  // The results are not checked: a stamp that names no real date leaves the field 0.
  ExfatTimeToFileTime(LoadLE32(file, kFileCreated), file[kFileCreated10ms], file[kFileCreatedOffset], &s.created);
  ExfatTimeToFileTime(LoadLE32(file, kFileModified), file[kFileModified10ms], file[kFileModifiedOffset], &s.modified);
  ExfatTimeToFileTime(LoadLE32(file, kFileAccessed), 0, file[kFileAccessedOffset], &s.accessed);
  s.streamFlags = flags;
  s.firstCluster = firstCluster;
  s.validDataLength = validLength;
  s.dataLength = dataLength;
  s.name = Utf16ToUtf8(name);
  *out = std::move(s);
  return count;
}

// Works only on whole 32-byte slots; a trailing fragment of the sector is not examined.
bool LooksLikeExfatDirectorySector(std::span<const uint8_t> bytes, size_t sectorBytes) {
  // A sectorBytes of 0, or one larger than the bytes given, makes all of bytes the sector.
  if (sectorBytes == 0 || sectorBytes > bytes.size()) sectorBytes = bytes.size();
  std::span<const uint8_t> sector = bytes.first(sectorBytes);
  const size_t slots = sector.size() / kExfatEntrySize;
  if (slots == 0) return false;
  bool sawSet = false;
  size_t i = 0;
  while (i < slots) {
    std::span<const uint8_t> entry = sector.subspan(i * kExfatEntrySize, kExfatEntrySize);
    const uint8_t type = entry[0];
    if (type == kExfatTypeEnd) {
      // Nothing follows the end of a directory but zeros.
      const auto rest = sector.subspan(i * kExfatEntrySize);
      // An end mark alone is not enough: a set with a good checksum must have appeared before it,
      // and every byte from the mark to the sector's end must be zero.
      return sawSet && std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; });
    }
    if ((type & 0x7F) == (kExfatTypeFile & 0x7F)) {
      ExfatEntrySet set;
      // Parses against bytes rather than sector, so a set that starts near the sector's end can be
      // read through the following data.
      const size_t n = ParseExfatEntrySet(bytes, i * kExfatEntrySize, &set);
      if (n == 0) {
        // A set cut off by the end of what we were given proves nothing either way.
        const size_t have = (bytes.size() - i * kExfatEntrySize) / kExfatEntrySize;
        // Example: a set at slot 14 of a 512-byte sector with nothing after it has (512-448)/32 =
        // 2 slots. A secondary count of 3 needs 4, so the answer rests on the sets seen before it.
        if (have < 1u + entry[1] && entry[1] >= kMinSecondaries && entry[1] <= kMaxSecondaries) return sawSet;
        return false;
      }
      if (set.checksumOk) sawSet = true;
      i += n;
      continue;
    }
    switch (type) {
      case kExfatTypeBitmap:
      case kExfatTypeUpcase:
      case kExfatTypeLabel:
      case 0xA0:  // volume GUID
      case 0xA1:  // padding
      // These are the deleted forms (bit 7 clear) of 0x81, 0x82, 0x83, 0xA0 and 0xA1.
      case 0x01: case 0x02: case 0x03: case 0x20: case 0x21:  // the same, deleted
        ++i;
        continue;
      default:
        // Stream and name entries of a set that began in the previous sector.
        if (i == 0 && (type & 0x40) && (type & 0x3F) <= 1) {
          ++i;
          while (i < slots && (sector[i * kExfatEntrySize] & 0x40) && (sector[i * kExfatEntrySize] & 0x3F) <= 1) ++i;
          continue;
        }
        return false;
    }
  }
  // Reached when the sector has no end mark; then a checksum-clean set is all that is required.
  return sawSet;
}

// Clearing the window keeps entries read from an earlier device or geometry from being served.
void ExfatFat::Reset(const SectorDevice* device, const ExfatGeometry& geometry) {
  device_ = device;
  geometry_ = geometry;
  window_.clear();
  windowFirst_ = 0;
}

bool ExfatFat::Entry(uint32_t n, uint32_t* value) {
  *value = 0;
  // Entry n must fit whole inside fatLength sectors: n*4+4 bytes.
  if (!device_ || uint64_t{n} * 4 + 4 > uint64_t{geometry_.fatLength} * geometry_.sectorSize) return false;
  // The window is reloaded whenever n falls outside the entries it holds.
  if (window_.empty() || n < windowFirst_ || n - windowFirst_ >= window_.size() / 4) {
    const uint32_t ss = geometry_.sectorSize;
    // Example with 512-byte sectors: n = 300000 is byte 1200000 and sector 2343, so windowFirst
    // becomes 2343*512/4 = 299904 and n sits at window index 96.
    const uint64_t byte = uint64_t{n} * 4;
    const uint64_t firstSector = byte / ss;
    const uint64_t sectors =
        std::min<uint64_t>(kFatWindowBytes / ss, uint64_t{geometry_.fatLength} - firstSector);
    window_.assign(static_cast<size_t>(sectors * ss), 0);
    uint64_t got = 0;
    ReadSectors(*device_, sectors, window_.data(), geometry_.volumeStart + geometry_.fatOffset + firstSector, ss, &got);
    // A short read shrinks the window to the sectors actually read. If n is then not covered, the
    // window is dropped and the call fails.
    window_.resize(static_cast<size_t>(got * ss));
    windowFirst_ = firstSector * ss / 4;
    if (n < windowFirst_ || n - windowFirst_ >= window_.size() / 4) {
      window_.clear();
      return false;
    }
  }
  *value = LoadLE32(window_, static_cast<size_t>((n - windowFirst_) * 4));
  return true;
}

void ExfatBitmap::Assign(std::span<const uint8_t> bytes, const ExfatGeometry& geometry) {
  heapOffset_ = geometry.heapOffset;
  // A zero sectors-per-cluster is replaced by 1 so that NextFreeRange never divides by zero.
  sectorsPerCluster_ = geometry.sectorsPerCluster ? geometry.sectorsPerCluster : 1;
  clusters_ = geometry.clusterCount;
  // Starts as all 0xFF, so any bytes the caller lacks read as used.
  bytes_.assign((clusters_ + 7) / 8, 0xFF);
  std::copy_n(bytes.begin(), std::min(bytes.size(), bytes_.size()), bytes_.begin());
}

bool ExfatBitmap::IsUsed(uint64_t cluster) const {
  // Clusters outside 2..clusterCount+1 report as used, so nothing outside the heap is ever treated
  // as free.
  if (cluster < 2 || cluster - 2 >= clusters_) return true;
  const uint64_t i = cluster - 2;
  return (bytes_[i / 8] >> (i % 8)) & 1;
}

// Returns the first index at or after index whose bit equals used, or clusters_ if there is none.
// It first checks the rest of the current byte bit by bit, then skips whole bytes of the wrong
// value, then takes the lowest matching bit with ctz. Example: bytes_[0] = 0x0F, index 0, used =
// false gives 4.
uint64_t ExfatBitmap::Find(uint64_t index, bool used) const {
  const uint8_t skip = used ? 0x00 : 0xFF;
  uint64_t byte = index / 8;
  for (uint64_t i = index; i < clusters_ && i / 8 == byte; ++i)
    if ((((bytes_[byte] >> (i % 8)) & 1) != 0) == used) return i;
  ++byte;
  while (byte < bytes_.size() && bytes_[byte] == skip) ++byte;
  if (byte >= bytes_.size()) return clusters_;
  const unsigned bits = used ? bytes_[byte] : (~bytes_[byte] & 0xFFu);
  // Bits past the last cluster in the final byte can match, so the result is clamped to clusters_.
  return std::min(byte * 8 + static_cast<uint64_t>(__builtin_ctz(bits)), clusters_);
}

// Example: heapOffset 100, 4 sectors per cluster, clusters indexed 0 and 1 used, 2 free, 3 used,
// position 0. Offset 0 is used, so the next free index 2 gives offset 8. The next used index 3
// gives end 112, so start is 108 and the count is 4.
int32_t ExfatBitmap::NextFreeRange(uint64_t volumeSectors, uint64_t* position, uint64_t* count) const {
  *count = 0;
  if (*position >= volumeSectors) {
    *position = volumeSectors;
    return 1;
  }
  // Offsets count from the cluster heap; the boot region and the FAT are never free.
  uint64_t offset = *position < heapOffset_ ? 0 : *position - heapOffset_;
  uint64_t index = offset / sectorsPerCluster_;
  if (index < clusters_) {
    const uint64_t free = Find(index, false);
    // If the starting cluster is already free, the offset is kept as it was, even mid-cluster.
    if (free != index) offset = free * sectorsPerCluster_;
  }
  uint64_t end = volumeSectors;
  index = offset / sectorsPerCluster_;
  if (index < clusters_) {
    const uint64_t used = Find(index, true);
    // With no used cluster ahead, the run extends to volumeSectors, past the heap's end.
    if (used < clusters_) end = std::min(volumeSectors, heapOffset_ + used * sectorsPerCluster_);
  }
  const uint64_t start = heapOffset_ + offset;
  // With no free cluster at all, Find returns clusters_, which puts start past the heap; that
  // counts as nothing left only when the heap reaches volumeSectors.
  if (start >= volumeSectors) {
    *position = volumeSectors;
    return 1;
  }
  *position = start;
  *count = end > start ? end - start : 0;
  return 1;
}

}  // namespace tallow
