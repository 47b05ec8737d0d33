/*
 * Converts a ResultRecord between its in-memory struct and the fixed 346-byte little-endian stored
 * form, and keeps its name field terminated. Encode and Decode walk the same offset constants in
 * the same order, so a field added to one must be added to the other. The name bytes are copied
 * raw, and Decode re-terminates them.
 */
#include "engine/result_record.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/text_encoding.h"

namespace tallow {

std::string_view ResultRecord::Name() const {
  const void* nul = std::memchr(name.data(), 0, name.size());
  // Without a NUL, the whole 260-byte field is taken as the name.
  size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - name.data()) : name.size();
  return std::string_view(name.data(), len);
}

void ResultRecord::SetName(std::string_view utf8) {
  // A NUL inside a name would hide the rest of it; cut there.
  if (size_t nul = utf8.find('\0'); nul != std::string_view::npos) utf8 = utf8.substr(0, nul);
  // The limit of 259 bytes leaves room for the terminator, so a 300-byte name keeps at most 259
  // bytes.
  std::string_view cut = TruncateUtf8(utf8, kRecordNameSize - 1);
  // Zero-filling first clears the tail of any longer earlier name and supplies the terminating
  // NUL.
  name.fill(0);
  std::memcpy(name.data(), cut.data(), cut.size());
}

void ResultRecord::Encode(std::span<uint8_t, kResultRecordSize> out) const {
  // The last field ends at 86 + 260 = 346, so every offset written here lies inside the span.
  std::span<uint8_t> b(out);
  StoreLE16(b, kOffVolumeTag, volumeTag);
  StoreLE32(b, kOffEngineCode, engineCode);
  StoreLE32(b, kOffIsFolder, isFolder);
  StoreLE32(b, kOffIsDeleted, isDeleted);
  StoreLE32(b, kOffContentOk, contentOk);
  StoreLE32(b, kOffRecordNumber, recordNumber);
  StoreLE32(b, kOffKeyLow, keyLow);
  StoreLE32(b, kOffEngineValue, engineValue);
  StoreLE64(b, kOffCreated, created);
  StoreLE64(b, kOffAccessed, accessed);
  StoreLE64(b, kOffModified, modified);
  StoreLE64(b, kOffSize, size);
  StoreLE64(b, kOffEnginePosition, enginePosition);
  StoreLE64(b, kOffEntrySector, entrySector);
  StoreLE64(b, kOffVolumeStart, volumeStart);
  std::memcpy(out.data() + kOffName, name.data(), kRecordNameSize);
}

ResultRecord ResultRecord::Decode(std::span<const uint8_t, kResultRecordSize> in) {
  std::span<const uint8_t> b(in);
  ResultRecord r;
  r.volumeTag = LoadLE16(b, kOffVolumeTag);
  r.engineCode = LoadLE32(b, kOffEngineCode);
  r.isFolder = LoadLE32(b, kOffIsFolder);
  r.isDeleted = LoadLE32(b, kOffIsDeleted);
  r.contentOk = LoadLE32(b, kOffContentOk);
  r.recordNumber = LoadLE32(b, kOffRecordNumber);
  r.keyLow = LoadLE32(b, kOffKeyLow);
  r.engineValue = LoadLE32(b, kOffEngineValue);
  r.created = LoadLE64(b, kOffCreated);
  r.accessed = LoadLE64(b, kOffAccessed);
  r.modified = LoadLE64(b, kOffModified);
  r.size = LoadLE64(b, kOffSize);
  r.enginePosition = LoadLE64(b, kOffEnginePosition);
  r.entrySector = LoadLE64(b, kOffEntrySector);
  r.volumeStart = LoadLE64(b, kOffVolumeStart);
  std::memcpy(r.name.data(), in.data() + kOffName, kRecordNameSize);
  // Forcing the last byte to zero keeps the invariant SetName keeps, even for stored bytes that
  // hold no NUL.
  r.name[kRecordNameSize - 1] = 0;  // a stored name always ends inside its field
  return r;
}

}  // namespace tallow
