/*
 * Tests the NTFS parsing helpers: choosing a visible name, update-sequence fix-ups, the bounded
 * attribute walk, run-list decoding and placement, mapping a record number to a sector, the reader
 * over an image file, boot-sector fields and named data streams. Most records come from
 * RecordBuilder; Finish() stores block ends in the update sequence array, so a test must call
 * ApplyFixups on its output before attributes that cross a block end read correctly. The reader
 * tests place records in image_ with PutRecord, and only then call Open, which writes image_ to a
 * file and opens that file. Records placed after Open are never seen by the reader.
 */
#include "ntfs/ntfs_structures.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ntfs_record_builder.h"
#include "platform/error_codes.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using test::Put16;
using test::Put32;
using test::Put64;
using test::RecordBuilder;

// ---- the name a user sees ----

TEST(NtfsNameChoice, TakesTheFirstNameThatIsNotADosShortName) {
  // Namespace codes not named elsewhere in this file; 3 marks one name that serves as both the
  // Win32 and the DOS name.
  constexpr uint8_t kPosix = 0, kWin32AndDos = 3;
  struct Case {
    std::vector<std::pair<std::u16string, uint8_t>> names;
    const char* expected;
  } cases[] = {
      {{{u"PHOTO~1.JPG", kNamespaceDos}, {u"photo of the sea.jpg", kNamespaceWin32}}, "photo of the sea.jpg"},
      // ntfs-3g writes POSIX names: a DOS name before one must not win.
      {{{u"HOLIDA~1", kNamespaceDos}, {u"holiday pictures", kPosix}}, "holiday pictures"},
      {{{u"long name.txt", kNamespaceWin32}, {u"LONGNA~1.TXT", kNamespaceDos}}, "long name.txt"},
      {{{u"SHORT.TXT", kWin32AndDos}}, "SHORT.TXT"},
      {{{u"ONLY~1.TXT", kNamespaceDos}}, "ONLY~1.TXT"},
  };
  for (const Case& c : cases) {
    RecordBuilder b(1024, 40, kRecordInUse);
    for (const auto& [name, nameSpace] : c.names) b.FileName(5, name, nameSpace);
    // Bytes() skips Finish, so no fix-ups are needed. The walk ends at the zero type that follows
    // the last attribute, which the walk test shows also stops it.
    std::vector<uint8_t> record = b.Bytes();
    NtfsRecordHeader h = ParseRecordHeader(record);
    NtfsNameChoice choice;
    // Returning true keeps the walk going, so each $FILE_NAME is offered in record order, and the
    // cases depend on that order.
    WalkAttributes(record, h.firstAttribute, record.size(), [&](const NtfsAttribute& a) {
      if (a.type == kAttrFileName) choice.Offer(a);
      return true;
    });
    ASSERT_TRUE(choice.Have()) << c.expected;
    EXPECT_EQ(choice.Best().name, c.expected);
    // FileName stores sequence 1 in bits 48 and up (5 | 1<<48), so this checks that the parent
    // comes back as the plain record number 5.
    EXPECT_EQ(choice.Best().parent, 5u);
  }
}

// ---- fix-ups ----

TEST(NtfsFixups, RestoresEveryBlockEndOn512And4096ByteRecords) {
  // A 1024-byte record has 2 blocks and a 4096-byte record has 8, so the array after 0x32 holds 2
  // or 8 saved words.
  for (uint32_t recordSize : {1024u, 4096u}) {
    SCOPED_TRACE(recordSize);
    RecordBuilder b(recordSize, 40, kRecordInUse);
    // A name that crosses the first block end: its characters there live only in the array.
    b.FileName(5, std::u16string(220, u'p') + u"adding-end", kNamespaceWin32);
    std::vector<uint8_t> stored = b.Finish();
    // Finish wrote the end marker and used size into bytes_ before copying it, so this unfixed
    // buffer differs from the stored one only at block ends and in the array.
    std::vector<uint8_t> original = b.Bytes();
    for (size_t i = 0; i < recordSize / 512; ++i) EXPECT_EQ(LoadLE16(stored, (i + 1) * 512 - 2), 0x0007);
    ASSERT_TRUE(ApplyFixups(stored, recordSize));
    // Everything past the header's array matches what was built.
    EXPECT_TRUE(std::equal(stored.begin() + 0x50, stored.end(), original.begin() + 0x50));
    NtfsRecordHeader h = ParseRecordHeader(stored);
    std::string name;
    WalkAttributes(stored, h.firstAttribute, AttributeLimit(stored, h, recordSize), [&](const NtfsAttribute& a) {
      if (a.type == kAttrFileName) name = ParseFileName(a).name;
      return true;
    });
    EXPECT_TRUE(name.ends_with("padding-end")) << name;
    EXPECT_EQ(name.find('\xEF'), std::string::npos) << "a sequence number leaked into the name";
  }
}

