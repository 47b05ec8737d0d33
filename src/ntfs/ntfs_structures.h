// NTFS on-disk structures as both NTFS engines read them: the boot sector fields, file records and
// their fix-ups, the attribute walk, run lists, and the record readers built on them. Only what the
// engines use is decoded. Directory indexes are never read: folder trees come from the parent
// references of $FILE_NAME attributes.
//
// Every routine here takes the bytes it was given as a span and never reads or writes outside it,
// whatever the record claims about its own lengths and offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk/sector_device.h"
#include "platform/byte_order.h"

namespace tallow {

inline constexpr uint32_t kNtfsFileSignature = 0x454C4946;  // "FILE"

// Attribute types the engines use.
inline constexpr uint32_t kAttrAttributeList = 0x20;
inline constexpr uint32_t kAttrFileName = 0x30;
inline constexpr uint32_t kAttrData = 0x80;
inline constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

// Record header flags.
inline constexpr uint16_t kRecordInUse = 0x0001;
inline constexpr uint16_t kRecordDirectory = 0x0002;

// The readers' own codes. They stay inside the NTFS engines; callers see Win32 codes only.
inline constexpr int32_t kNtfsNotFileRecord = -1;  // the sector holds no "FILE" record
inline constexpr int32_t kNtfsNoAttribute = -100;  // the wanted attribute is not there (or a read failed without a code)
inline constexpr int32_t kNtfsNotResident = -101;  // no resident $DATA to copy

inline constexpr uint32_t kNtfsRootRecord = 5;
inline constexpr uint32_t kNtfsBitmapRecord = 6;
inline constexpr uint32_t kNtfsLastSystemRecord = 11;

// A single file record is always read as this many bytes, of which only the first record is used.
inline constexpr size_t kNtfsRecordReadSize = 8192;
// Fix-ups protect the last word of every 512-byte block of a record, whatever the sector size.
inline constexpr uint32_t kNtfsFixupStride = 512;

// Boot sector fields (read from the first 4096 bytes of the volume).
struct NtfsBootInfo {
  uint32_t bytesPerSector = 512;  // 0 on disk is taken as 512
  uint32_t sectorsPerCluster = 0;
  uint64_t mftLcn = 0;
  uint64_t mftMirrorLcn = 0;  // the first cluster of $MFTMirr
  uint32_t recordSize = 0;  // from the clusters-per-record field at 0x40; 0 when it names no usable size
};
NtfsBootInfo ParseNtfsBoot(std::span<const uint8_t> boot);

// The geometry both engines work with. A file record is 1024 bytes with 512-byte sectors and exactly
// one sector otherwise.
struct NtfsGeometry {
  uint64_t volumeStart = 0;  // absolute sector of the volume's first sector
  uint32_t sectorSize = 512;
  uint32_t sectorsPerCluster = 1;
  uint32_t recordSize = 1024;
  uint32_t sectorsPerRecord = 2;
  uint32_t fixupCount = 2;  // protected 512-byte blocks per record

  static NtfsGeometry Make(uint64_t volumeStart, uint32_t sectorSize, uint32_t sectorsPerCluster);
  // The same with the record size the volume declares, when it is one the readers can take (a
  // multiple of the sector size and of 512, at most 4096); else as Make.
  static NtfsGeometry Make(uint64_t volumeStart, uint32_t sectorSize, uint32_t sectorsPerCluster,
                           uint32_t declaredRecordSize);
  uint64_t ClusterBytes() const { return uint64_t{sectorSize} * sectorsPerCluster; }
};

// File record header fields.
struct NtfsRecordHeader {
  uint32_t signature = 0;
  uint16_t firstAttribute = 0;  // 0x14
  uint16_t flags = 0;           // 0x16
  uint32_t bytesInUse = 0;      // 0x18
  uint32_t bytesAllocated = 0;  // 0x1C
  uint32_t recordNumber = 0;    // 0x2C
  uint16_t sequenceNumber = 0;  // 0x30 (update sequence number)

