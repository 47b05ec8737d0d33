/*
 * Converts a deep scan's WalkState to a versioned, checksummed byte layout and back, and keeps it
 * as one file in the scan folder. The layout is: magic, version, flag bits, four positions, one
 * name-and-count mark per result store, the ts ranges, then length-prefixed FAT, NTFS and (version
 * 2 only) exFAT blobs, closed by an Fnv1a64 hash of every earlier byte. Decoding checks the size
 * and hash first, then parses into a local WalkState, bounding every count and name, and assigns
 * it only when all bytes were consumed exactly. WriteWalkState and ReadWalkState wrap the codec
 * with temp-file-and-rename writing and a size-capped whole-file read.
 */
#include "signature/walk_state.h"

#include <unistd.h>

#include <algorithm>

#include "engine/scan_history.h"
#include "platform/byte_order.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "signature/volume_identity.h"

namespace tallow {

namespace {

// Eight bytes that open every state file; DecodeWalkState compares them byte for byte.
constexpr uint8_t kMagic[8] = {'T', 'M', 'W', 'A', 'L', 'K', 0x0D, 0x0A};
constexpr uint32_t kVersion = 1;
// Written only when the exFAT store has a name or exFAT state exists, adding one store mark and
// one blob to the version 1 layout.
constexpr uint32_t kVersionWithExfat = 2;
// Flag bits; DecodeWalkState refuses a flags word with any other bit set.
constexpr uint32_t kFlagFinished = 1;
constexpr uint32_t kFlagFreeSpace = 2;
constexpr uint32_t kFlagTsContinuation = 4;
constexpr uint32_t kFlagMtsSeen = 8;
// EncodeWalkState truncates longer names to this many bytes; DecodeWalkState refuses any length
// above it.
constexpr size_t kMaxNameBytes = 255;

// A blob is a 64-bit length followed by that many bytes; ReadBlob reads the same shape.
void WriteBlob(ByteWriter& w, std::span<const uint8_t> bytes) {
  w.Write<uint64_t>(bytes.size());
  w.WriteBytes(bytes);
}

bool ReadBlob(ByteReader& r, std::vector<uint8_t>* out) {
  uint64_t size = r.Read<uint64_t>();
  // The length is compared with the bytes left before anything is copied, so a damaged length
  // cannot cause a huge allocation.
  if (!r.Ok() || size > r.Remaining()) return false;
  std::span<const uint8_t> bytes = r.ReadBytes(static_cast<size_t>(size));
  out->assign(bytes.begin(), bytes.end());
  return r.Ok();
}

}  // namespace

std::vector<uint8_t> EncodeWalkState(const WalkState& s) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.WriteBytes(kMagic);
  // Version 1 is kept whenever the exFAT engine holds nothing, so such a state encodes exactly as
  // the older layout did.
  const bool exfat = !s.stores[kWalkStoreDeepExfat].name.empty() || !s.exfatState.empty();
  w.Write<uint32_t>(exfat ? kVersionWithExfat : kVersion);
  w.Write<uint32_t>((s.finished ? kFlagFinished : 0) | (s.freeSpace ? kFlagFreeSpace : 0) |
                    (s.tsContinuation ? kFlagTsContinuation : 0) | (s.mtsSeen ? kFlagMtsSeen : 0));
  for (uint64_t v : {s.rangeStart, s.rangeLength, s.offset, s.processed}) w.Write<uint64_t>(v);
  // Four marks for version 1 (the exFAT store's index is the count of stores before it) and five
  // for version 2.
  for (size_t i = 0; i < (exfat ? kWalkStores : kWalkStoreDeepExfat); ++i) {
    const WalkStoreMark& m = s.stores[i];
    const size_t n = std::min(m.name.size(), kMaxNameBytes);
    w.Write<uint16_t>(static_cast<uint16_t>(n));
    w.WriteBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(m.name.data()), n));
    w.Write<uint64_t>(m.records);
  }
  // At most kMaxWalkStateTsRanges pairs are written, the same bound the decoder enforces.
  const size_t ts = std::min(s.tsRanges.size(), kMaxWalkStateTsRanges);
  w.Write<uint32_t>(static_cast<uint32_t>(ts));
  for (size_t i = 0; i < ts; ++i) {
    w.Write<uint64_t>(s.tsRanges[i].first);
    w.Write<uint64_t>(s.tsRanges[i].second);
  }
  WriteBlob(w, s.fatState);
  WriteBlob(w, s.ntfsState);
  if (exfat) WriteBlob(w, s.exfatState);
  w.Write<uint64_t>(Fnv1a64(out));
  return out;
}

