// The deep scan on card images made by the real tools: every file that went onto the card is
// recovered and compared with its original, byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/result_store.h"
#include "signature/deep_recovery.h"
#include "signature/engine_factory.h"
#include "support/test_support.h"

namespace tallow {
namespace {

using test::ReadFileBytes;
int Shell(const std::string& c) { return test::Run(c); }
using test::TempDir;

bool HaveTools() {
  for (const char* tool : {"mkfs.fat", "mcopy", "sfdisk", "convert"})
    if (!test::HaveTool(tool)) return false;
  return true;
}

// Photos and pictures of distinct content, written into folder; name -> bytes.
std::map<std::string, std::vector<uint8_t>> MakePictures(const std::string& folder, int count) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (int i = 0; i < count; ++i) {
    const std::string jpg = "IMG_" + std::to_string(1000 + i) + ".JPG";
    const std::string png = "PIC" + std::to_string(i) + ".PNG";
    Shell("convert -size " + std::to_string(320 + 40 * i) + "x240 -seed " + std::to_string(i + 1) +
        " plasma:fractal -quality 90 " + folder + "/" + jpg);
    Shell("convert -size 160x" + std::to_string(100 + 10 * i) + " -seed " + std::to_string(i + 1) +
        " plasma:fractal " + folder + "/" + png);
    files[jpg] = ReadFileBytes(folder + "/" + jpg);
    files[png] = ReadFileBytes(folder + "/" + png);
  }
  return files;
}

// Recovers every found file record and answers which originals came back whole, and how often.
std::map<std::string, int> RecoveredOriginals(IFileRecoveryParse& engine, const std::string& list,
                                              const std::map<std::string, std::vector<uint8_t>>& originals,
                                              const std::string& out, RecordVector* found) {
  engine.Search(list, *found);
  std::map<std::string, int> matched;
  int n = 0;
  for (const ResultRecord& r : *found) {
    const std::string path = out + "/" + std::to_string(n++) + "_" + std::string(r.Name());
    if (engine.Recover(&r, path, 0) != 0) continue;
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    for (const auto& [name, original] : originals)
      if (bytes == original) ++matched[name];
  }
  return matched;
}

TEST(DeepScanImages, CardWithPartitionTableScannedWhole) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, mtools, sfdisk or ImageMagick missing";
  test::ScopedDataHome home;
  TempDir dir;
  const std::string image = dir / "card.img";
  ASSERT_EQ(Shell("truncate -s 40M " + image), 0);
  ASSERT_EQ(Shell("printf 'start=2048, type=c\\n' | sfdisk -q " + image), 0);
  ASSERT_EQ(Shell("mkfs.fat -F 32 --invariant --offset 2048 " + image + " 79872 >/dev/null"), 0);
  const std::string fs = image + "@@1M";
  auto originals = MakePictures(dir.Path(), 4);
  ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mmd -i " + fs + " ::DCIM"), 0);
  for (const auto& [name, bytes] : originals)
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + fs + " " + dir / name + " ::DCIM/" + name), 0);
  // Half of them deleted, as a user would before noticing.
  ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mdel -i " + fs + " ::DCIM/IMG_1000.JPG ::DCIM/IMG_1002.JPG ::DCIM/PIC1.PNG"), 0);

  auto engine = CreateImageEngine(image, 1001, true);
  ASSERT_NE(dynamic_cast<CProfessionalRecovery*>(engine.get()), nullptr);
  auto* deep = static_cast<CProfessionalRecovery*>(engine.get());
  EXPECT_EQ(deep->FastCount(), 0u);  // the image starts with a partition table: no fast engine
  ASSERT_EQ(engine->Scan(nullptr), 0);
  EXPECT_FALSE(deep->FreeSpaceMode());
  EXPECT_EQ(deep->SectorsProcessed(), 40u * 2048u);
  EXPECT_EQ(deep->SectorsTotal(), 40u * 2048u);

  TempDir out;
  RecordVector found;
  auto matched = RecoveredOriginals(*engine, "*.jpg|*.png|", originals, out.Path(), &found);
  for (const auto& [name, bytes] : originals) EXPECT_EQ(matched[name], 1) << name << " not recovered once";
}

}  // namespace
}  // namespace tallow
