/*
 * Decodes the NTFS structures the engines need: boot-sector geometry, file record headers with
 * their update-sequence fix-ups, attribute fields, $FILE_NAME values and run lists. It also turns
 * runs into absolute extents and sectors. NtfsReader combines these over a SectorDevice, and Reset
 * must first give it a device and a geometry. LoadRecord reads one record's sectors, checks the
 * signature and applies the fix-ups. WalkRecordAt then visits the record's attributes, and each
 * Read* method picks runs, resident data, a stream or a size out of them. An attribute split up by
 * an $ATTRIBUTE_LIST is put back together by FollowAttributeList from extension records, which are
 * located through the MFT runs.
 */
#include "ntfs/ntfs_structures.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "disk/boot_sector.h"
#include "platform/error_codes.h"
#include "platform/text_encoding.h"

namespace tallow {

namespace {

// File record header offsets.
constexpr size_t kRecSignature = 0x00;       // u32 "FILE"
constexpr size_t kRecFirstAttribute = 0x14;  // u16
constexpr size_t kRecFlags = 0x16;           // u16
constexpr size_t kRecBytesInUse = 0x18;      // u32
constexpr size_t kRecBytesAllocated = 0x1C;  // u32
constexpr size_t kRecNumber = 0x2C;          // u32
constexpr size_t kRecSequence = 0x30;        // u16 update sequence number
// One saved word per fix-up stride, in stride order. ApplyFixups puts each one back over the last
// two bytes of its stride.
constexpr size_t kRecSequenceArray = 0x32;   // u16 x fix-up count

// $ATTRIBUTE_LIST entry offsets.
constexpr size_t kListType = 0x00;       // u32
constexpr size_t kListLength = 0x04;     // u16
constexpr size_t kListNameLength = 0x06; // u8
constexpr size_t kListLowestVcn = 0x08;  // u64
constexpr size_t kListReference = 0x10;  // u64, record number in the low 48 bits
constexpr size_t kListInstance = 0x18;   // u16
// Entries shorter than this cannot hold the fields read below, so ForEachListEntry stops at them.
constexpr size_t kListMinEntry = 0x1A;

// A non-resident attribute list is never larger than this on a real volume.
constexpr uint64_t kMaxAttributeListBytes = 1 << 20;

// One entry of an attribute list.
struct ListEntry {
  uint32_t type = 0;
  uint8_t nameLength = 0;
  uint64_t lowestVcn = 0;
  uint64_t record = 0;  // the record that holds the attribute (the reference's low 48 bits)
  uint16_t instance = 0;
};

// Visits the entries of an attribute list in order. Stops at a type of 0 or the end marker, at an
// entry shorter than an entry's fixed part, or where the bytes end.
template <typename Visit>
void ForEachListEntry(std::span<const uint8_t> entries, Visit&& visit) {
  size_t pos = 0;
  while (pos < entries.size() && entries.size() - pos >= kListMinEntry) {
    std::span<const uint8_t> e = entries.subspan(pos);
    ListEntry entry;
    entry.type = LoadLE32(e, kListType);
    uint16_t length = LoadLE16(e, kListLength);
    // A length below the fixed part would stall the loop or step it backwards, so it ends the walk
    // just like the end marker does.
    if (entry.type == 0 || entry.type == kAttrEnd || length < kListMinEntry) return;
    // The loop advances by the declared length rather than the fixed part, which skips any name
    // stored after the fixed fields. A length that goes past the bytes ends the loop at its
    // condition.
    pos += length;
    entry.nameLength = Load8(e, kListNameLength);
    entry.lowestVcn = LoadLE64(e, kListLowestVcn);
    // The top 16 bits of a file reference hold the sequence number, so only the 48-bit record
    // number is kept.
    entry.record = LoadLE64(e, kListReference) & 0xFFFFFFFFFFFFull;
    entry.instance = LoadLE16(e, kListInstance);
    visit(static_cast<const ListEntry&>(entry));
  }
}

}  // namespace

NtfsBootInfo ParseNtfsBoot(std::span<const uint8_t> boot) {
  const BootFields fields = DecodeBootFields(boot);
  NtfsBootInfo info;
  uint16_t bps = fields.bytesPerSector;
  // A zero sector size falls back to 512, so the divisions done later by other code always have a
  // nonzero divisor.
  info.bytesPerSector = bps == 0 ? 512 : bps;
  // For example, 0xF8 gives 256 - 248 = 8, so 1 << 8 = 256 sectors per cluster. The value 0x80 and
  // anything below it is taken as a plain count.
  uint8_t spc = fields.sectorsPerCluster;
  // Values above 0x80 give the count as a negative power of two (clusters of 128 KiB and more on
  // 512-byte sectors); a plain count everywhere else.
  if (spc > 0x80 && 256 - spc <= 31)
    info.sectorsPerCluster = 1u << (256 - spc);
  else
    info.sectorsPerCluster = spc;
  info.mftLcn = fields.ntfsMftLcn;
  info.mftMirrorLcn = fields.ntfsMftMirrorLcn;
  // Clusters per file record; a negative value gives the size as 2^-value bytes.
  const int8_t perRecord = fields.ntfsClustersPerRecord;
  uint64_t bytes = 0;
  // For example, -10 (byte 0xF6) gives 1 << 10 = 1024 bytes. A positive value counts clusters
  // instead: 1 × 8 sectors × 512 bytes = 4096.
  if (perRecord < 0 && perRecord >= -31)
    bytes = uint64_t{1} << -perRecord;
  else if (perRecord > 0)
    bytes = uint64_t{static_cast<uint8_t>(perRecord)} * info.sectorsPerCluster * info.bytesPerSector;
  // A size below one fix-up stride or above kNtfsRecordReadSize is not taken, and recordSize keeps
  // the value NtfsBootInfo starts with. A damaged boot sector therefore cannot ask for a record
  // larger than the read buffer.
  if (bytes >= kNtfsFixupStride && bytes <= kNtfsRecordReadSize) info.recordSize = static_cast<uint32_t>(bytes);
  return info;
}

NtfsGeometry NtfsGeometry::Make(uint64_t volumeStart, uint32_t sectorSize, uint32_t sectorsPerCluster) {
  NtfsGeometry g;
  g.volumeStart = volumeStart;
  g.sectorSize = sectorSize;
  g.sectorsPerCluster = sectorsPerCluster;
  // Without a declared size, the record size follows from the sector size: 1024 bytes on 512-byte
  // sectors, otherwise one sector per record (4096 on 4096-byte sectors).
  g.recordSize = sectorSize == 512 ? 1024 : sectorSize;
  // A zero sector size gives zero sectors per record instead of a division by zero.
  g.sectorsPerRecord = sectorSize ? g.recordSize / sectorSize : 0;
  g.fixupCount = g.recordSize / kNtfsFixupStride;
  return g;
}

NtfsGeometry NtfsGeometry::Make(uint64_t volumeStart, uint32_t sectorSize, uint32_t sectorsPerCluster,
                                uint32_t declaredRecordSize) {
  NtfsGeometry g = Make(volumeStart, sectorSize, sectorsPerCluster);
  // Volumes formatted for 4 KiB physical sectors may keep 4096-byte records on 512-byte sectors;
  // taking the size from the sector size alone would cut every record of such a volume in half.
  if (sectorSize != 0 && declaredRecordSize != g.recordSize && declaredRecordSize >= sectorSize &&
      declaredRecordSize % sectorSize == 0 && declaredRecordSize % kNtfsFixupStride == 0 &&
      declaredRecordSize <= 4096) {
    g.recordSize = declaredRecordSize;
    g.sectorsPerRecord = declaredRecordSize / sectorSize;
    g.fixupCount = declaredRecordSize / kNtfsFixupStride;
  }
  return g;
}

NtfsRecordHeader ParseRecordHeader(std::span<const uint8_t> record) {
  NtfsRecordHeader h;
  h.signature = LoadLE32(record, kRecSignature);
  h.firstAttribute = LoadLE16(record, kRecFirstAttribute);
  h.flags = LoadLE16(record, kRecFlags);
  h.bytesInUse = LoadLE32(record, kRecBytesInUse);
  h.bytesAllocated = LoadLE32(record, kRecBytesAllocated);
  h.recordNumber = LoadLE32(record, kRecNumber);
  h.sequenceNumber = LoadLE16(record, kRecSequence);
  return h;
}

bool ApplyFixups(std::span<uint8_t> record, uint32_t recordSize) {
  // Fails when the size is not a whole number of strides or the buffer is shorter than one record.
  if (recordSize == 0 || recordSize % kNtfsFixupStride != 0 || record.size() < recordSize) return false;
  const uint32_t count = recordSize / kNtfsFixupStride;
  // The saved array must end before the last two bytes of the first stride, because restoring that
  // stride would overwrite array words that have not been read yet.
  if (kRecSequenceArray + size_t{count} * 2 > kNtfsFixupStride - 2) return false;
  // Copy the array first: with its words restored, nothing may be read from the record again.
  uint16_t words[kNtfsRecordReadSize / kNtfsFixupStride];
  if (count > std::size(words)) return false;
  for (uint32_t i = 0; i < count; ++i) words[i] = LoadLE16(record, kRecSequenceArray + 2 * size_t{i});
  // Each stride's end gets its saved word back. The update sequence number at kRecSequence is not
  // read here.
  for (uint32_t i = 0; i < count; ++i)
    StoreLE16(record, (size_t{i} + 1) * kNtfsFixupStride - 2, words[i]);
  return true;
}

size_t AttributeLimit(std::span<const uint8_t> record, const NtfsRecordHeader& header, uint32_t recordSize) {
  // Attributes are walked no further than the smallest of the record size, the buffer size and a
  // nonzero bytes-in-use. For example, 1024, 4096 and 0x1A0 give 0x1A0.
  size_t limit = std::min<size_t>(recordSize, record.size());
  if (header.bytesInUse != 0 && header.bytesInUse < limit) limit = header.bytesInUse;
  return limit;
}

// These offsets lie in the attribute header. For a resident attribute, 0x10 and 0x14 hold the
// value length and offset. For a non-resident one, 0x10 is the lowest VCN, so only the accessors
// that match nonResident read meaningful fields.
uint32_t NtfsAttribute::ResidentLength() const { return LoadLE32(bytes, 0x10); }
uint16_t NtfsAttribute::ResidentOffset() const { return LoadLE16(bytes, 0x14); }
uint64_t NtfsAttribute::LowestVcn() const { return LoadLE64(bytes, 0x10); }
uint16_t NtfsAttribute::RunListOffset() const { return LoadLE16(bytes, 0x20); }
uint64_t NtfsAttribute::AllocatedSize() const { return LoadLE64(bytes, 0x28); }
uint64_t NtfsAttribute::RealSize() const { return LoadLE64(bytes, 0x30); }

void NtfsNameChoice::Offer(const NtfsAttribute& fileNameAttribute) {
  // Once a long (non-DOS) name is taken it is final. Before that the first name offered is kept,
  // and only a long name replaces it.
  if (haveLong_) return;
  NtfsFileName name = ParseFileName(fileNameAttribute);
  const bool isLong = name.nameSpace != kNamespaceDos;
  if (!haveFirst_ || isLong) {
    best_ = std::move(name);
    haveFirst_ = true;
    haveLong_ = isLong;
  }
}

std::span<const uint8_t> ResidentValue(const NtfsAttribute& a) {
  const uint32_t offset = a.ResidentOffset();
  // An offset past the attribute gives an empty value. The declared length is clipped to the bytes
  // present, so reading never goes past the attribute.
  if (offset > a.bytes.size()) return {};
  return a.bytes.subspan(offset, std::min<size_t>(a.bytes.size() - offset, a.ResidentLength()));
}

bool ResidentCopy(const NtfsAttribute& a, uint32_t recordSize, std::span<const uint8_t>* value) {
  const uint32_t offset = a.ResidentOffset();
  // Unlike ResidentValue, the value runs from its offset to the attribute's own length rather than
  // its declared value length. It must also be shorter than one record, and the call fails instead
  // of clipping.
  if (offset > a.length || a.length - offset >= recordSize || a.bytes.size() < a.length) return false;
  *value = a.bytes.subspan(offset, a.length - offset);
  return true;
}

NtfsFileName ParseFileName(const NtfsAttribute& a) {
  NtfsFileName f;
  // Offsets count from the attribute's start, which places the value at 0x18. The parent is at
  // value offset 0, the name length at 0x40, the namespace at 0x41 and the name at 0x42. Only the
  // low 32 bits of the parent reference are read.
  f.parent = LoadLE32(a.bytes, 0x18);
  f.created = LoadLE64(a.bytes, 0x20);
  f.modified = LoadLE64(a.bytes, 0x28);
  f.accessed = LoadLE64(a.bytes, 0x38);
  f.size = LoadLE64(a.bytes, 0x48);
  size_t units = Load8(a.bytes, 0x58);
  f.nameSpace = Load8(a.bytes, 0x59);
  if (a.bytes.size() > 0x5A) {
    std::span<const uint8_t> name = a.bytes.subspan(0x5A);
    // The name length counts UTF-16 units, so 8 units read 16 bytes, clipped to the bytes present.
    f.name = Utf16LeBytesToUtf8(name.first(std::min(name.size(), units * 2)));
  }
  return f;
}

std::string AttributeName(const NtfsAttribute& a) {
  const size_t offset = LoadLE16(a.bytes, 0x0A);
  // The name offset sits at 0x0A and nameLength counts UTF-16 units. An unnamed attribute, or one
  // whose offset points past its bytes, gives an empty string.
  if (a.nameLength == 0 || offset >= a.bytes.size()) return {};
  std::span<const uint8_t> name = a.bytes.subspan(offset);
  return Utf16LeBytesToUtf8(name.first(std::min(name.size(), size_t{a.nameLength} * 2)));
}

std::string StreamFileName(std::string_view fileName, std::string_view streamName) {
  constexpr size_t kMaxName = 255, kMaxStream = 128;
  // The stream name is cut to 128 bytes first, and separators, colons and control bytes in it
  // become '_'. The file name then gets whatever is left of 255 after the joining '_'. For
  // example, a 10-byte stream leaves 244 bytes for the file name.
  std::string stream(TruncateUtf8(streamName, kMaxStream));
  for (char& c : stream)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '_';
  std::string out(TruncateUtf8(fileName, kMaxName - 1 - stream.size()));
  out += '_';
  out += stream;
  return out;
}

bool FindStream(std::span<const uint8_t> record, size_t first, size_t limit, uint16_t instance, NtfsAttribute* out) {
  bool found = false;
  WalkAttributes(record, first, limit, [&](const NtfsAttribute& a) {
    // Only attributes that IsListedStream accepts are compared, by instance number, and the first
    // match ends the walk.
    if (!IsListedStream(a) || a.instance != instance) return true;
    *out = a;
    found = true;
    return false;
  });
  return found;
}

// Appends to whatever runs already holds and never clears it. A zero header byte, an oversized
// field or a run that would cross the attribute's end stops the decoding.
void DecodeRunList(const NtfsAttribute& a, std::vector<NtfsRun>& runs) {
  const std::span<const uint8_t> bytes = a.bytes;
  size_t p = a.RunListOffset();
  if (p >= bytes.size()) return;
  while (p < bytes.size()) {
    uint8_t header = bytes[p];
    if (header == 0) return;
    // The low nibble gives the byte count of the cluster count and the high nibble that of the
    // signed LCN delta. For example, 0x21 0x18 0x34 0x56 decodes to 0x18 clusters at delta 0x5634.
    size_t lengthBytes = header & 0x0F;
    size_t offsetBytes = header >> 4;
    // Capping each field at 7 bytes keeps every shift below, the sign extension included, under 64
    // bits.
    if (lengthBytes > 7 || offsetBytes > 7) return;
    if (1 + lengthBytes + offsetBytes > bytes.size() - p) return;
    NtfsRun run;
    for (size_t i = 0; i < lengthBytes; ++i) run.clusterCount |= uint64_t{bytes[p + 1 + i]} << (8 * i);
    uint64_t delta = 0;
    for (size_t i = 0; i < offsetBytes; ++i) delta |= uint64_t{bytes[p + 1 + lengthBytes + i]} << (8 * i);
    // Sign-extends the delta from its top byte, so a one-byte 0xF0 becomes -16.
    if (offsetBytes > 0 && (bytes[p + lengthBytes + offsetBytes] & 0x80)) delta |= ~uint64_t{0} << (8 * offsetBytes);
    run.lcnDelta = static_cast<int64_t>(delta);
    // A run with no offset bytes is sparse: its delta stays 0 and its clusters read as zeros.
    run.sparse = offsetBytes == 0;
    runs.push_back(run);
    p += 1 + lengthBytes + offsetBytes;
  }
}

std::vector<NtfsExtent> PlaceRuns(std::span<const NtfsRun> runs) {
  std::vector<NtfsExtent> extents;
  extents.reserve(runs.size());
  // Each delta is relative to the previous non-sparse run, and sparse runs do not move lcn. For
  // example, deltas 100 and -30 place runs at LCN 100 and 70.
  int64_t lcn = 0;
  for (const NtfsRun& run : runs) {
    if (run.sparse) {
      extents.push_back(NtfsExtent{0, run.clusterCount, true});
      continue;
    }
    int64_t next = 0;
    // A sum that overflows or falls below cluster 0 ends the list there, and that run and all runs
    // after it are dropped.
    if (__builtin_add_overflow(lcn, run.lcnDelta, &next) || next < 0) break;
    lcn = next;
    extents.push_back(NtfsExtent{static_cast<uint64_t>(lcn), run.clusterCount, false});
  }
  return extents;
}

bool FirstRunSector(std::span<const NtfsRun> runs, uint32_t clusterSectors, uint64_t volumeStart, uint64_t* sector) {
  // Only the first run's delta equals its absolute LCN, so a sparse or negative first run gives no
  // sector. For example, delta 100 with 8 sectors per cluster and a volume start of 2048 gives
  // 2848.
  if (runs.empty() || runs.front().sparse || runs.front().lcnDelta < 0) return false;
  uint64_t at = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(runs.front().lcnDelta), uint64_t{clusterSectors}, &at) ||
      __builtin_add_overflow(at, volumeStart, &at))
    return false;
  *sector = at;
  return true;
}

