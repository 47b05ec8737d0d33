#include "ntfs/ntfs_content.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/error_codes.h"
#include "support/memory_device.h"

namespace tallow {
namespace {

// 400 sectors of 512 bytes, each filled with the low byte of its own number.
std::vector<uint8_t> NumberedSectors() {
  std::vector<uint8_t> bytes(400 * 512);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 512);
  return bytes;
}

// Every unit the content hands out, and the code that ended it.
std::vector<std::vector<uint8_t>> Units(RecordContent& content, int32_t* end) {
  std::vector<std::vector<uint8_t>> units;
  for (;;) {
    std::span<const uint8_t> unit;
    *end = content.ReadUnit(&unit);
    if (*end != kSuccess || unit.empty()) return units;
    units.emplace_back(unit.begin(), unit.end());
  }
}

TEST(NtfsRunContent, ReadsRunsInUnitsWithSparseRunsAsZeros) {
  test::MemoryDevice memory(NumberedSectors());
  // Volume at sector 4, clusters of 2 sectors: LCN 1 is sectors 6-7, LCN 10 starts at sector 24.
  NtfsRunContent content(memory.Device(), {{1, 2, false}, {0, 1, true}, {10, 70, false}}, 4, 512, 2);
  int32_t end = -1;
  auto units = Units(content, &end);
  EXPECT_EQ(end, kSuccess);
  ASSERT_EQ(units.size(), 4u);
  // A unit never spans two runs and holds at most 64 KiB: the 140-sector run comes as 128 + 12.
  EXPECT_EQ(units[0].size(), 4u * 512);
  EXPECT_EQ(units[1].size(), 2u * 512);
  EXPECT_EQ(units[2].size(), 65536u);
  EXPECT_EQ(units[3].size(), 12u * 512);
  EXPECT_EQ(units[0].front(), 6);
  EXPECT_EQ(units[0].back(), 9);
  EXPECT_EQ(units[1], std::vector<uint8_t>(1024, 0));
  EXPECT_EQ(units[2].front(), 24);
  EXPECT_EQ(units[3].front(), static_cast<uint8_t>(24 + 128));
  EXPECT_EQ(units[3].back(), static_cast<uint8_t>(24 + 139));
}

TEST(NtfsRunContent, EndsWithAnErrorWhereARunCannotBeRead) {
  test::MemoryDevice memory(NumberedSectors());
  struct Case {
    const char* name;
    NtfsExtent extent;
    int32_t code;
  } cases[] = {
      {"run past the device end", {500, 1, false}, kErrorInvalidParameter},
      {"position that overflows", {UINT64_MAX / 2 + 1, 1, false}, kErrorReadFault},
      {"length that overflows", {1, UINT64_MAX / 2, true}, kErrorReadFault},
  };
  for (const Case& c : cases) {
    NtfsRunContent content(memory.Device(), {{1, 1, false}, c.extent}, 0, 512, 2);
    int32_t end = -1;
    auto units = Units(content, &end);
    EXPECT_EQ(units.size(), 1u) << c.name;  // the readable run before it still came out
    EXPECT_EQ(end, c.code) << c.name;
  }
}

TEST(NtfsBufferContent, HandsItsBytesOutOnce) {
  NtfsBufferContent content({1, 2, 3});
  int32_t end = -1;
  auto units = Units(content, &end);
  EXPECT_EQ(end, kSuccess);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0], (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace tallow