bool DecodeWalkState(std::span<const uint8_t> bytes, WalkState* state) {
  // Smallest accepted input is the magic plus the 8-byte hash, 16 bytes; the upper cap matches
  // what ReadWalkState will load.
  if (bytes.size() < sizeof kMagic + 8 || bytes.size() > kMaxWalkStateBytes) return false;
  // The checksum covers everything before it: a torn or changed file is refused as a whole.
  const std::span<const uint8_t> body = bytes.first(bytes.size() - 8);
  if (LoadLE64(bytes, body.size()) != Fnv1a64(body)) return false;
  ByteReader r(body);
  std::span<const uint8_t> magic = r.ReadBytes(sizeof kMagic);
  if (!r.Ok() || !std::equal(magic.begin(), magic.end(), kMagic)) return false;
  const uint32_t version = r.Read<uint32_t>();
  if (version != kVersion && version != kVersionWithExfat) return false;
  // The version decides how many store marks follow, mirroring the encoder's loop.
  const size_t stores = version == kVersionWithExfat ? kWalkStores : kWalkStoreDeepExfat;
  const uint32_t flags = r.Read<uint32_t>();
  if (flags & ~uint32_t{kFlagFinished | kFlagFreeSpace | kFlagTsContinuation | kFlagMtsSeen}) return false;
  // Parsed into a local so that *state stays untouched on every early return.
  WalkState s;
  s.finished = flags & kFlagFinished;
  s.freeSpace = flags & kFlagFreeSpace;
  s.tsContinuation = flags & kFlagTsContinuation;
  s.mtsSeen = flags & kFlagMtsSeen;
  // Short reads here are not checked one by one; the Ok test after the range count catches them.
  s.rangeStart = r.Read<uint64_t>();
  s.rangeLength = r.Read<uint64_t>();
  s.offset = r.Read<uint64_t>();
  s.processed = r.Read<uint64_t>();
  for (size_t i = 0; i < stores; ++i) {
    WalkStoreMark& m = s.stores[i];
    const uint16_t n = r.Read<uint16_t>();
    if (n > kMaxNameBytes) return false;
    std::span<const uint8_t> name = r.ReadBytes(n);
    m.name.assign(name.begin(), name.end());
    // A plain file name of the scan folder, nothing that reaches elsewhere.
    if (m.name.find('/') != std::string::npos || m.name.find('\0') != std::string::npos || m.name == "." ||
        m.name == ".." || (!m.name.empty() && m.name[0] == '.'))
      return false;
    m.records = r.Read<uint64_t>();
  }
  const uint32_t ts = r.Read<uint32_t>();
  // Each range is two 64-bit values, 16 bytes; the count is checked against the bytes left before
  // reserving, e.g. ts = 1000 needs 16000 remaining bytes.
  if (!r.Ok() || ts > kMaxWalkStateTsRanges || uint64_t{ts} * 16 > r.Remaining()) return false;
  s.tsRanges.reserve(ts);
  for (uint32_t i = 0; i < ts; ++i) {
    uint64_t first = r.Read<uint64_t>();
    uint64_t last = r.Read<uint64_t>();
    s.tsRanges.emplace_back(first, last);
  }
  // Blob order must match EncodeWalkState: FAT, NTFS, then exFAT only for version 2.
  if (!ReadBlob(r, &s.fatState) || !ReadBlob(r, &s.ntfsState)) return false;
  if (version == kVersionWithExfat && !ReadBlob(r, &s.exfatState)) return false;
  // Trailing bytes after the last blob make the file count as damaged.
  if (!r.Ok() || r.Remaining() != 0) return false;
  *state = std::move(s);
  return true;
}

bool WriteWalkState(const std::string& scanFolder, const WalkState& state) {
  const std::string path = PathInScanFolder(scanFolder, kWalkStateFile);
  // The new state goes to a ".tmp" sibling first, so the old file stays whole until the rename.
  const std::string temp = path + ".tmp";
  std::vector<uint8_t> bytes = EncodeWalkState(state);
  UniqueFd fd = OpenForWriting(temp, CreateMode::kCreateAlways);
  // fsync before the rename so the renamed file already holds all its bytes; any failed step
  // leaves ok false.
  bool ok = fd.Valid() && WriteAt(fd.Get(), 0, bytes.data(), bytes.size()) == kSuccess && ::fsync(fd.Get()) == 0;
  // The descriptor is closed before the rename and before any removal of the temp file.
  fd.Reset();
  if (!ok || RenameFile(temp, path) != kSuccess) {
    RemoveFile(temp);
    return false;
  }
  return true;
}

bool ReadWalkState(const std::string& scanFolder, WalkState* state) {
  UniqueFd fd = OpenReadOnly(PathInScanFolder(scanFolder, kWalkStateFile));
  if (!fd) return false;
  uint64_t size = 0;
  // The size is capped before the buffer is allocated; a short read (done below size) is refused
  // as well.
  if (GetDescriptorSize(fd.Get(), &size) != kSuccess || size > kMaxWalkStateBytes) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t done = 0;
  if (ReadAt(fd.Get(), 0, bytes.size(), bytes.data(), &done) != kSuccess || done != bytes.size()) return false;
  return DecodeWalkState(bytes, state);
}

}  // namespace tallow