void AppendExtentRuns(std::vector<NtfsRun>& runs, std::span<const NtfsRun> extent, uint64_t* lcnEnd) {
  uint64_t current = 0;  // accumulated LCN of runs so far, in two's complement
  if (lcnEnd) {
    current = *lcnEnd;
  } else {
    // Without a running total, the deltas already present are summed. Unsigned arithmetic wraps
    // here instead of overflowing.
    for (const NtfsRun& r : runs) current += static_cast<uint64_t>(r.lcnDelta);
  }
  bool first = true;
  for (NtfsRun r : extent) {
    if (!r.sparse && first) {
      // The run list of an extension record starts from LCN 0, so its first placed run carries an
      // absolute LCN. Subtracting the end of the chain rebases it. For example, runs ending at LCN
      // 500 and an extent starting at 800 give a delta of 300.
      r.lcnDelta = static_cast<int64_t>(static_cast<uint64_t>(r.lcnDelta) - current);
      first = false;
    }
    current += static_cast<uint64_t>(r.lcnDelta);
    runs.push_back(r);
  }
  if (lcnEnd) *lcnEnd = current;
}

uint64_t RecordToSector(std::span<const NtfsRun> mftRuns, const NtfsGeometry& g, uint64_t recordNumber) {
  uint64_t v = 0;
  // The record number times sectors per record is the record's sector inside the MFT. Every
  // failure, whether an overflow, a negative LCN, a sparse run or a number past the runs, returns
  // g.volumeStart instead of an error code.
  if (__builtin_mul_overflow(recordNumber, uint64_t{g.sectorsPerRecord}, &v)) return g.volumeStart;
  uint64_t s = 0;
  int64_t lcn = 0;
  for (const NtfsRun& run : mftRuns) {
    if (!run.sparse && (__builtin_add_overflow(lcn, run.lcnDelta, &lcn) || lcn < 0)) return g.volumeStart;
    uint64_t runSectors = 0;
    if (__builtin_mul_overflow(run.clusterCount, uint64_t{g.sectorsPerCluster}, &runSectors)) return g.volumeStart;
    // For example, record 100 at 2 sectors per record is MFT sector 200. A first run of 64
    // clusters × 8 sectors at LCN 4 holds it, giving 4 × 8 + 200 + volumeStart.
    if (v >= s && v - s < runSectors) {
      if (run.sparse) return g.volumeStart;
      uint64_t at = 0;
      if (__builtin_mul_overflow(static_cast<uint64_t>(lcn), uint64_t{g.sectorsPerCluster}, &at) ||
          __builtin_add_overflow(at, g.volumeStart, &at) || __builtin_add_overflow(at, v - s, &at))
        return g.volumeStart;
      return at;
    }
    if (__builtin_add_overflow(s, runSectors, &s)) return g.volumeStart;
  }
  return g.volumeStart;
}

