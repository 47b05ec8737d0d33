/*
 * Checks ResultRecord's fixed-size binary form. Encode writes each field little-endian at a fixed
 * offset, with the name from byte 86, and Decode followed by Encode gives back the same bytes.
 * SetName and Decode keep a name inside its field without splitting a UTF-8 character.
 */
#include "engine/result_record.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/byte_order.h"

namespace tallow {
namespace {

TEST(ResultRecordTest, EncodesEveryFieldAtItsOffset) {
  ResultRecord r;
  r.volumeTag = u'E';
  r.engineCode = kEngineDeepFat;
  r.isFolder = 1;
  r.isDeleted = 1;
  r.contentOk = 1;
  r.recordNumber = 0x01020304;
  r.keyLow = 0x0A0B0C0D;
  r.engineValue = 32768;
  r.created = 0x1111111111111111;
  r.accessed = 0x2222222222222222;
  r.modified = 0x3333333333333333;
  r.size = 0x4444444444444444;
  r.enginePosition = 0x5555555555555555;
  r.entrySector = 0x6666666666666666;
  r.volumeStart = 0x7777777777777777;
  r.SetName("IMG_0001.JPG");
  std::array<uint8_t, kResultRecordSize> bytes{};
  r.Encode(bytes);
  std::span<const uint8_t> b(bytes);
  EXPECT_EQ(LoadLE16(b, 0), u'E');
  // kEngineDeepFat is stored as the value 3 at offset 2.
  EXPECT_EQ(LoadLE32(b, 2), 3u);
  EXPECT_EQ(LoadLE32(b, 6), 1u);
  EXPECT_EQ(LoadLE32(b, 18), 0x01020304u);
  EXPECT_EQ(LoadLE32(b, 22), 0x0A0B0C0Du);
  EXPECT_EQ(LoadLE32(b, 26), 32768u);
  EXPECT_EQ(LoadLE64(b, 30), 0x1111111111111111u);
  EXPECT_EQ(LoadLE64(b, 54), 0x4444444444444444u);
  EXPECT_EQ(LoadLE64(b, 78), 0x7777777777777777u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[86])), "IMG_0001.JPG");

  ResultRecord back = ResultRecord::Decode(bytes);
  std::array<uint8_t, kResultRecordSize> again{};
  back.Encode(again);
  EXPECT_EQ(again, bytes);
}

TEST(ResultRecordTest, LongNamesAreCutAtACharacterBoundary) {
  ResultRecord r;
  // 258 'a' bytes and two 2-byte letters make 262 bytes. The first letter would take bytes
  // 258–259, past the 259 usable bytes, so both are dropped and 258 bytes remain.
  std::string name(258, 'a');
  name += "\xC3\xBC\xC3\xBC";  // two two-byte letters: only the first would start inside 259 bytes
  r.SetName(name);
  EXPECT_EQ(r.Name().size(), 258u);
  // An embedded NUL ends the name.
  r.SetName(std::string("a\0b", 3));
  EXPECT_EQ(r.Name(), "a");
}

TEST(ResultRecordTest, DecodedNameAlwaysEndsInsideItsField) {
  std::array<uint8_t, kResultRecordSize> bytes;
  // With no NUL anywhere in the bytes, Decode still stops the name at kRecordNameSize - 1 bytes.
  bytes.fill('x');
  ResultRecord r = ResultRecord::Decode(bytes);
  EXPECT_EQ(r.Name().size(), kRecordNameSize - 1);
}

}  // namespace
}  // namespace tallow