  bool IsFileRecord() const { return signature == kNtfsFileSignature; }
};
NtfsRecordHeader ParseRecordHeader(std::span<const uint8_t> record);

// Puts the words of the update sequence array (at 0x32) back at the end of each 512-byte block of the
// record. Every bound is checked first: when the record span is shorter than recordSize, recordSize
// is not a multiple of 512, or the array does not fit, nothing is written and false is returned.
bool ApplyFixups(std::span<uint8_t> record, uint32_t recordSize);

// One attribute met by the walk. bytes covers the attribute record as far as it lies inside the walked
// range; fields beyond it read as zero.
struct NtfsAttribute {
  size_t offset = 0;
  uint32_t type = 0;
  uint32_t length = 0;
  bool nonResident = false;
  uint8_t nameLength = 0;
  uint16_t instance = 0;
  std::span<const uint8_t> bytes;

  uint32_t ResidentLength() const;       // 0x10
  uint16_t ResidentOffset() const;       // 0x14
  uint64_t LowestVcn() const;            // 0x10, non-resident
  uint16_t RunListOffset() const;        // 0x20, non-resident
  uint64_t AllocatedSize() const;        // 0x28, non-resident
  uint64_t RealSize() const;             // 0x30, non-resident
};

// The value of a resident attribute: its value length at its value offset, cut at the end of the
// attribute bytes the walk holds; empty when the offset lies outside them.
std::span<const uint8_t> ResidentValue(const NtfsAttribute& attribute);

// What a recovery copies of a resident $DATA: the bytes from the value offset to the attribute's end
// (the alignment bytes after the value included). False when the offset lies past the attribute's
// end, the attribute is cut short, or it claims a record's size or more.
bool ResidentCopy(const NtfsAttribute& attribute, uint32_t recordSize, std::span<const uint8_t>* value);

// Walks the attributes of record[first, limit). Stops at the end marker, at a type of 0 or of
// 0xFDFDFDFD and above, at a length of 0, or when the next header would leave the range. visit returns
// false to stop early.
template <typename Visit>
void WalkAttributes(std::span<const uint8_t> record, size_t first, size_t limit, Visit&& visit);

// The usable walking limit of a record: its bytes in use, bounded by the record size and the span.
size_t AttributeLimit(std::span<const uint8_t> record, const NtfsRecordHeader& header, uint32_t recordSize);

// A $FILE_NAME value (resident, always taken at attribute offset 0x18).
struct NtfsFileName {
  uint32_t parent = 0;  // low 32 bits of the parent reference
  uint64_t created = 0;
  uint64_t modified = 0;
  uint64_t accessed = 0;
  uint64_t size = 0;
  uint8_t nameSpace = 0;  // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
  std::string name;       // UTF-8
};
inline constexpr uint8_t kNamespaceWin32 = 1;
inline constexpr uint8_t kNamespaceDos = 2;
NtfsFileName ParseFileName(const NtfsAttribute& attribute);

// The name a user sees among a record's $FILE_NAME attributes, offered in record order: the first
// one that is not a DOS short name, else the first (a file may list its DOS name before its long one).
class NtfsNameChoice {
 public:
  void Offer(const NtfsAttribute& fileNameAttribute);
  bool Have() const { return haveFirst_; }
  const NtfsFileName& Best() const { return best_; }