// ---- NtfsReader ----

void NtfsReader::Reset(const SectorDevice* device, const NtfsGeometry& geometry) {
  device_ = device;
  geometry_ = geometry;
  // The MFT runs of any earlier volume are dropped along with its device and geometry.
  mftRuns_.clear();
}

int32_t NtfsReader::ReadRecordBytes(uint64_t sector, std::vector<uint8_t>& buffer) const {
  // The buffer always becomes kNtfsRecordReadSize zero-filled bytes, so a short read leaves zeros
  // rather than old data behind.
  buffer.assign(kNtfsRecordReadSize, 0);
  if (!device_ || geometry_.sectorSize == 0 || geometry_.sectorSize > kNtfsRecordReadSize) return kNtfsNoAttribute;
  uint64_t count = kNtfsRecordReadSize / geometry_.sectorSize;
  // Near the device's end read what is left, as long as it still holds one record.
  if (sector < device_->totalSectors && device_->totalSectors - sector < count &&
      device_->totalSectors - sector >= geometry_.sectorsPerRecord)
    count = device_->totalSectors - sector;
  uint64_t got = 0;
  int32_t rc = ReadSectors(*device_, count, buffer.data(), sector, geometry_.sectorSize, &got);
  // Only the first record is used: an unreadable sector behind it does not take it along.
  if (got >= geometry_.sectorsPerRecord) return 0;
  // A bad parameter or handle will not improve sector by sector, so the read ends here.
  if (rc == kErrorInvalidParameter || rc == kErrorInvalidHandle) return rc;
  // A failing card: the record's own sectors one at a time (a bad sector in the same page of the
  // cache fails the read above even when the record's sectors are sound).
  SectorRereader rereader(device_->fd.Get(), geometry_.sectorSize);
  // The rereader takes an absolute device byte offset, which is sector × sectorSize.
  if (rereader.Read(sector * geometry_.sectorSize, geometry_.sectorsPerRecord, buffer.data(), nullptr) != 0)
    return kErrorReadFault;
  return 0;
}

