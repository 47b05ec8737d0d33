// Bounds-checked little-endian loads and stores. Every parser of on-disk bytes reads through these
// (or through ByteReader) and never casts a structure onto a buffer: an offset outside the span
// reads as zero and a store outside it is dropped, so hostile lengths cannot reach past the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tallow {

inline bool InBounds(std::span<const uint8_t> bytes, size_t offset, size_t size) {
  return offset <= bytes.size() && size <= bytes.size() - offset;
}

template <typename T>
inline T LoadLE(std::span<const uint8_t> bytes, size_t offset) {
  if (!InBounds(bytes, offset, sizeof(T))) return 0;
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i));
  return value;
}

inline uint8_t Load8(std::span<const uint8_t> b, size_t off) { return off < b.size() ? b[off] : 0; }
inline uint16_t LoadLE16(std::span<const uint8_t> b, size_t off) { return LoadLE<uint16_t>(b, off); }
inline uint32_t LoadLE32(std::span<const uint8_t> b, size_t off) { return LoadLE<uint32_t>(b, off); }
inline uint64_t LoadLE64(std::span<const uint8_t> b, size_t off) { return LoadLE<uint64_t>(b, off); }
inline uint16_t LoadBE16(std::span<const uint8_t> b, size_t off) {
  return InBounds(b, off, 2) ? static_cast<uint16_t>(b[off] << 8 | b[off + 1]) : 0;
}
inline uint32_t LoadBE32(std::span<const uint8_t> b, size_t off) {
  return InBounds(b, off, 4) ? (uint32_t{b[off]} << 24 | uint32_t{b[off + 1]} << 16 | uint32_t{b[off + 2]} << 8 | b[off + 3]) : 0;
}

template <typename T>
inline void StoreLE(std::span<uint8_t> bytes, size_t offset, T value) {
  if (offset > bytes.size() || sizeof(T) > bytes.size() - offset) return;
  for (size_t i = 0; i < sizeof(T); ++i) bytes[offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}
inline void StoreLE16(std::span<uint8_t> b, size_t off, uint16_t v) { StoreLE(b, off, v); }
inline void StoreLE32(std::span<uint8_t> b, size_t off, uint32_t v) { StoreLE(b, off, v); }
inline void StoreLE64(std::span<uint8_t> b, size_t off, uint64_t v) { StoreLE(b, off, v); }

// Copies bytes[offset, offset + out.size()) into out; the part outside the span reads as zero.
inline void LoadBytes(std::span<const uint8_t> bytes, size_t offset, std::span<uint8_t> out) {
  std::memset(out.data(), 0, out.size());
  if (offset >= bytes.size()) return;
  size_t n = bytes.size() - offset < out.size() ? bytes.size() - offset : out.size();
  std::memcpy(out.data(), bytes.data() + offset, n);
}

// A sequential reader that refuses reads past its end: Ok() turns false and stays false.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Ok() const { return ok_; }
  size_t Offset() const { return offset_; }
  size_t Remaining() const { return bytes_.size() - offset_; }
  bool Skip(size_t n) {
    if (!ok_ || n > Remaining()) return ok_ = false;
    offset_ += n;
    return true;
  }
  template <typename T>
  T Read() {
    if (!ok_ || sizeof(T) > Remaining()) {
      ok_ = false;
      return 0;
    }
    T v = LoadLE<T>(bytes_, offset_);
    offset_ += sizeof(T);
    return v;
  }
  std::span<const uint8_t> ReadBytes(size_t n) {
    if (!ok_ || n > Remaining()) {
      ok_ = false;
      return {};
    }
    auto s = bytes_.subspan(offset_, n);
    offset_ += n;
    return s;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t offset_ = 0;
  bool ok_ = true;
};

// Appends little-endian values to a byte vector (files the program writes itself, read back through
// ByteReader).
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
  template <typename T>
  void Write(T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
  }
  void WriteBytes(std::span<const uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace tallow