 private:
  NtfsFileName best_;
  bool haveFirst_ = false;
  bool haveLong_ = false;
};

// ---- alternate data streams ----
// A file's named $DATA attributes are streams of their own. A result record names one by its
// attribute's instance in the file's base record, kept in the record's engine position with
// kNtfsStreamMark set; the main (unnamed) stream has position 0, as every record had before.
inline constexpr uint64_t kNtfsStreamMark = uint64_t{1} << 32;
inline uint64_t StreamPosition(uint16_t instance) { return kNtfsStreamMark | instance; }
inline bool IsStreamPosition(uint64_t position) { return (position & kNtfsStreamMark) != 0; }
inline uint16_t StreamInstance(uint64_t position) { return static_cast<uint16_t>(position & 0xFFFF); }

// The UTF-8 name of an attribute (nameLength UTF-16 units at the offset in its u16 at 0x0A); cut
// where the attribute bytes end, empty when the offset lies outside them.
std::string AttributeName(const NtfsAttribute& attribute);
// The name a stream is listed and recovered under: the file's name, '_', the stream's name, with
// every character a destination cannot hold in a name ('/', '\', ':', control characters) made
// '_'. The whole stays within 255 bytes: the file's name gives way first, the stream's name is
// kept to at most 128 bytes.
std::string StreamFileName(std::string_view fileName, std::string_view streamName);
// A named, non-resident $DATA starting at VCN 0 or a named resident one: a stream listed on its own.
inline bool IsListedStream(const NtfsAttribute& a) {
  return a.type == kAttrData && a.nameLength != 0 && (!a.nonResident || a.LowestVcn() == 0);
}
// The listed stream of the given instance among record[first, limit); false when there is none.
bool FindStream(std::span<const uint8_t> record, size_t first, size_t limit, uint16_t instance, NtfsAttribute* out);

// One decoded run: a cluster count and the LCN delta to the previous run (not accumulated). A sparse
// run (no offset field) has delta 0 and holds no clusters on disk: it reads as zeros.
struct NtfsRun {
  uint64_t clusterCount = 0;
  int64_t lcnDelta = 0;
  bool sparse = false;
};

// Appends the runs of a non-resident attribute's run list. Decoding ends silently at a header byte of
// 0, at a nibble of 8 or more, or when a run's fields would leave the attribute.
void DecodeRunList(const NtfsAttribute& attribute, std::vector<NtfsRun>& runs);

// A run placed on the volume: its first LCN and its length.
struct NtfsExtent {
  uint64_t lcn = 0;
  uint64_t clusters = 0;
  bool sparse = false;
};
// Accumulates the deltas. A run whose LCN would fall below 0 or overflow ends the list: it and every
// run after it cannot be placed.
std::vector<NtfsExtent> PlaceRuns(std::span<const NtfsRun> runs);
// The absolute sector where the first run's data starts (its LCN x clusterSectors + volumeStart), as
// the content checks and the merged search read it. False when there is no run, the first is sparse
// or lies before LCN 0, or the sector number overflows; *sector is then left alone.
bool FirstRunSector(std::span<const NtfsRun> runs, uint32_t clusterSectors, uint64_t volumeStart, uint64_t* sector);
// Appends the runs of a further attribute extent (whose first delta counts from LCN 0) so that the
// whole array still accumulates from one start. lcnEnd, when given, is the LCN the runs so far
// accumulate to (kept up to date), so that appending many extents is not quadratic.
void AppendExtentRuns(std::vector<NtfsRun>& runs, std::span<const NtfsRun> extent, uint64_t* lcnEnd = nullptr);

// The absolute first sector of MFT record n through the MFT's runs; the volume's first sector when no
// run holds it (its contents then fail the "FILE" test).
uint64_t RecordToSector(std::span<const NtfsRun> mftRuns, const NtfsGeometry& geometry, uint64_t recordNumber);

// The record readers of the engines, over one device and geometry.
class NtfsReader {
 public:
  NtfsReader() = default;
  void Reset(const SectorDevice* device, const NtfsGeometry& geometry);

  const NtfsGeometry& Geometry() const { return geometry_; }
  std::vector<NtfsRun>& MftRuns() { return mftRuns_; }
  const std::vector<NtfsRun>& MftRuns() const { return mftRuns_; }
  // Whether attribute lists are followed (the fast engine); without, a record's own attribute is all.
  void SetFollowAttributeLists(bool follow) { followLists_ = follow; }

  uint64_t RecordToSector(uint64_t recordNumber) const {
    return tallow::RecordToSector(mftRuns_, geometry_, recordNumber);
  }
  // Reads 8 KiB (less at the device's end, never less than one record) at an absolute sector into
  // buffer. 0, the device's code, or -100 when the device gave none.
  int32_t ReadRecordBytes(uint64_t sector, std::vector<uint8_t>& buffer) const;