bool NtfsReader::LoadRecord(uint64_t sector, std::vector<uint8_t>& buffer, int32_t* code) const {
  int32_t rc = ReadRecordBytes(sector, buffer);
  if (rc != 0) {
    *code = rc;
    return false;
  }
  // The signature is checked before the fix-ups, and a failed fix-up is also reported as
  // kNtfsNotFileRecord.
  if (ParseRecordHeader(buffer).signature != kNtfsFileSignature || !ApplyFixups(buffer, geometry_.recordSize)) {
    *code = kNtfsNotFileRecord;
    return false;
  }
  *code = 0;
  return true;
}

template <typename Visit>
bool NtfsReader::WalkRecordAt(uint64_t sector, std::vector<uint8_t>& record, int32_t* code, Visit&& visit) const {
  // Attributes are visited only for a record that loaded, and code tells why one did not. The
  // visitor returns false to stop the walk.
  if (!LoadRecord(sector, record, code)) return false;
  NtfsRecordHeader h = ParseRecordHeader(record);
  std::span<const uint8_t> bytes(record);
  WalkAttributes(bytes, h.firstAttribute, AttributeLimit(bytes, h, geometry_.recordSize), visit);
  return true;
}

int32_t NtfsReader::ReadAttributeRuns(uint64_t sector, uint32_t type, std::vector<NtfsRun>& runs) const {
  std::vector<uint8_t> record;
  int32_t code = 0;
  bool haveList = false;
  NtfsAttribute list;
  int32_t result = kNtfsNoAttribute;
  // Only the first $ATTRIBUTE_LIST is kept. With a list before the wanted type and followLists_
  // set, the base-record copy is skipped and the list supplies every extent. A resident match
  // gives kNtfsNoAttribute.
  const bool loaded = WalkRecordAt(sector, record, &code, [&](const NtfsAttribute& a) {
    if (a.type == kAttrAttributeList && !haveList) {
      haveList = true;
      list = a;
    } else if (a.type == type) {
      // With a list, the attribute may go on in extension records: the list names
      // every extent, this one included.
      if (haveList && followLists_) return false;
      if (a.nonResident) {
        DecodeRunList(a, runs);
        result = 0;
      }
      return false;
    }
    return true;
  });
  if (!loaded) return code;
  if (result == 0 || !haveList || !followLists_) return result;
  size_t before = runs.size();
  FollowAttributeList(record, list, type, runs);
  // Success means the list added at least one extent.
  return runs.size() > before ? 0 : kNtfsNoAttribute;
}