TEST(NtfsFixups, RefusesBadBoundsWithoutWritingAnything) {
  // An empty record with flags 0 is enough here: each case fails on sizes alone, before any
  // attribute matters.
  std::vector<uint8_t> stored = RecordBuilder(1024, 1, 0).Finish();
  struct Case {
    const char* name;
    size_t spanSize;
    uint32_t recordSize;
  } cases[] = {
      {"span shorter than the record", 1023, 1024},
      {"record size not a multiple of 512", 1024, 1000},
      {"record size 0", 1024, 0},
      {"array would run past the first block", 16384, 16384 * 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> copy(stored.begin(), stored.end());
    copy.resize(c.spanSize, 0xAB);
    // The copy taken before the call lets the check prove that a refused call writes nothing, not
    // even a partly restored block.
    std::vector<uint8_t> before = copy;
    EXPECT_FALSE(ApplyFixups(copy, c.recordSize));
    EXPECT_EQ(copy, before);
  }
}

// ---- attribute walk ----

TEST(NtfsAttributeWalk, StopsAtEveryEndConditionAndStaysInsideTheRange) {
  // Each case puts a second attribute after a $FILE_NAME of length 0x68 at 0x38, so the second
  // attribute sits at 0xA0. The counts show which headers end the walk before the callback runs.
  struct Case {
    const char* name;
    uint32_t secondType;
    uint32_t secondLength;
    size_t expectedVisits;
  } cases[] = {
      {"end marker", kAttrEnd, 0x18, 1},
      {"type 0", 0, 0x18, 1},
      {"type 0xFDFDFDFD", 0xFDFDFDFD, 0x18, 1},
      {"length 0", kAttrData, 0, 1},
      {"length far past the record", kAttrData, 0x7FFFFFF0, 2},
      {"valid attribute", kAttrData, 0x18, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rec(1024, 0);
    Put32(rec, 0x38, kAttrFileName);
    Put32(rec, 0x3C, 0x68);
    Put32(rec, 0x38 + 0x68, c.secondType);
    Put32(rec, 0x38 + 0x68 + 4, c.secondLength);
    size_t visits = 0;
    WalkAttributes(rec, 0x38, rec.size(), [&](const NtfsAttribute& a) {
      ++visits;
      // With the claimed length 0x7FFFFFF0, the second attribute is still visited, but its bytes
      // must be clipped to the buffer.
      EXPECT_LE(a.offset + a.bytes.size(), rec.size());
      return true;
    });
    EXPECT_EQ(visits, c.expectedVisits);
  }
}

// The limit, not the buffer size, bounds the attribute: a declared 0x200 from 0x38 is cut to 0x100
// - 0x38 = 0xC8 bytes.
TEST(NtfsAttributeWalk, ReadsNothingPastTheLimitEvenWhenTheBufferGoesOn) {
  std::vector<uint8_t> rec(1024, 0);
  Put32(rec, 0x38, kAttrData);
  Put32(rec, 0x3C, 0x200);  // claims to run past the limit of 0x100
  size_t seen = 0;
  WalkAttributes(rec, 0x38, 0x100, [&](const NtfsAttribute& a) {
    seen = a.bytes.size();
    return true;
  });
  EXPECT_EQ(seen, 0x100u - 0x38u);
}

// ---- run lists ----

NtfsAttribute RunListAttribute(std::vector<uint8_t>& storage, const std::vector<uint8_t>& runList) {
  storage.assign(0x40 + runList.size(), 0);
  Put32(storage, 0, kAttrData);
  Put32(storage, 4, static_cast<uint32_t>(storage.size()));
  storage[8] = 1;
  Put16(storage, 0x20, 0x40);
  std::copy(runList.begin(), runList.end(), storage.begin() + 0x40);
  NtfsAttribute a;
  a.type = kAttrData;
  a.length = static_cast<uint32_t>(storage.size());
  a.nonResident = true;
  a.bytes = storage;
  return a;
}

// Each header byte gives the count of length bytes in its low nibble and of offset bytes in its
// high nibble. For example, 0x21 0x10 0x00 0x01 is a 1-byte length 0x10 and a 2-byte offset
// 0x0100. A high nibble of 0 (0x01) makes a sparse run with delta 0, and a zero header byte ends
// the list.
TEST(NtfsRunList, DecodesTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> runList;
    std::vector<NtfsRun> expected;
  } cases[] = {
      {"one run", {0x21, 0x10, 0x00, 0x01, 0x00}, {{0x10, 0x100, false}}},
      {"one-byte negative offset 0xF0 is -16", {0x11, 0x04, 0x40, 0x11, 0x02, 0xF0, 0x00},
       {{4, 0x40, false}, {2, -16, false}}},
      {"two-byte negative offset", {0x11, 0x01, 0x7F, 0x21, 0x01, 0x00, 0xFF, 0x00}, {{1, 0x7F, false}, {1, -256, false}}},
      {"seven-byte negative offset", {0x71, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, {{1, -2, false}}},
      {"positive offset with top byte below 0x80", {0x21, 0x01, 0x80, 0x00, 0x00}, {{1, 0x80, false}}},
      {"sparse run keeps a zero delta", {0x11, 0x08, 0x20, 0x01, 0x10, 0x11, 0x08, 0x08, 0x00},
       {{8, 0x20, false}, {16, 0, true}, {8, 8, false}}},
      {"length nibble 8 ends the list", {0x11, 0x01, 0x05, 0x18, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x00}, {{1, 5, false}}},
      {"offset nibble 8 ends the list", {0x11, 0x01, 0x05, 0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, {{1, 5, false}}},
      {"fields cut by the attribute's end", {0x11, 0x01, 0x05, 0x33, 0x01}, {{1, 5, false}}},
      {"empty list", {0x00}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> storage;
    NtfsAttribute a = RunListAttribute(storage, c.runList);
    std::vector<NtfsRun> runs;
    DecodeRunList(a, runs);
    ASSERT_EQ(runs.size(), c.expected.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].clusterCount, c.expected[i].clusterCount) << i;
      EXPECT_EQ(runs[i].lcnDelta, c.expected[i].lcnDelta) << i;
      EXPECT_EQ(runs[i].sparse, c.expected[i].sparse) << i;
    }
  }
}

TEST(NtfsRunList, RunListOffsetOutsideTheAttributeDecodesNothing) {
  std::vector<uint8_t> storage;
  NtfsAttribute a = RunListAttribute(storage, {0x11, 0x01, 0x05, 0x00});
  // The run-list offset now equals the attribute's size, so no byte of the list lies inside the
  // attribute.
  Put16(storage, 0x20, static_cast<uint16_t>(storage.size()));
  std::vector<NtfsRun> runs;
  DecodeRunList(a, runs);
  EXPECT_TRUE(runs.empty());
}

TEST(NtfsRunList, LongRunListOfAHeavilyFragmentedFileIsDecodedWhole) {
  // 150 runs of 4 bytes: the attribute is far longer than a 512-byte sector but fits its record.
  std::vector<uint8_t> list;
  // Each run is 0x21 0x01 0x02 0x00: one cluster at delta +2. Together they make 601 bytes, and
  // the attribute length comes to 672, crossing the first block end at 0x1FE.
  for (int i = 0; i < 150; ++i) list.insert(list.end(), {0x21, 0x01, 0x02, 0x00});
  list.push_back(0);
  RecordBuilder b(1024, 30, 0);
  b.NonResident(kAttrData, list, 150 * 4096);
  std::vector<uint8_t> rec = b.Finish();
  ASSERT_TRUE(ApplyFixups(rec, 1024));
  std::vector<NtfsRun> runs;
  NtfsRecordHeader h = ParseRecordHeader(rec);
  WalkAttributes(rec, h.firstAttribute, AttributeLimit(rec, h, 1024), [&](const NtfsAttribute& a) {
    EXPECT_GE(a.length, 512u);
    DecodeRunList(a, runs);
    // Returning false stops after the first attribute, which is the only one the builder wrote.
    return false;
  });
  EXPECT_EQ(runs.size(), 150u);
}

TEST(NtfsRunList, PlacingStopsWhereAnLcnWouldTurnNegativeOrOverflow) {
  // LCNs run 100, unchanged by the sparse run, then 100-60=40, then 40-41=-1, which is negative,
  // so placing stops after three extents.
  std::vector<NtfsRun> runs = {{4, 100, false}, {2, 0, true}, {3, -60, false}, {5, -41, false}, {1, 1, false}};
  std::vector<NtfsExtent> placed = PlaceRuns(runs);
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].lcn, 100u);
  EXPECT_TRUE(placed[1].sparse);
  EXPECT_EQ(placed[2].lcn, 40u);  // the sparse run does not move the LCN

  std::vector<NtfsRun> overflow = {{1, INT64_MAX, false}, {1, 1, false}};
  // INT64_MAX + 1 overflows, so only the first run is placed.
  EXPECT_EQ(PlaceRuns(overflow).size(), 1u);
}