  // Appends the runs of the record's first unnamed-or-named attribute of the given type; with an
  // attribute list (and lists followed) the runs of every extent of the unnamed attribute, in list order.
  // 0 found, -1 not a file record, -100 not found, or a device code.
  int32_t ReadAttributeRuns(uint64_t sector, uint32_t type, std::vector<NtfsRun>& runs) const;
  // Copies the resident value of the record's first $DATA (with its alignment bytes).
  // 0, -101 (not a file record, no $DATA, or non-resident), 87 (value outside the record), or a device code.
  int32_t ReadResidentData(uint64_t sector, std::vector<uint8_t>& data) const;
  // Real size of the record's first $DATA (non-resident). 0, -1, 87 (no $DATA) or a device code.
  int32_t ReadDataSize(uint64_t sector, uint64_t* size) const;

  // Loads the record at sector into record and finds in it the listed stream of the given instance
  // (*stream points into record). 0, -1 (not a file record), -100 (no such stream) or a device code.
  int32_t ReadStream(uint64_t sector, uint16_t instance, std::vector<uint8_t>& record, NtfsAttribute* stream) const;

  // Reads a list of runs' sectors into out (sparse runs as zeros), at most maxBytes.
  int32_t ReadRunBytes(std::span<const NtfsRun> runs, uint64_t maxBytes, std::vector<uint8_t>& out) const;

  // Reads a record and checks and fixes it; false when it is not a usable file record (*code: -1 or
  // the device's code).
  bool LoadRecord(uint64_t sector, std::vector<uint8_t>& buffer, int32_t* code) const;
  // The record numbers an attribute list names for attributes of a type, in list order, each once.
  // A resident list is read from the attribute itself, a non-resident one from its runs.
  std::vector<uint64_t> ListedRecords(const NtfsAttribute& list, uint32_t type) const;

 private:
  // Loads the record at sector into record and walks its attributes with visit; false (*code set as
  // LoadRecord sets it) when it is no usable file record.
  template <typename Visit>
  bool WalkRecordAt(uint64_t sector, std::vector<uint8_t>& record, int32_t* code, Visit&& visit) const;
  // The entry bytes of an attribute list: inside the attribute, or read into storage.
  std::span<const uint8_t> ListEntries(const NtfsAttribute& list, std::vector<uint8_t>& storage) const;
  // Collects the extents of the unnamed attribute of type through the record's attribute list.
  void FollowAttributeList(std::span<const uint8_t> baseRecord, const NtfsAttribute& list, uint32_t type,
                           std::vector<NtfsRun>& runs) const;

  const SectorDevice* device_ = nullptr;
  NtfsGeometry geometry_;
  std::vector<NtfsRun> mftRuns_;
  bool followLists_ = true;
};

// ---- template definitions ----

inline bool IsWalkEnd(uint32_t type) { return type == 0 || type >= 0xFDFDFDFD; }

template <typename Visit>
void WalkAttributes(std::span<const uint8_t> record, size_t first, size_t limit, Visit&& visit) {
  if (limit > record.size()) limit = record.size();
  std::span<const uint8_t> range = record.first(limit);
  size_t offset = first;
  // A record holds at most limit / 16 attributes; the bound also stops any loop a hostile length
  // could build.
  for (size_t guard = 0; guard <= limit / 16 + 1; ++guard) {
    if (offset >= limit || limit - offset < 8) return;
    NtfsAttribute a;
    a.offset = offset;
    a.type = LoadLE32(range, offset);
    if (IsWalkEnd(a.type)) return;
    a.length = LoadLE32(range, offset + 4);
    uint32_t step = a.length & 0xFFFF;
    if (step == 0) return;
    a.nonResident = Load8(range, offset + 8) != 0;
    a.nameLength = Load8(range, offset + 9);
    a.instance = LoadLE16(range, offset + 0x0E);
    size_t avail = limit - offset;
    a.bytes = range.subspan(offset, step < avail ? step : avail);
    if (!visit(static_cast<const NtfsAttribute&>(a))) return;
    offset += step;
  }
}

}  // namespace tallow
