// A card formatted again (mkfs.exfat, a quick format): the new root no longer names the old folders,
// but their directories are still on the card. The deep scan brings them back by name, below a
// LostFolder where the folder that held them is gone, and their files byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "exfat/exfat_structures.h"
#include "signature/deep_recovery.h"
#include "signature/engine_factory.h"
#include "support/exfat_card.h"
#include "support/media_samples.h"
#include "support/test_support.h"

namespace tallow {
namespace {

void Collect(IFileRecoveryParse& engine, const ResultRecord* folder, uint32_t depth, const std::string& prefix,
             std::map<std::string, ResultRecord>& out) {
  RecordVector children;
  ASSERT_EQ(engine.GetChildren(folder, depth, children), 0);
  for (const ResultRecord& r : children) {
    if (r.engineCode == kEngineCarving) continue;
    const std::string path = prefix + std::string(r.Name());
    out[path + (r.isFolder ? "/" : "")] = r;
    if (r.isFolder) Collect(engine, &r, depth + 1, path + "/", out);
  }
}

TEST(DeepExfatCardTest, FoldersOfACardFormattedAgainComeBackByName) {
  if (!test::CanMakeExfatCards()) GTEST_SKIP() << "needs root, loop devices, FUSE, exfatprogs and exfat-fuse";
  test::ScopedDataHome home;
  test::TempDir dir;
  const std::string image = dir / "card.img";
  test::ExfatCard card(image, 48);
  ASSERT_TRUE(card.Ok());
  ASSERT_TRUE(card.Mount());
  std::map<std::string, std::vector<uint8_t>> files;
  const std::vector<uint8_t>& jpeg = test::Sample("jpg");
  files["DCIM/100CAMERA/IMG_0001.JPG"] = jpeg.empty() ? test::RandomBytes(200000, 1) : jpeg;
  files["DCIM/100CAMERA/Straße.bin"] = test::RandomBytes(123457, 2);
  files["Musik/Ünterwegs/Lied.bin"] = test::RandomBytes(70000, 3);
  for (const auto& [path, bytes] : files) {
    std::filesystem::create_directories(std::filesystem::path(card / path).parent_path());
    test::WriteFileBytes(card / path, bytes);
  }
  card.Unmount();
  ASSERT_TRUE(card.Format("NEW"));

  auto engine = CreateImageEngine(image, 1001, true);
  auto* deep = dynamic_cast<CProfessionalRecovery*>(engine.get());
  ASSERT_NE(deep, nullptr);
  ASSERT_EQ(deep->Scan(nullptr), 0);
  EXPECT_TRUE(deep->FreeSpaceMode()) << "the new card's bitmap guides the walk";
  std::map<std::string, ResultRecord> found;
  Collect(*engine, nullptr, 0, "", found);

  // The root of the old card is gone (the new root took its cluster); DCIM and Musik were named
  // only there, so they come back as LostFolder<cluster> holding their named sub-folders.
  std::map<std::string, std::string> byName;  // the tail of each path below its LostFolder
  for (const auto& [path, r] : found) {
    ASSERT_EQ(r.engineCode, uint32_t{kEngineDeepExfat}) << path;
    ASSERT_EQ(path.rfind("LostFolder", 0), 0u) << path;
    byName[path.substr(path.find('/') + 1)] = path;
  }
  for (const char* folder : {"100CAMERA/", "Ünterwegs/"}) EXPECT_TRUE(byName.count(folder)) << folder;
  for (const auto& [path, bytes] : files) {
    SCOPED_TRACE(path);
    const std::string tail = path.substr(path.find('/') + 1);
    ASSERT_TRUE(byName.count(tail));
    const ResultRecord& r = found[byName[tail]];
    EXPECT_EQ(r.size, bytes.size());
    const std::string out = dir / ("out/" + std::to_string(r.recordNumber));
    ASSERT_EQ(engine->Recover(&r, out, 0).status, 0);
    EXPECT_EQ(test::ReadFileBytes(out), bytes);
  }
  // The photo is listed once, by its name: its carved copy is the same file.
  RecordVector photos;
  engine->Search("*.jpg|", photos);
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(photos[0].Name(), "IMG_0001.JPG");

  // The Sleuth Kit finds the same orphaned folders and names.
  if (test::HaveTool("fls")) {
    std::string out;
    ASSERT_EQ(test::Run("fls -r -p '" + image + "'", &out), 0);
    for (const char* name : {"100CAMERA", "Ünterwegs", "Straße.bin", "Lied.bin"})
      EXPECT_NE(out.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace tallow