TEST(NtfsRunList, FirstRunSectorIsWhereTheFirstRunLiesOnDisk) {
  struct Case {
    const char* name;
    std::vector<NtfsRun> runs;
    uint32_t clusterSectors;
    uint64_t volumeStart;
    bool found;
    uint64_t sector;
  } cases[] = {
      {"first run at LCN 100", {{4, 100, false}, {2, -50, false}}, 8, 2048, true, 2048 + 800},
      {"LCN 0", {{1, 0, false}}, 8, 63, true, 63},
      {"no runs", {}, 8, 0, false, 0},
      {"sparse first run", {{2, 0, true}, {1, 10, false}}, 8, 0, false, 0},
      {"first run before LCN 0", {{1, -1, false}}, 8, 0, false, 0},
      {"sector number overflows", {{1, INT64_MAX, false}}, 8, 0, false, 0},
      {"volume start overflows", {{1, 1, false}}, 1, UINT64_MAX, false, 0},
  };
  for (const Case& c : cases) {
    // Starting at 7 shows that a failed call leaves the output untouched.
    uint64_t sector = 7;
    EXPECT_EQ(FirstRunSector(c.runs, c.clusterSectors, c.volumeStart, &sector), c.found) << c.name;
    // For example, the first case gives 2048 + 100 LCN × 8 sectors = 2848.
    EXPECT_EQ(sector, c.found ? c.sector : 7u) << c.name;
  }
}