std::span<const uint8_t> NtfsReader::ListEntries(const NtfsAttribute& list, std::vector<uint8_t>& storage) const {
  // A non-resident list is read into storage through its runs, at most 1 MiB, and the returned
  // span points into storage.
  if (!list.nonResident) {
    // A resident list's value is always taken at 0x18.
    if (list.bytes.size() <= 0x18) return {};
    return list.bytes.subspan(0x18, std::min<size_t>(list.bytes.size() - 0x18, list.ResidentLength()));
  }
  std::vector<NtfsRun> listRuns;
  DecodeRunList(list, listRuns);
  ReadRunBytes(listRuns, std::min(list.RealSize(), kMaxAttributeListBytes), storage);
  return storage;
}

std::vector<uint64_t> NtfsReader::ListedRecords(const NtfsAttribute& list, uint32_t type) const {
  std::vector<uint8_t> storage;
  std::span<const uint8_t> entries = ListEntries(list, storage);
  std::vector<uint64_t> numbers;
  std::unordered_set<uint64_t> seen;
  ForEachListEntry(entries, [&](const ListEntry& e) {
    // Each record number holding part of the given type appears once, in list order.
    if (e.type == type && seen.insert(e.record).second) numbers.push_back(e.record);
  });
  return numbers;
}

void NtfsReader::FollowAttributeList(std::span<const uint8_t> baseRecord, const NtfsAttribute& list, uint32_t type,
                                     std::vector<NtfsRun>& runs) const {
  std::vector<uint8_t> nonResident;
  std::span<const uint8_t> entries = ListEntries(list, nonResident);
  const uint32_t baseNumber = ParseRecordHeader(baseRecord).recordNumber;
  // A list names every extent once, in VCN order: an extent is taken only where the extents taken so
  // far end. An entry that names an extent again (a list of thousands of entries all naming the
  // record's own $DATA made the MFT walk list each file that many times) or out of order adds
  // nothing, so the runs never hold a cluster of the attribute twice.
  uint64_t nextVcn = 0;
  uint64_t lcnSum = 0;  // absolute LCN the runs so far end at, in two's complement
  // Runs already present set the VCN the next extent must start at and the LCN they end at. For
  // example, runs of 16 and 8 clusters make nextVcn 24.
  for (const NtfsRun& r : runs) {
    if (__builtin_add_overflow(nextVcn, r.clusterCount, &nextVcn)) return;
    lcnSum += static_cast<uint64_t>(r.lcnDelta);
  }
  // Each extension record is read at most once for nothing: one that failed or gave no extent is not
  // read again, however often the list names it.
  std::unordered_set<uint64_t> useless;
  std::vector<uint8_t> extension;
  // Keeps the last extension record loaded, so entries naming the same record in a row read it
  // only once. UINT64_MAX never matches a 48-bit record number.
  uint64_t loadedNumber = UINT64_MAX;
  bool loadedOk = false;
  ForEachListEntry(entries, [&](const ListEntry& e) {
    // Named attributes, other types and entries whose VCN is not the expected next one are
    // skipped.
    if (e.type != type || e.nameLength != 0 || e.lowestVcn != nextVcn) return;
    const uint64_t number = e.record;
    if (useless.count(number)) return;
    const uint16_t instance = e.instance;
    std::span<const uint8_t> holder;
    if (number == baseNumber) {
      holder = baseRecord;
    } else {
      if (number != loadedNumber) {
        loadedNumber = number;
        // The MFT's own extension records are found through the extents gathered so far.
        std::span<const NtfsRun> locate = mftRuns_.empty() ? std::span<const NtfsRun>(runs) : mftRuns_;
        int32_t code = 0;
        // A record whose header carries a different number than the one asked for counts as not
        // loaded.
        loadedOk = LoadRecord(tallow::RecordToSector(locate, geometry_, number), extension, &code) &&
                   ParseRecordHeader(extension).recordNumber == static_cast<uint32_t>(number);
      }
      if (!loadedOk) {
        useless.insert(number);
        return;
      }
      holder = extension;
    }
    NtfsRecordHeader hh = ParseRecordHeader(holder);
    std::vector<NtfsRun> extent;
    bool found = false;
    auto pick = [&](bool byInstance) {
      WalkAttributes(holder, hh.firstAttribute, AttributeLimit(holder, hh, geometry_.recordSize),
                     [&](const NtfsAttribute& a) {
                       if (a.type != type || a.nameLength != 0 || !a.nonResident) return true;
                       if (a.LowestVcn() != nextVcn || (byInstance && a.instance != instance)) return true;
                       DecodeRunList(a, extent);
                       found = true;
                       return false;
                     });
    };
    // An attribute with the entry's instance is preferred. Failing that, any unnamed non-resident
    // one of the type starting at nextVcn is taken.
    pick(true);
    if (!found) pick(false);
    uint64_t clusters = 0;
    bool overflow = false;
    for (const NtfsRun& r : extent) overflow |= __builtin_add_overflow(clusters, r.clusterCount, &clusters);
    // An extent of zero clusters would leave nextVcn where it was and could be taken again, so it
    // counts as useless.
    if (!found || clusters == 0 || overflow || __builtin_add_overflow(nextVcn, clusters, &nextVcn)) {
      useless.insert(number);
      return;
    }
    // lcnSum carries the absolute end LCN from one extent to the next, which keeps every appended
    // extent rebased onto the chain.
    AppendExtentRuns(runs, extent, &lcnSum);
  });
}

