// Files of every carvable format, made by the real tools, written into a raw image with no file
// system at sector boundaries and separated by zeros and random bytes. The carving engine is offered
// the sectors exactly as the combined deep scan offers them (64 KiB blocks, skipping what a carved
// file consumed, overrunning into the next block), and every file must come back: byte for byte
// where its length can be known (a size field, an end marker, or the file's own structure), and as
// its bytes plus what lies up to the next header where the rule can only stop at the next file.
// The same walk over files whose structure was damaged falls back to the scanning rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "signature/deep_recovery.h"
#include "signature/file_type_recovery.h"
#include "support/media_samples.h"
#include "support/test_support.h"
#include "support/walk_parts.h"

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

// The formats whose length cannot be exact by design: mp2 and mmf have no end search and no
// structure that states a length. They run to the next header or metadata sector (or the cap, or the
// device's end). Everything else, containers and compound files included, is measured exactly; ODF
// and EPUB archives are carved by the zip row.
const Sample kSamples[] = {
    {"jpg", "jpg", Ends::kExact},          {"png", "png", Ends::kExact},
    {"mp4", "mp4", Ends::kExact},          {"gif", "gif", Ends::kExact},
    {"bmp", "bmp", Ends::kExact},          {"pdf", "pdf", Ends::kExact},
    {"exif", "jpg", Ends::kExact},         {"tif", "tif", Ends::kExact},
    {"wav", "wav", Ends::kExact},          {"mp3", "mp3", Ends::kExact},
    {"psd", "psd", Ends::kExact},          {"ico", "ico", Ends::kExact},
    {"mpeg", "mpeg", Ends::kExact},        {"mov", "mov", Ends::kExact},
    {"m1v", "mpeg", Ends::kExact},         {"avi", "avi", Ends::kExact},
    {"zip", "zip", Ends::kExact},          {"3gp", "3gp", Ends::kExact},
    {"flv", "flv", Ends::kExact},          {"mkv", "mkv", Ends::kExact},
    {"ts", "ts", Ends::kExact},            {"wmv", "wmv", Ends::kExact},
    {"rm", "rmvb", Ends::kExact},          {"swf", "swf", Ends::kExact},
    {"mxf", "mxf", Ends::kExact},          {"mid", "mid", Ends::kExact},
    {"ape", "ape", Ends::kExact},          {"mmf", "mmf", Ends::kNextHeader},
    {"mts", "mts", Ends::kExact},          {"mp2", "mp2", Ends::kNextHeader},
    {"doc", "doc", Ends::kExact},          {"docx", "docx", Ends::kExact},
    {"xlsx", "xlsx", Ends::kExact},        {"pptx", "pptx", Ends::kExact},
    {"odt", "zip", Ends::kExact},          {"epub", "zip", Ends::kExact},
    {"zip_dd", "zip", Ends::kExact},          {"heic", "heic", Ends::kExact},
    {"avif", "avif", Ends::kExact},        {"webp", "webp", Ends::kExact},
    {"cr3", "cr3", Ends::kExact},          {"tif_strips", "tif", Ends::kExact},
    {"mp4_faststart", "mp4", Ends::kExact}, {"mp4_long", "mp4", Ends::kExact},
    {"mov_long", "mov", Ends::kExact},     {"mkv_long", "mkv", Ends::kExact},
    // A JPEG cover starting on a sector boundary inside the movie box no longer cuts the file.
    {"m4a", "m4a", Ends::kExact},          {"m4v", "m4v", Ends::kExact},
    {"3g2", "3g2", Ends::kExact},          {"mp41", "mp4", Ends::kExact},
    {"mp4_cover", "mp4", Ends::kExact},    {"jpg", "jpg", Ends::kExact},
    // Camera photos: an Exif thumbnail with its own end marker, a Multi-Picture preview behind one.
    {"jpg_camera", "jpg", Ends::kExact},   {"jpg_progressive", "jpg", Ends::kExact},
    {"jpg_mpf", "jpg", Ends::kExact},
    // Compound files, named by their directory.
    {"xls", "xls", Ends::kExact},          {"ppt", "ppt", Ends::kExact},
    {"msg", "msg", Ends::kExact},          {"fla", "fla", Ends::kExact},
    {"ole", "ole", Ends::kExact},          {"thumbs", "ole", Ends::kExact},
    {"doc4k", "doc", Ends::kExact},
    // MP3 by its frames: a short one, MPEG-2 at 22 kHz without ID3v1, APE and Lyrics3 tags.
    {"mp3_short", "mp3", Ends::kExact},    {"mp3_22k", "mp3", Ends::kExact},
    {"mp3_tags", "mp3", Ends::kExact},
    // AAC in ADTS frames; with an ID3v2 tag in front the mp3 row names it.
    {"aac", "aac", Ends::kExact},          {"aac_id3", "mp3", Ends::kExact},
};