TEST(NtfsRunList, AppendedExtentStillAccumulatesFromItsOwnStart) {
  std::vector<NtfsRun> runs = {{4, 100, false}, {4, 50, false}};  // second run at 150
  // The extent's deltas start again from 0 rather than from 150: sparse, then 20, then 20+5=25.
  // Accumulating from 150 would give 170 and 175 instead.
  std::vector<NtfsRun> extent = {{2, 0, true}, {3, 20, false}, {1, 5, false}};  // at 20 and 25
  AppendExtentRuns(runs, extent);
  std::vector<NtfsExtent> placed = PlaceRuns(runs);
  ASSERT_EQ(placed.size(), 5u);
  EXPECT_EQ(placed[3].lcn, 20u);
  EXPECT_EQ(placed[4].lcn, 25u);
}

// ---- record to sector ----

TEST(NtfsRecordToSector, FindsRecordsInEveryMftRun) {
  // MFT in two runs: 4 clusters at LCN 16, then 8 clusters at LCN 100 (delta +84), 2 sectors per cluster.
  std::vector<NtfsRun> runs = {{4, 16, false}, {8, 84, false}};
  // The expected sectors show that the first argument is the volume's start sector. 1024-byte
  // records on 512-byte sectors take 2 sectors, so one record fills each 2-sector cluster.
  NtfsGeometry g512 = NtfsGeometry::Make(2048, 512, 2);
  NtfsGeometry g4k = NtfsGeometry::Make(256, 4096, 2);
  struct Case {
    const char* name;
    const NtfsGeometry& g;
    uint64_t record;
    // Record 4 is the first cluster of the second run at LCN 100, so sector 2048 + 200. For
    // 4096-byte sectors, two records share a cluster: record 7 is the second half of cluster 3
    // (256 + 32 + 7), and record 8 begins LCN 100.
    uint64_t sector;
  } cases[] = {
      {"record 0", g512, 0, 2048 + 32},
      {"last record of the first run", g512, 3, 2048 + 32 + 6},
      {"first record of the second run", g512, 4, 2048 + 200},
      {"inside the second run", g512, 5, 2048 + 202},
      {"past the MFT", g512, 12, 2048},
      {"4096-byte sectors: one sector per record", g4k, 8, 256 + 200},
      {"4096-byte sectors: record 7", g4k, 7, 256 + 32 + 7},
      {"number that overflows", g512, UINT64_MAX, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both a record past the MFT and a number that overflows come back as the volume start, not as
    // an error code.
    EXPECT_EQ(RecordToSector(runs, c.g, c.record), c.sector);
  }
}

// ---- readers over an image ----

class NtfsReaderTest : public ::testing::Test {
 protected:
  // A 2 MiB image of 512-byte sectors, 1 sector per cluster, MFT in two runs of 64 clusters (32
  // records each): at LCN 64 (records 0-31) and at LCN 1000 (records 32-63).
  void SetUp() override {
    // 2 << 20 bytes is 4096 sectors, which covers the second MFT run at sectors 1000 to 1063.
    image_.assign(2 << 20, 0);
    geometry_ = NtfsGeometry::Make(0, 512, 1);
    // The second run's delta 936 puts it at LCN 64 + 936 = 1000. With 2 sectors per record, record
    // 40 is 8 records into that run, at sector 1016.
    mftRuns_ = {{64, 64, false}, {64, 936, false}};
  }
  void PutRecord(uint32_t number, const std::vector<uint8_t>& rec) {
    // Records go into image_ only; they reach the device when Open writes the file.
    uint64_t sector = RecordToSector(mftRuns_, geometry_, number);
    std::copy(rec.begin(), rec.end(), image_.begin() + static_cast<ptrdiff_t>(sector * 512));
  }
  void Open() {
    test::WriteFileBytes(dir_ / "ntfs.img", image_);
    ASSERT_EQ(OpenImageDevice(device_, dir_ / "ntfs.img"), 0);
    reader_.Reset(&device_, geometry_);
    // The reader gets the same runs PutRecord used, so Sector(n) and the reader's own lookups
    // agree.
    reader_.MftRuns() = mftRuns_;
  }
  uint64_t Sector(uint32_t number) { return RecordToSector(mftRuns_, geometry_, number); }

  test::TempDir dir_;
  std::vector<uint8_t> image_;
  NtfsGeometry geometry_;
  std::vector<NtfsRun> mftRuns_;
  SectorDevice device_;
  NtfsReader reader_;
};

TEST_F(NtfsReaderTest, ResidentDataCopiesTheAlignmentBytesAndDataSizeReadsTheRealSize) {
  RecordBuilder small(1024, 20, 0);
  small.FileName(5, u"five.txt", kNamespaceWin32, 5);
  // The five bytes sit in an attribute padded from 0x1D to 0x20, so 8 value bytes follow the
  // header. This is why 8 bytes come back below.
  small.ResidentData({'h', 'e', 'l', 'l', 'o'});
  PutRecord(20, small.Finish());
  RecordBuilder big(1024, 21, 0);
  // Run 0x11 0x02 0x30 is 2 clusters at LCN 0x30. The real size of 777 is the value ReadDataSize
  // must report.
  big.NonResident(kAttrData, {0x11, 0x02, 0x30, 0x00}, 777);
  PutRecord(21, big.Finish());
  RecordBuilder none(1024, 22, 0);
  none.FileName(5, u"nodata", kNamespaceWin32);
  PutRecord(22, none.Finish());
  Open();

  std::vector<uint8_t> data;
  ASSERT_EQ(reader_.ReadResidentData(Sector(20), data), 0);
  ASSERT_EQ(data.size(), 8u);
  EXPECT_EQ(std::string(data.begin(), data.begin() + 5), "hello");
  EXPECT_EQ(reader_.ReadResidentData(Sector(21), data), kNtfsNotResident);
  EXPECT_EQ(reader_.ReadResidentData(Sector(22), data), kNtfsNotResident);
  // Record 40 was never written, so its sectors are zero.
  EXPECT_EQ(reader_.ReadResidentData(Sector(40), data), kNtfsNotResident);  // empty: no "FILE"

  uint64_t size = 0;
  EXPECT_EQ(reader_.ReadDataSize(Sector(21), &size), 0);
  EXPECT_EQ(size, 777u);
  // Record 22 has a record but no $DATA, which gives a different code from sector 40, where no
  // record is found.
  EXPECT_EQ(reader_.ReadDataSize(Sector(22), &size), kErrorInvalidParameter);
  EXPECT_EQ(reader_.ReadDataSize(Sector(40), &size), kNtfsNotFileRecord);

  std::vector<NtfsRun> runs;
  EXPECT_EQ(reader_.ReadAttributeRuns(Sector(21), kAttrData, runs), 0);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].lcnDelta, 0x30);
  EXPECT_EQ(reader_.ReadAttributeRuns(Sector(22), kAttrData, runs), kNtfsNoAttribute);
  EXPECT_EQ(reader_.ReadAttributeRuns(Sector(40), kAttrData, runs), kNtfsNotFileRecord);
}