int32_t NtfsReader::ReadResidentData(uint64_t sector, std::vector<uint8_t>& data) const {
  data.clear();
  std::vector<uint8_t> record;
  int32_t code = 0;
  int32_t result = kNtfsNotResident;
  // Only the first $DATA attribute decides the result. A non-resident one gives kNtfsNotResident,
  // and a resident value that ResidentCopy rejects gives kErrorInvalidParameter.
  const bool loaded = WalkRecordAt(sector, record, &code, [&](const NtfsAttribute& a) {
    if (a.type != kAttrData) return true;
    if (a.nonResident) return false;
    std::span<const uint8_t> value;
    if (!ResidentCopy(a, geometry_.recordSize, &value)) {
      result = kErrorInvalidParameter;
      return false;
    }
    data.assign(value.begin(), value.end());
    result = 0;
    return false;
  });
  // A slot that holds no file record is also reported as kNtfsNotResident.
  if (!loaded) return code == kNtfsNotFileRecord ? kNtfsNotResident : code;
  return result;
}

int32_t NtfsReader::ReadStream(uint64_t sector, uint16_t instance, std::vector<uint8_t>& record,
                               NtfsAttribute* stream) const {
  int32_t code = 0;
  if (!LoadRecord(sector, record, &code)) return code;
  std::span<const uint8_t> bytes(record);
  const NtfsRecordHeader h = ParseRecordHeader(bytes);
  // The record is loaded into the caller's buffer, and kNtfsNoAttribute means no listed stream has
  // that instance.
  return FindStream(bytes, h.firstAttribute, AttributeLimit(bytes, h, geometry_.recordSize), instance, stream)
             ? 0
             : kNtfsNoAttribute;
}

