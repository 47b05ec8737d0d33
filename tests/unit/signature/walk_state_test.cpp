/*
 * Tests that WalkState, the saved progress of a scan walk, survives WriteWalkState and
 * ReadWalkState in a folder, and EncodeWalkState and DecodeWalkState in memory. Sample fills every
 * field except the exFAT ones, SampleWithExfat adds those, and Same compares field by field. The
 * encoding is version 1 when the deep exFAT entry is empty and version 2 otherwise. Decoding
 * refuses truncated, altered or overlong bytes, and store names that leave the scan folder.
 */
#include "signature/walk_state.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tallow {
namespace {

// finished keeps its default value, yet Same still compares it.
WalkState Sample() {
  WalkState s;
  s.freeSpace = true;
  s.rangeStart = 2048;
  s.rangeLength = 100000;
  s.offset = 4096;
  s.processed = 70000;
  // Each store entry is a result file name with its record count; Sample leaves the deep NTFS and
  // deep exFAT entries empty.
  s.stores[kWalkStoreFast] = {"Fast_0_2026121222 5", 12};
  s.stores[kWalkStoreCarving] = {"File_Type_0_2026121222 5", 3};
  s.stores[kWalkStoreDeepFat] = {"Pro_Fat_0_2026121222 5", 40};
  s.tsContinuation = false;
  s.mtsSeen = true;
  s.tsRanges = {{10, 20}, {500, 900}};
  s.fatState = {1, 2, 3, 4, 5};
  s.ntfsState = {9, 8, 7};
  return s;
}

bool Same(const WalkState& a, const WalkState& b) {
  // Store entries are compared by name and by count, across every one of the kWalkStores slots.
  for (size_t i = 0; i < kWalkStores; ++i)
    if (a.stores[i].name != b.stores[i].name || a.stores[i].records != b.stores[i].records) return false;
  return a.finished == b.finished && a.freeSpace == b.freeSpace && a.rangeStart == b.rangeStart &&
         a.rangeLength == b.rangeLength && a.offset == b.offset && a.processed == b.processed &&
         a.tsContinuation == b.tsContinuation && a.mtsSeen == b.mtsSeen && a.tsRanges == b.tsRanges &&
         a.fatState == b.fatState && a.ntfsState == b.ntfsState && a.exfatState == b.exfatState;
}

// The same with a deep exFAT result file and state.
WalkState SampleWithExfat() {
  WalkState s = Sample();
  s.stores[kWalkStoreDeepExfat] = {"Pro_Exfat_0_2026121222 5", 7};
  s.exfatState = {6, 6, 6};
  return s;
}

TEST(WalkStateTest, ReadsBackWhatWasWrittenInTheScanFolder) {
  test::TempDir dir;
  WalkState none;
  EXPECT_FALSE(ReadWalkState(dir.Path(), &none));  // missing
  ASSERT_TRUE(WriteWalkState(dir.Path(), Sample()));
  WalkState back;
  // A trailing slash on the folder path still finds the same file.
  ASSERT_TRUE(ReadWalkState(dir.Path() + "/", &back));
  EXPECT_TRUE(Same(back, Sample()));
}

TEST(WalkStateTest, AStateWithoutExfatKeepsItsFirstLayoutAndOneWithItReadsBack) {
  // Version 1 (at byte 8) when the deep exFAT engine holds nothing: what earlier builds wrote and read.
  const std::vector<uint8_t> first = EncodeWalkState(Sample());
  EXPECT_EQ(first[8], 1);
  const std::vector<uint8_t> second = EncodeWalkState(SampleWithExfat());
  EXPECT_EQ(second[8], 2);
  WalkState back;
  ASSERT_TRUE(DecodeWalkState(second, &back));
  EXPECT_TRUE(Same(back, SampleWithExfat()));
  // The version-1 bytes decode into back even after it held exFAT data, leaving the exFAT store
  // empty again.
  ASSERT_TRUE(DecodeWalkState(first, &back));
  EXPECT_TRUE(Same(back, Sample()));
  EXPECT_TRUE(back.stores[kWalkStoreDeepExfat].name.empty());
}

TEST(WalkStateTest, ATornOrChangedStateIsRefusedAsAWhole) {
  for (const WalkState& sample : {Sample(), SampleWithExfat()}) {
    const std::vector<uint8_t> good = EncodeWalkState(sample);
    // processed is set to 1 as a marker, so each failed decode can be shown to leave the target
    // unchanged.
    WalkState untouched = sample;
    untouched.processed = 1;
    // Every prefix shorter than the full encoding, the empty one included, must be refused.
    for (size_t cut = 0; cut < good.size(); ++cut) {
      WalkState s = untouched;
      EXPECT_FALSE(DecodeWalkState(std::span<const uint8_t>(good.data(), cut), &s)) << "cut at " << cut;
      EXPECT_EQ(s.processed, 1u);
    }
    for (size_t at = 0; at < good.size(); ++at) {
      std::vector<uint8_t> bad = good;
      // Flipping bit 5 of any single byte, whether in the header or the payload, must be detected.
      bad[at] ^= 0x20;
      WalkState s;
      EXPECT_FALSE(DecodeWalkState(bad, &s)) << "byte " << at;
    }
    std::vector<uint8_t> longer = good;
    // One extra trailing byte is refused as well, so the length must match exactly.
    longer.push_back(0);
    WalkState s;
    EXPECT_FALSE(DecodeWalkState(longer, &s));
  }
}

TEST(WalkStateTest, NamesThatReachOutOfTheScanFolderAreRefused) {
  // The cases are a parent reference, a name holding a slash, a leading-dot name such as .volume,
  // and .. alone.
  for (const char* name : {"../config", "a/b", ".volume", ".."}) {
    WalkState state = Sample();
    // The bad name goes into the deep NTFS slot, which Sample leaves empty; encoding accepts it,
    // and only decoding refuses it.
    state.stores[kWalkStoreDeepNtfs].name = name;
    WalkState s;
    EXPECT_FALSE(DecodeWalkState(EncodeWalkState(state), &s)) << name;
  }
}

}  // namespace
}  // namespace tallow
