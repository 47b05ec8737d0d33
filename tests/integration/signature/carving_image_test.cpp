// Files of every carvable format, made by the real tools, written into a raw image with no file
// system at sector boundaries and separated by zeros and random bytes. The carving engine is offered
// the sectors exactly as the combined deep scan offers them (64 KiB blocks, skipping what a carved
// file consumed, overrunning into the next block), and every file must come back: byte for byte
// where its length rule can know the end, and as its bytes plus what lies up to the next header
// where the rule can only stop at the next file.
#include <gtest/gtest.h>

#include <map>

#include "platform/error_codes.h"
#include "signature/carving_context.h"
#include "signature/file_type_recovery.h"
#include "support/media_samples.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using Buffer = std::vector<uint8_t>;
constexpr size_t kSector = 512;

enum class Ends {
  kExact,       // the rule knows the end: a size field, an end marker or the chunk structure
  kNextHeader,  // no end marker the rule looks for: the file runs to the next header
  kNotCarved,   // recognised, but the table has no length rule for it
};

struct Sample {
  const char* kind;
  const char* extension;  // of the carved file's name
  Ends ends;
};

// The formats whose length cannot be exact by design: mp4/mov/3gp (no "freeIsoMedia" trailer from
// this muxer), flv, mkv, mxf, mts, mp2, mmf, psd, tif, and compound files (carved as fla) have no
// end search, and rm's only end is an empty index chunk this muxer does not write. They run to the
// next header or metadata sector (or the cap, or the device's end).
const Sample kSamples[] = {
    {"jpg", "jpg", Ends::kExact},        {"png", "png", Ends::kExact},
    {"mp4", "mp4", Ends::kNextHeader},   {"gif", "gif", Ends::kExact},
    {"bmp", "bmp", Ends::kExact},        {"pdf", "", Ends::kNotCarved},
    {"exif", "jpg", Ends::kExact},       {"tif", "tif", Ends::kNextHeader},
    {"wav", "wav", Ends::kExact},        {"mp3", "mp3", Ends::kExact},
    {"psd", "psd", Ends::kNextHeader},   {"ico", "ico", Ends::kExact},
    {"mpeg", "mpeg", Ends::kExact},      {"mov", "mov", Ends::kNextHeader},
    {"m1v", "mpeg", Ends::kExact},       {"avi", "avi", Ends::kExact},
    {"zip", "", Ends::kNotCarved},       {"3gp", "3gp", Ends::kNextHeader},
    {"flv", "flv", Ends::kNextHeader},   {"mkv", "mkv", Ends::kNextHeader},
    {"ts", "ts", Ends::kExact},          {"wmv", "wmv", Ends::kExact},
    {"rm", "rmvb", Ends::kNextHeader},   {"swf", "swf", Ends::kExact},
    {"mxf", "mxf", Ends::kNextHeader},   {"mid", "mid", Ends::kExact},
    {"ape", "ape", Ends::kExact},        {"mmf", "mmf", Ends::kNextHeader},
    {"mts", "mts", Ends::kNextHeader},   {"mp2", "mp2", Ends::kNextHeader},
    {"doc", "fla", Ends::kNextHeader},   {"docx", "", Ends::kNotCarved},
    {"jpg", "jpg", Ends::kExact},
};

struct Placed {
  const Sample* sample;
  Buffer bytes;
  uint64_t sector;
};

uint64_t SectorsOf(size_t bytes) { return (bytes + kSector - 1) / kSector; }