int32_t NtfsReader::ReadDataSize(uint64_t sector, uint64_t* size) const {
  std::vector<uint8_t> record;
  int32_t code = 0;
  int32_t result = kErrorInvalidParameter;
  // The first $DATA attribute's size at 0x30 is taken whether it is resident or not. A record
  // without $DATA gives kErrorInvalidParameter.
  const bool loaded = WalkRecordAt(sector, record, &code, [&](const NtfsAttribute& a) {
    if (a.type != kAttrData) return true;
    *size = a.RealSize();
    result = 0;
    return false;
  });
  return loaded ? result : code;
}

int32_t NtfsReader::ReadRunBytes(std::span<const NtfsRun> runs, uint64_t maxBytes, std::vector<uint8_t>& out) const {
  out.clear();
  if (!device_) return kErrorInvalidHandle;
  const uint64_t clusterBytes = geometry_.ClusterBytes();
  int32_t first = 0;
  for (const NtfsExtent& e : PlaceRuns(runs)) {
    if (out.size() >= maxBytes) break;
    uint64_t bytes = 0;
    // An extent whose byte size or starting sector overflows ends the read, which leaves out
    // shorter than maxBytes.
    if (__builtin_mul_overflow(e.clusters, clusterBytes, &bytes)) break;
    bytes = std::min(bytes, maxBytes - out.size());
    if (e.sparse) {
      out.resize(out.size() + bytes, 0);
      continue;
    }
    uint64_t sector = 0;
    if (__builtin_mul_overflow(e.lcn, uint64_t{geometry_.sectorsPerCluster}, &sector) ||
        __builtin_add_overflow(sector, geometry_.volumeStart, &sector))
      break;
    uint64_t done = 0;
    while (done < bytes) {
      uint64_t want = std::min<uint64_t>(bytes - done, kMaxReadChunk);
      // Reads are rounded up to whole sectors and then trimmed back. For example, 1000 bytes on
      // 512-byte sectors reads 2 sectors and keeps 1000 bytes.
      uint64_t sectors = (want + geometry_.sectorSize - 1) / geometry_.sectorSize;
      size_t at = out.size();
      out.resize(at + sectors * geometry_.sectorSize, 0);
      uint64_t got = 0;
      int32_t rc = ReadSectors(*device_, sectors, out.data() + at, sector + done / geometry_.sectorSize,
                geometry_.sectorSize, &got);
      // Only the first error is returned, and reading goes on so that later extents are still
      // filled.
      if (rc != 0 && first == 0) first = rc;
      out.resize(at + want);
      done += want;
    }
  }
  return first;
}

}  // namespace tallow