TEST_F(NtfsReaderTest, ResidentValueReachingPastTheRecordIsRefused) {
  RecordBuilder b(1024, 23, 0);
  size_t at = b.ResidentData({1, 2, 3});
  // This overwrites the length after the builder set it, so the value's declared place reaches
  // past the record.
  Put32(b.Bytes(), at + 4, 0x1000);  // attribute length beyond the record
  PutRecord(23, b.Finish());
  Open();
  std::vector<uint8_t> data;
  EXPECT_NE(reader_.ReadResidentData(Sector(23), data), 0);
  EXPECT_TRUE(data.empty());
}

TEST_F(NtfsReaderTest, AttributeListGathersEveryExtentInListOrder) {
  // Base record 30 keeps the first extent (VCN 0-3 at LCN 200); extension records 31 (in the first
  // MFT run) and 40 (in the second) keep VCN 4-5 at LCN 300 and VCN 6-8 at LCN 150.
  auto entry = [](uint32_t type, uint64_t vcn, uint32_t record, uint16_t instance) {
    std::vector<uint8_t> e(0x20, 0);
    Put32(e, 0, type);
    Put16(e, 4, 0x20);
    e[7] = 0x1A;
    Put64(e, 8, vcn);
    Put64(e, 0x10, record | (uint64_t{1} << 48));
    Put16(e, 0x18, instance);
    return e;
  };
  std::vector<uint8_t> list;
  for (const auto& e : {entry(kAttrFileName, 0, 30, 0), entry(kAttrData, 0, 30, 1), entry(kAttrData, 4, 31, 0),
                        entry(kAttrData, 6, 40, 0)})
    list.insert(list.end(), e.begin(), e.end());
  RecordBuilder base(1024, 30, 0);
  base.Attribute(kAttrAttributeList, list, false);
  base.FileName(5, u"fragments.bin", kNamespaceWin32, 9 * 512);
  // 0x21 0x04 0xC8 0x00 is 4 clusters at 0x00C8 = 200. The extensions below give 2 at 0x012C = 300
  // (lowest VCN 4) and 3 at 0x96 = 150 (lowest VCN 6), each delta counted from 0 in its own
  // record.
  base.NonResident(kAttrData, {0x21, 0x04, 0xC8, 0x00, 0x00}, 9 * 512, 1, 0);
  PutRecord(30, base.Finish());
  RecordBuilder ext1(1024, 31, 0);
  ext1.NonResident(kAttrData, {0x21, 0x02, 0x2C, 0x01, 0x00}, 0, 0, 4);
  PutRecord(31, ext1.Finish());
  RecordBuilder ext2(1024, 40, 0);
  ext2.NonResident(kAttrData, {0x21, 0x03, 0x96, 0x00, 0x00}, 0, 0, 6);
  PutRecord(40, ext2.Finish());
  Open();

  std::vector<NtfsRun> runs;
  // Record 31 lies in the first MFT run and record 40 in the second, so following the list needs
  // both runs to map.
  ASSERT_EQ(reader_.ReadAttributeRuns(Sector(30), kAttrData, runs), 0);
  std::vector<NtfsExtent> placed = PlaceRuns(runs);
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].lcn, 200u);
  EXPECT_EQ(placed[0].clusters, 4u);
  EXPECT_EQ(placed[1].lcn, 300u);
  EXPECT_EQ(placed[1].clusters, 2u);
  EXPECT_EQ(placed[2].lcn, 150u);
  EXPECT_EQ(placed[2].clusters, 3u);

  // Without list support the record's own extent is all there is.
  reader_.SetFollowAttributeLists(false);
  runs.clear();
  ASSERT_EQ(reader_.ReadAttributeRuns(Sector(30), kAttrData, runs), 0);
  EXPECT_EQ(runs.size(), 1u);
}

