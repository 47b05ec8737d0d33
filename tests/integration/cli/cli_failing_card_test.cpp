// A failing card: a block device whose reads fail at chosen sectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli_support.h"
#include "support/card_builders.h"
#include "support/test_support.h"

namespace tallow {
namespace {

TEST(CliFailingCardTest, TheImageCopyGoesOnPastUnreadableSectorsAndListsThem) {
  if (!test::CanUseFailingDevices()) GTEST_SKIP() << "needs root, loop devices, FUSE and python3-fuse";
  test::TempDir dir;
  const std::string card = dir / "card.img";
  const auto bytes = test::RandomBytes(8 << 20, 7);
  test::WriteFileBytes(card, bytes);
  // Byte ranges that fail: a whole page, a few bytes across sector borders, the very last sector.
  const std::vector<std::pair<uint64_t, uint64_t>> bad = {
      {1 << 20, 4096}, {(3 << 20) + 700, 1000}, {(8 << 20) - 512, 512}};
  test::FailingDevice device(card, bad);
  ASSERT_TRUE(device.Ok());

  test::CliResult copy = test::RunCli({"image", device.Device(), dir / "copy.img", "--json", "--quiet"});
  // The copy is whole, but it lacks what the card did not give: not a success.
  EXPECT_EQ(copy.status, 1) << copy.err;
  EXPECT_NE(copy.err.find("12 unreadable sectors"), std::string::npos) << copy.err;
  EXPECT_NE(copy.out.find("\"sectors\":16384,\"sectorSize\":512,\"badSectors\":12,\"badRanges\":[{\"first\":2048,"
                          "\"count\":8},{\"first\":6145,\"count\":3},{\"first\":16383,\"count\":1}]"),
            std::string::npos)
      << copy.out;
  // Every sector that touches no bad byte is the card's; the others are zeros.
  const auto image = test::ReadFileBytes(dir / "copy.img");
  ASSERT_EQ(image.size(), bytes.size());
  for (size_t sector = 0; sector < bytes.size() / 512; ++sector) {
    bool unreadable = false;
    for (const auto& [first, length] : bad)
      unreadable |= sector * 512 < first + length && first < (sector + 1) * 512;
    std::vector<uint8_t> expected(512, 0);
    if (!unreadable) expected.assign(bytes.begin() + sector * 512, bytes.begin() + (sector + 1) * 512);
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), image.begin() + sector * 512)) << sector;
  }

  test::CliResult text = test::RunCli({"image", device.Device(), dir / "copy2.img", "--quiet"});
  EXPECT_NE(text.out.find("Unreadable: sectors 6145-6147 (3), written as zeros"), std::string::npos) << text.out;
}