struct Placed {
  const Sample* sample;
  Buffer bytes;
  uint64_t sector;
};

uint64_t SectorsOf(size_t bytes) { return (bytes + kSector - 1) / kSector; }

// A raw image of the given files at sector boundaries (8 zero sectors first, each file's last
// sector's slack zeroed, gaps of zeros or random bytes between), walked as the deep scan walks it.
struct CarvedImage {
  std::vector<Placed> placed;
  Buffer image;
  uint64_t total = 0;
  uint64_t found = 0;
  RecordVector records;
  std::map<uint64_t, ResultRecord> bySector;
};

void CarveImage(const std::vector<std::pair<const Sample*, Buffer>>& files, const std::string& imagePath,
                CFileTypeRecovery& engine, CarvedImage& out) {
  uint64_t next = 8;
  for (size_t i = 0; i < files.size(); ++i) {
    out.placed.push_back({files[i].first, files[i].second, next});
    next += SectorsOf(files[i].second.size()) + 3 + i % 5;
  }
  next += 20;
  out.image.assign(next * kSector, 0);
  for (size_t i = 0; i < out.placed.size(); ++i) {
    const Placed& p = out.placed[i];
    size_t end = (p.sector + SectorsOf(p.bytes.size())) * kSector;
    uint64_t gapEnd = i + 1 < out.placed.size() ? out.placed[i + 1].sector : next;
    if (i % 2 == 1) {
      Buffer noise = test::RandomBytes((gapEnd * kSector) - end, static_cast<uint32_t>(100 + i));
      std::copy(noise.begin(), noise.end(), out.image.begin() + static_cast<std::ptrdiff_t>(end));
    }
    std::copy(p.bytes.begin(), p.bytes.end(), out.image.begin() + static_cast<std::ptrdiff_t>(p.sector * kSector));
  }
  test::WriteFileBytes(imagePath, out.image);

  ASSERT_EQ(engine.OpenImage(imagePath, 1001), 0);
  out.total = out.image.size() / kSector;
  // Every sector through the combined walk's own classification; only the carving engine takes part.
  test::CarvingEnginePart part(engine);
  BlockConsumers consumers;
  consumers.carving = &part;
  WalkProgress progress;
  ASSERT_EQ(test::WalkImage(out.image, kSector, consumers, engine.Device(), progress), 0);
  out.found = progress.filesFound;
  ASSERT_EQ(engine.GetChildren(nullptr, 0, out.records), 0);
  for (const ResultRecord& r : out.records) out.bySector[r.entrySector] = r;
}

// Recovers the record carved at the placed file's sector and checks it against the file.
void ExpectRecovered(const CarvedImage& c, size_t i, CFileTypeRecovery& engine, const std::string& folder) {
  const Placed& p = c.placed[i];
  SCOPED_TRACE(std::string(p.sample->kind) + " at sector " + std::to_string(p.sector));
  auto it = c.bySector.find(p.sector);
  ASSERT_NE(it, c.bySector.end());
  const ResultRecord& r = it->second;
  EXPECT_EQ(r.Name(), std::to_string(p.sector) + "." + p.sample->extension);
  std::string out = folder + "/out/" + std::string(r.Name());
  ASSERT_EQ(engine.Recover(&r, out, 0).status, 0);
  Buffer back = test::ReadFileBytes(out);
  if (p.sample->ends == Ends::kExact) {
    EXPECT_EQ(r.size, p.bytes.size());
    EXPECT_TRUE(back == p.bytes) << "recovered bytes differ";
  } else {
    uint64_t nextStart = i + 1 < c.placed.size() ? c.placed[i + 1].sector : c.total;
    EXPECT_EQ(r.size, (nextStart - p.sector) * kSector);
    ASSERT_GE(back.size(), p.bytes.size());
    EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), back.begin())) << "recovered bytes differ";
  }
}