TEST_F(NtfsReaderTest, AttributeListPointingAtItselfEnds) {
  // Only the type, entry length and record reference are set: the entry names record 32 itself
  // with sequence 0. Record 32 holds no $DATA, so the reader must give up rather than keep reading
  // the same record.
  std::vector<uint8_t> e(0x20, 0);
  Put32(e, 0, kAttrData);
  Put16(e, 4, 0x20);
  Put64(e, 0x10, 32);
  RecordBuilder base(1024, 32, 0);
  base.Attribute(kAttrAttributeList, e, false);
  PutRecord(32, base.Finish());
  Open();
  std::vector<NtfsRun> runs;
  EXPECT_EQ(reader_.ReadAttributeRuns(Sector(32), kAttrData, runs), kNtfsNoAttribute);
  EXPECT_TRUE(runs.empty());
}

TEST(NtfsBoot, ReadsGeometryFields) {
  std::vector<uint8_t> boot(512, 0);
  // A bytes-per-sector field of 0 still yields 512, as the expectation below shows.
  Put16(boot, 0x0B, 0);
  boot[0x0D] = 8;
  Put64(boot, 0x30, 0xC0000);
  NtfsBootInfo info = ParseNtfsBoot(boot);
  EXPECT_EQ(info.bytesPerSector, 512u);
  EXPECT_EQ(info.sectorsPerCluster, 8u);
  EXPECT_EQ(info.mftLcn, 0xC0000u);
  // Values of 0x80 and above are read as a power of two: 2^(256-0xF8) = 2^8 = 256.
  boot[0x0D] = 0xF8;  // 2^8 sectors per cluster
  EXPECT_EQ(ParseNtfsBoot(boot).sectorsPerCluster, 256u);
  NtfsGeometry g = NtfsGeometry::Make(0, 4096, 1);
  EXPECT_EQ(g.recordSize, 4096u);
  EXPECT_EQ(g.sectorsPerRecord, 1u);
  // A 4096-byte record has 4096 / 512 = 8 blocks, hence 8 fix-up entries.
  EXPECT_EQ(g.fixupCount, 8u);
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

// ---- alternate data streams ----

// Names the attribute at `at` (already written, header fields in place): the name goes where the
// attribute's value would start and the value after it, as volumes lay out named attributes.
size_t NamedResident(test::RecordBuilder& b, const std::u16string& name, const std::vector<uint8_t>& value,
                     uint16_t instance) {
  // The name's bytes are rounded up to 8: 3 characters take 6 bytes, padded to 8, and
  // "Zone.Identifier" takes 30, padded to 32. The value therefore starts at 0x18 + 8 or 0x18 + 32.
  const size_t nameBytes = (name.size() * 2 + 7) & ~size_t{7};
  std::vector<uint8_t> body(nameBytes + value.size(), 0);
  for (size_t i = 0; i < name.size(); ++i) test::Put16(body, 2 * i, name[i]);
  std::copy(value.begin(), value.end(), body.begin() + static_cast<std::ptrdiff_t>(nameBytes));
  const size_t at = b.Attribute(kAttrData, body, false, instance);
  // Attribute wrote the body's size and 0x18 as the value fields. These lines replace them so the
  // name sits at 0x18 and the value begins after it.
  b.Bytes()[at + 9] = static_cast<uint8_t>(name.size());
  test::Put16(b.Bytes(), at + 0x0A, 0x18);
  test::Put32(b.Bytes(), at + 0x10, static_cast<uint32_t>(value.size()));
  test::Put16(b.Bytes(), at + 0x14, static_cast<uint16_t>(0x18 + nameBytes));
  return at;
}

// Names a non-resident $DATA: the name sits at 0x40 and the run-list offset at 0x20 moves past it.
// The 8 bytes after the name are one run of 4 clusters at delta 0x20, followed by the zero that
// ends the list.
size_t NamedNonResident(test::RecordBuilder& b, const std::u16string& name, uint64_t lowestVcn, uint16_t instance) {
  // Run list 0x11: 4 clusters at LCN 0x20, after the name.
  const size_t nameBytes = (name.size() * 2 + 7) & ~size_t{7};
  std::vector<uint8_t> body(nameBytes + 8, 0);
  for (size_t i = 0; i < name.size(); ++i) test::Put16(body, 2 * i, name[i]);
  body[nameBytes] = 0x11, body[nameBytes + 1] = 4, body[nameBytes + 2] = 0x20;
  const size_t at = b.NonResident(kAttrData, body, 16000, instance, lowestVcn);
  b.Bytes()[at + 9] = static_cast<uint8_t>(name.size());
  test::Put16(b.Bytes(), at + 0x0A, 0x40);
  test::Put16(b.Bytes(), at + 0x20, static_cast<uint16_t>(0x40 + nameBytes));
  return at;
}

TEST(NtfsStreams, FindsEachListedStreamByItsInstanceAndNamesIt) {
  test::RecordBuilder b(1024, 40, 0);
  b.FileName(5, u"photo.jpg", kNamespaceWin32);
  b.ResidentData({'m', 'a', 'i', 'n'});  // the unnamed stream, instance 0
  NamedResident(b, u"Zone.Identifier", {'[', 'Z', ']'}, 3);
  NamedNonResident(b, u"big", 0, 4);
  // Instances 3, 4 and 5 are the named streams; 0 is the unnamed one that ResidentData wrote.
  NamedNonResident(b, u"tail", 9, 5);  // a later extent of a stream: never listed on its own
  std::vector<uint8_t> record = b.Finish();
  ASSERT_TRUE(ApplyFixups(record, 1024));
  const NtfsRecordHeader h = ParseRecordHeader(record);
  const size_t limit = AttributeLimit(record, h, 1024);

  NtfsAttribute a;
  ASSERT_TRUE(FindStream(record, h.firstAttribute, limit, 3, &a));
  EXPECT_EQ(AttributeName(a), "Zone.Identifier");
  std::span<const uint8_t> value = ResidentValue(a);
  EXPECT_EQ(std::string(value.begin(), value.end()), "[Z]");

  ASSERT_TRUE(FindStream(record, h.firstAttribute, limit, 4, &a));
  EXPECT_EQ(AttributeName(a), "big");
  EXPECT_EQ(a.RealSize(), 16000u);
  std::vector<NtfsRun> runs;
  DecodeRunList(a, runs);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].clusterCount, 4u);
  EXPECT_EQ(runs[0].lcnDelta, 0x20);

  EXPECT_FALSE(FindStream(record, h.firstAttribute, limit, 5, &a));  // lowest VCN 9
  EXPECT_FALSE(FindStream(record, h.firstAttribute, limit, 0, &a));  // the unnamed $DATA
  EXPECT_FALSE(FindStream(record, h.firstAttribute, limit, 7, &a));

  // A position names the stream; the main stream's position 0 never does.
  EXPECT_TRUE(IsStreamPosition(StreamPosition(0)));
  EXPECT_EQ(StreamInstance(StreamPosition(0xBEEF)), 0xBEEF);
  EXPECT_FALSE(IsStreamPosition(0));
}

