// Builds NTFS file records byte by byte for the tests: header, attributes, end marker, and the
// update sequence array with the block ends replaced as a volume stores them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/byte_order.h"

namespace tallow::test {

inline void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) { StoreLE16(b, off, v); }
inline void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) { StoreLE32(b, off, v); }
inline void Put64(std::vector<uint8_t>& b, size_t off, uint64_t v) { StoreLE64(b, off, v); }

class RecordBuilder {
 public:
  RecordBuilder(uint32_t recordSize, uint32_t number, uint16_t flags) : bytes_(recordSize, 0) {
    Put32(bytes_, 0, 0x454C4946);
    Put16(bytes_, 4, 0x30);
    Put16(bytes_, 6, static_cast<uint16_t>(recordSize / 512 + 1));
    // The first attribute follows the update sequence array, 8-byte aligned.
    end_ = (0x32 + 2 * (recordSize / 512) + 7) & ~size_t{7};
    Put16(bytes_, 0x14, static_cast<uint16_t>(end_));
    Put16(bytes_, 0x16, flags);
    Put32(bytes_, 0x1C, recordSize);
    Put32(bytes_, 0x2C, number);
    Put16(bytes_, 0x30, 0x0007);  // update sequence number
  }

  // A raw attribute: header fields set here, the rest given as body (placed after 0x18 for resident
  // attributes, after 0x40 for non-resident ones, unless raw offsets are used).
  size_t Attribute(uint32_t type, const std::vector<uint8_t>& bodyAtHeaderEnd, bool nonResident,
                   uint16_t instance = 0) {
    size_t headerSize = nonResident ? 0x40 : 0x18;
    size_t length = (headerSize + bodyAtHeaderEnd.size() + 7) & ~size_t{7};
    size_t at = end_;
    Put32(bytes_, at, type);
    Put32(bytes_, at + 4, static_cast<uint32_t>(length));
    bytes_[at + 8] = nonResident ? 1 : 0;
    Put16(bytes_, at + 0x0E, instance);
    if (nonResident) {
      Put16(bytes_, at + 0x20, 0x40);
    } else {
      Put32(bytes_, at + 0x10, static_cast<uint32_t>(bodyAtHeaderEnd.size()));
      Put16(bytes_, at + 0x14, 0x18);
    }
    for (size_t i = 0; i < bodyAtHeaderEnd.size(); ++i) bytes_[at + headerSize + i] = bodyAtHeaderEnd[i];
    end_ += length;
    return at;
  }

  size_t FileName(uint32_t parent, const std::u16string& name, uint8_t nameSpace, uint64_t size = 0,
                  uint64_t time = 0) {
    std::vector<uint8_t> v(0x42 + name.size() * 2, 0);
    Put64(v, 0x00, parent | (uint64_t{1} << 48));
    Put64(v, 0x08, time);
    Put64(v, 0x10, time + 1);
    Put64(v, 0x18, time + 2);
    Put64(v, 0x20, time + 3);
    Put64(v, 0x30, size);
    v[0x40] = static_cast<uint8_t>(name.size());
    v[0x41] = nameSpace;
    for (size_t i = 0; i < name.size(); ++i) Put16(v, 0x42 + 2 * i, name[i]);
    return Attribute(0x30, v, false);
  }

  size_t ResidentData(const std::vector<uint8_t>& value) { return Attribute(0x80, value, false); }

  // Non-resident $DATA with the given run list bytes and sizes.
  size_t NonResident(uint32_t type, const std::vector<uint8_t>& runList, uint64_t realSize, uint16_t instance = 0,
                     uint64_t lowestVcn = 0) {
    size_t at = Attribute(type, runList, true, instance);
    Put64(bytes_, at + 0x10, lowestVcn);
    Put64(bytes_, at + 0x28, (realSize + 4095) & ~uint64_t{4095});
    Put64(bytes_, at + 0x30, realSize);
    return at;
  }

  // Ends the attribute list and stores the update sequence: the last word of every 512-byte block
  // goes into the array and the block end receives the sequence number.
  std::vector<uint8_t> Finish() {
    Put32(bytes_, end_, 0xFFFFFFFF);
    Put32(bytes_, 0x18, static_cast<uint32_t>(end_ + 8));
    std::vector<uint8_t> out = bytes_;
    for (size_t i = 0; i < out.size() / 512; ++i) {
      size_t at = (i + 1) * 512 - 2;
      out[0x32 + 2 * i] = out[at];
      out[0x33 + 2 * i] = out[at + 1];
      Put16(out, at, 0x0007);
    }
    return out;
  }

  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t end_ = 0;
};

}  // namespace tallow::test