TEST(CarvingImageTest, EveryFormatComesBackFromARawImage) {
  test::ScopedDataHome home;
  test::TempDir dir;

  // Lay the samples out: 8 zero sectors, then each sample with its last sector's slack zeroed,
  // followed by a gap of zeros or random bytes.
  std::vector<Placed> placed;
  uint64_t next = 8;
  for (size_t i = 0; i < std::size(kSamples); ++i) {
    const Sample& s = kSamples[i];
    Buffer bytes = test::MakeCraftedSample(s.kind);
    if (bytes.empty()) bytes = test::MakeToolSample(s.kind, dir.Path());
    if (bytes.empty()) {
      ADD_FAILURE() << "no sample of " << s.kind << " could be made";
      continue;
    }
    placed.push_back({&s, std::move(bytes), next});
    next += SectorsOf(placed.back().bytes.size()) + 3 + i % 5;
  }
  next += 20;
  Buffer image(next * kSector, 0);
  for (size_t i = 0; i < placed.size(); ++i) {
    const Placed& p = placed[i];
    size_t end = (p.sector + SectorsOf(p.bytes.size())) * kSector;
    uint64_t gapEnd = i + 1 < placed.size() ? placed[i + 1].sector : next;
    if (i % 2 == 1) {
      Buffer noise = test::RandomBytes((gapEnd * kSector) - end, static_cast<uint32_t>(100 + i));
      std::copy(noise.begin(), noise.end(), image.begin() + static_cast<std::ptrdiff_t>(end));
    }
    std::copy(p.bytes.begin(), p.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(p.sector * kSector));
  }
  const std::string imagePath = dir / "card.img";
  test::WriteFileBytes(imagePath, image);

  ResetCarvingContext();
  CFileTypeRecovery engine;
  ASSERT_EQ(engine.OpenImage(imagePath, 1001), 0);
  const uint64_t total = image.size() / kSector;

  // The combined walk: 128-sector blocks; a carved file consumes its sectors, and one that reaches
  // past the block makes the walk skip that far into the next.
  uint64_t found = 0, position = 0;
  while (position < total) {
    uint64_t n = std::min<uint64_t>(128, total - position);
    int64_t remaining = static_cast<int64_t>(n);
    uint64_t i = 0;
    while (remaining > 0) {
      uint64_t consumed = 1;
      std::span<const uint8_t> sector(image.data() + (position + i) * kSector, kSector);
      int32_t rc = engine.CarveSector(kSector, sector, position + i, position, total, -1, engine.Device(),
                                      &consumed, &found);
      ASSERT_TRUE(rc == kSuccess || rc == kErrorInvalidParameter) << rc;
      i += consumed;
      remaining -= static_cast<int64_t>(consumed);
    }
    position += n + (remaining < 0 ? static_cast<uint64_t>(-remaining) : 0);
  }

  RecordVector records;
  ASSERT_EQ(engine.GetChildren(nullptr, 0, records), 0);
  std::map<uint64_t, ResultRecord> bySector;
  for (const ResultRecord& r : records) bySector[r.entrySector] = r;

  size_t carvable = 0;
  for (size_t i = 0; i < placed.size(); ++i) {
    const Placed& p = placed[i];
    SCOPED_TRACE(std::string(p.sample->kind) + " at sector " + std::to_string(p.sector));
    auto it = bySector.find(p.sector);
    if (p.sample->ends == Ends::kNotCarved) {
      EXPECT_EQ(it, bySector.end());
      continue;
    }
    ++carvable;
    ASSERT_NE(it, bySector.end());
    const ResultRecord& r = it->second;
    EXPECT_EQ(r.Name(), std::to_string(p.sector) + "." + p.sample->extension);
    std::string out = dir / ("out/" + std::string(r.Name()));
    ASSERT_EQ(engine.Recover(&r, out, 0), 0);
    Buffer back = test::ReadFileBytes(out);
    if (p.sample->ends == Ends::kExact) {
      EXPECT_EQ(r.size, p.bytes.size());
      EXPECT_TRUE(back == p.bytes) << "recovered bytes differ";
    } else {
      uint64_t nextStart = i + 1 < placed.size() ? placed[i + 1].sector : total;
      EXPECT_EQ(r.size, (nextStart - p.sector) * kSector);
      ASSERT_GE(back.size(), p.bytes.size());
      EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), back.begin())) << "recovered bytes differ";
    }
  }
  // Nothing else was carved: not the inside of a file, not the noise between them.
  EXPECT_EQ(records.size(), carvable);
  EXPECT_EQ(found, carvable);
}

}  // namespace
}  // namespace tallow