TEST(NtfsStreams, NameOutsideTheAttributeIsCutOrEmpty) {
  test::RecordBuilder b(1024, 40, 0);
  // The body is 8 name bytes and one value byte, so the attribute is (0x18 + 9 + 7) & ~7 = 0x28
  // bytes long, with the name at 0x18 to 0x1D.
  const size_t at = NamedResident(b, u"abc", {'x'}, 2);
  std::vector<uint8_t> record = b.Bytes();
  const NtfsRecordHeader h = ParseRecordHeader(record);
  struct Case {
    const char* what;
    uint16_t nameOffset;
    uint8_t nameLength;
    size_t attributeBytes;  // how much of the attribute the walk holds
    std::string expected;
  } cases[] = {
      {"whole", 0x18, 3, 0x28, "abc"},
      {"bytes end inside the name", 0x18, 3, 0x1C, "ab"},
      {"offset past the bytes", 0x400, 3, 0x28, ""},
      {"offset at the bytes' end", 0x28, 3, 0x28, ""},
      // Read on to the attribute's end (padding and value follow the name), never past it.
      {"length far beyond", 0x18, 255, 0x28, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Put16(record, at + 0x0A, c.nameOffset);
    record[at + 9] = c.nameLength;
    NtfsAttribute a;
    // A limit of at + attributeBytes clips the attribute's bytes. Returning false at the target
    // attribute stops the walk there, so a keeps that attribute.
    WalkAttributes(record, h.firstAttribute, at + c.attributeBytes, [&](const NtfsAttribute& x) {
      a = x;
      return x.offset != at;
    });
    ASSERT_EQ(a.offset, at);
    const std::string name = AttributeName(a);
    // Reading 255 characters runs on through padding and the value until the attribute's end, so
    // only the first three characters are fixed.
    EXPECT_EQ(c.nameLength == 255 ? name.substr(0, 3) : name, c.expected);
    EXPECT_LE(name.size(), c.attributeBytes);
  }
}

TEST(NtfsStreams, StreamFileNameIsSafeForTheDestinationAndFits) {
  const std::string longFile = std::string(300, 'f') + ".jpg";
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "\xC3\xA9";  // é, 2 bytes each
  struct Case {
    // The long file keeps 253 f's so that "_s" ends at 255 bytes. The stream part holds 128 bytes
    // here, 64 whole é, and '/', '\\', ':' and 0x01 each become '_'.
    std::string file, stream, expected;
  } cases[] = {
      {"photo.jpg", "Zone.Identifier", "photo.jpg_Zone.Identifier"},
      {"a.txt", std::string("x/y\\z:w\x01") + "v", "a.txt_x_y_z_w_v"},
      {longFile, "s", std::string(253, 'f') + "_s"},
      {"a.txt", accented, "a.txt_" + accented.substr(0, 128)},
  };
  for (const Case& c : cases) {
    const std::string name = StreamFileName(c.file, c.stream);
    EXPECT_EQ(name, c.expected);
    EXPECT_LE(name.size(), 255u);
  }
}

}  // namespace
}  // namespace tallow