TEST(CliFailingCardTest, ACardThatCannotBeReadAtAllStillFails) {
  if (!test::CanUseFailingDevices()) GTEST_SKIP() << "needs root, loop devices, FUSE and python3-fuse";
  test::TempDir dir;
  const std::string card = dir / "card.img";
  test::WriteFileBytes(card, test::RandomBytes(1 << 20, 8));
  test::FailingDevice device(card, {{0, 1 << 20}});
  ASSERT_TRUE(device.Ok());
  test::CliResult copy = test::RunCli({"image", device.Device(), dir / "copy.img", "--quiet"});
  EXPECT_EQ(copy.status, 1);
  EXPECT_NE(copy.err.find("failed"), std::string::npos) << copy.err;
  EXPECT_EQ(copy.out.find("Copied"), std::string::npos) << copy.out;
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

TEST(CliFailingCardTest, TheDeepScanSkipsOnlyTheUnreadableSectors) {
  if (!test::CanUseFailingDevices() || !test::HaveTool("mkfs.fat") || !test::HaveTool("convert"))
    GTEST_SKIP() << "needs root, loop devices, FUSE, python3-fuse, mkfs.fat and ImageMagick";
  test::ScopedDataHome home;
  test::TempDir dir;
  const std::string card = dir / "card.img";
  // Six photos on a card that was formatted again afterwards: only the walk finds them.
  ASSERT_EQ(test::MakeFatCard(card, 16), 0);
  std::vector<std::vector<uint8_t>> photos;
  for (int i = 0; i < 6; ++i) {
    std::string name = dir / ("p" + std::to_string(i) + ".jpg");
    ASSERT_EQ(test::Run("convert -size 160x120 xc:gray +noise Random -seed " + std::to_string(i + 1) + " " + name +
                        " && MTOOLS_SKIP_CHECK=1 mcopy -i " + card + " " + name + " ::/"),
              0);
    photos.push_back(test::ReadFileBytes(name));
  }
  ASSERT_EQ(test::Run("mkfs.fat " + card + " >/dev/null"), 0);
  const auto bytes = test::ReadFileBytes(card);
  std::vector<uint64_t> at;
  for (const auto& photo : photos) {
    auto it = std::search(bytes.begin(), bytes.end(), photo.begin(), photo.end());
    ASSERT_NE(it, bytes.end());
    at.push_back(static_cast<uint64_t>(it - bytes.begin()));
  }
  // The last sector of photo 2 (the next photo starts right behind it, in the same read block) and
  // a stretch of free space near the end.
  const uint64_t last2 = (at[2] + photos[2].size() - 1) / 512 * 512;
  test::FailingDevice device(card, {{last2, 512}, {(15 << 20) + 1000, 3000}});
  ASSERT_TRUE(device.Ok());

  test::CliResult scan = test::RunCli({"recover", device.Device(), "--to", dir / "out", "--types", "photo"});
  // Sector 192 of photo 2 and sectors 30721-30727 of the free stretch: 1 + 7.
  EXPECT_NE(scan.err.find("note: 8 unreadable sectors were skipped"), std::string::npos) << scan.err;
  std::vector<std::vector<uint8_t>> back;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "out"))
    if (e.is_regular_file()) back.push_back(test::ReadFileBytes(e.path()));
  for (size_t i = 0; i < photos.size(); ++i) {
    if (i == 2) continue;  // it touches a bad sector
    EXPECT_NE(std::find(back.begin(), back.end(), photos[i]), back.end()) << "photo " << i << " is missing";
  }
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

TEST(CliFailingCardTest, AnUnreadableDirectorySectorLosesOnlyItsEntries) {
  if (!test::CanUseFailingDevices() || !test::HaveTool("mkfs.fat")) GTEST_SKIP() << "needs FUSE devices, mkfs.fat";
  test::ScopedDataHome home;
  test::TempDir dir;
  const std::string card = dir / "card.img";
  // 48 deleted files in the root folder: 16 entries to a sector, three sectors of entries.
  std::string copy = "truncate -s 16M " + card + " && mkfs.fat " + card + " >/dev/null";
  for (int i = 0; i < 48; ++i) {
    std::string name = dir / ("F" + std::to_string(100 + i) + ".TXT");
    test::WriteFileBytes(name, test::RandomBytes(100, static_cast<uint32_t>(i)));
    copy += " && MTOOLS_SKIP_CHECK=1 mcopy -i " + card + " " + name + " ::/";
  }
  ASSERT_EQ(test::Run(copy + " && MTOOLS_SKIP_CHECK=1 mdel -i " + card + " '::/F*.TXT'"), 0);
  const auto boot = test::ReadFileBytes(card);
  const uint64_t root = (uint64_t{boot[14]} | boot[15] << 8) + boot[16] * (uint64_t{boot[22]} | boot[23] << 8);
  test::FailingDevice device(card, {{(root + 1) * 512, 512}});  // the root folder's second sector
  ASSERT_TRUE(device.Ok());

  test::CliResult scan = test::RunCli({"scan", device.Device(), "--fast", "--json", "--quiet"});
  EXPECT_EQ(scan.status, 0) << scan.err;
  test::CliResult files = test::RunCli({"files", device.Device(), "--json"});
  ASSERT_EQ(files.status, 0) << files.err << scan.out;
  for (int i = 0; i < 48; ++i) {
    const bool lost = i >= 16 && i < 32;
    // A deleted short name lost its first letter.
    EXPECT_EQ(files.out.find(std::to_string(100 + i) + ".txt\"") == std::string::npos, lost) << i << files.out;
  }
}

}  // namespace
}  // namespace tallow