TEST(CarvingImageTest, EveryFormatComesBackFromARawImage) {
  test::ScopedDataHome home;
  test::TempDir dir;
  std::vector<std::pair<const Sample*, Buffer>> files;
  for (const Sample& s : kSamples) {
    Buffer bytes = test::Sample(s.kind);
    if (bytes.empty()) {
      ADD_FAILURE() << "no sample of " << s.kind << " could be made";
      continue;
    }
    files.emplace_back(&s, std::move(bytes));
  }
  CFileTypeRecovery engine;
  CarvedImage c;
  ASSERT_NO_FATAL_FAILURE(CarveImage(files, dir / "card.img", engine, c));

  size_t carvable = 0;
  for (size_t i = 0; i < c.placed.size(); ++i) {
    if (c.placed[i].sample->ends == Ends::kNotCarved) {
      EXPECT_EQ(c.bySector.count(c.placed[i].sector), 0u) << c.placed[i].sample->kind;
      continue;
    }
    ++carvable;
    ExpectRecovered(c, i, engine, dir.Path());
  }
  // Nothing else was carved: not the inside of a file (the cover inside the MP4, the JPEG frames
  // inside the MOV, the members of the archives), not the noise between them.
  EXPECT_EQ(c.records.size(), carvable);
  EXPECT_EQ(c.found, carvable);
}

uint64_t Be32(const Buffer& b, size_t at) {
  return uint64_t{b[at]} << 24 | uint64_t{b[at + 1]} << 16 | uint64_t{b[at + 2]} << 8 | b[at + 3];
}

// Files whose structure is broken: their lengths fall back to the scanning rules (up to the next
// file), nothing crashes, and the files around them still come back exactly.
TEST(CarvingImageTest, DamagedStructureFallsBackToTheNextHeader) {
  test::ScopedDataHome home;
  test::TempDir dir;
  static const Sample kBrokenMp4{"mp4", "mp4", Ends::kNextHeader};
  static const Sample kCutMkv{"mkv_long", "mkv", Ends::kNextHeader};
  static const Sample kBrokenTif{"tif_strips", "tif", Ends::kNextHeader};
  static const Sample kBrokenZip{"docx", "docx", Ends::kNextHeader};
  static const Sample kJpg{"jpg", "jpg", Ends::kExact};
  std::vector<std::pair<const Sample*, Buffer>> files;
  auto add = [&](const Sample& s, const std::function<void(Buffer&)>& damage) {
    Buffer bytes = test::Sample(s.kind);
    if (bytes.empty()) return;
    damage(bytes);
    files.emplace_back(&s, std::move(bytes));
  };
  auto none = [](Buffer&) {};
  add(kBrokenMp4, [](Buffer& b) {
    // The media data box's size shortened by 1000 bytes: the walk lands inside the media data.
    size_t at = 0;
    while (at + 8 <= b.size() && std::memcmp(b.data() + at + 4, "mdat", 4) != 0) at += Be32(b, at);
    ASSERT_LT(at + 8, b.size());
    uint64_t size = Be32(b, at) - 1000;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  });
  add(kJpg, none);
  add(kCutMkv, [](Buffer& b) { b.resize(b.size() / 2); });  // the Segment claims more than follows
  add(kJpg, none);
  add(kBrokenTif, [](Buffer& b) { b[4] = 0xF0, b[5] = 0xFF, b[6] = 0xFF, b[7] = 0x0F; });  // IFD 0 far away
  add(kJpg, none);
  add(kBrokenZip, [](Buffer& b) { b[b.size() - 6] ^= 0x40; });  // the end record's directory offset
  add(kJpg, none);
  ASSERT_EQ(files.size(), 8u) << "a tool is missing";
  CFileTypeRecovery engine;
  CarvedImage c;
  ASSERT_NO_FATAL_FAILURE(CarveImage(files, dir / "damaged.img", engine, c));
  for (size_t i = 0; i < c.placed.size(); ++i) ExpectRecovered(c, i, engine, dir.Path());
  EXPECT_EQ(c.records.size(), c.placed.size());
}

}  // namespace
}  // namespace tallow
