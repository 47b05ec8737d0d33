// A whole card image with a partition table: each partition is scanned as a volume of its own, and
// what comes back from the image is what comes back from the partition's own device.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "cli_support.h"
#include "jobs/scan_source.h"
#include "support/card_builders.h"
#include "support/test_support.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;

// Every file below a folder: relative path -> bytes.
std::map<std::string, std::vector<uint8_t>> Tree(const std::string& root) {
  // Returns an empty map when root is missing, so a recovery that wrote nothing compares as empty
  // instead of making the directory iterator throw.
  std::map<std::string, std::vector<uint8_t>> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) tree[fs::relative(e.path(), root).string()] = test::ReadFileBytes(e.path());
  return tree;
}

// Matches on a path suffix because a deleted short name loses its first letter, so "notes.txt"
// comes back as something ending in "otes.txt".
bool HasFile(const std::map<std::string, std::vector<uint8_t>>& tree, const std::string& nameEnd,
             const std::vector<uint8_t>& bytes) {
  for (const auto& [path, content] : tree)
    if (path.ends_with(nameEnd) && content == bytes) return true;
  return false;
}

TEST(CliPartitionedImageTest, EachPartitionIsScannedAndRecoveredAsOnItsOwnDevice) {
  // Loop devices need root, sfdisk writes the table, mkfs.fat formats, and mtools fills and
  // deletes the files.
  if (!test::CanUseLoopDevices() || !test::HaveTool("sfdisk") || !test::HaveTool("mkfs.fat") ||
      !test::HaveTool("mcopy"))
    GTEST_SKIP() << "needs root, loop devices, sfdisk, mkfs.fat and mtools";
  test::ScopedDataHome home;
  test::TempDir dir;
  const std::string card = dir / "card.img";
  // A 40 MiB image is 81920 sectors. The DOS table holds partition 1 (type c) at sector 2048 with
  // 20480 sectors, and partition 2 (type e) at sector 24576 with 14336 sectors.
  ASSERT_EQ(test::Run("truncate -s 40M " + card +
                      " && printf 'label: dos\\nstart=2048, size=20480, type=c\\nstart=24576, size=14336, type=e\\n'"
                      " | sfdisk -q " + card),
            0);
  // The second argument differs for each file, so each file has distinct content and a match in
  // HasFile identifies that file.
  auto notes = test::RandomBytes(30000, 1), tripBytes = test::RandomBytes(70000, 2), other = test::RandomBytes(12000, 3);
  auto kept = test::RandomBytes(5000, 4);
  for (auto& [name, bytes] : {std::pair{"notes.txt", &notes}, {"trip.txt", &tripBytes}, {"other.txt", &other},
                              {"kept.txt", &kept}})
    test::WriteFileBytes(dir / name, *bytes);
  {
    // The block ties the writable loop device's lifetime to formatting; its p1 and p2 nodes are
    // the two partitions.
    test::LoopDevice writable(card, true, 0, false);
    ASSERT_TRUE(writable.Ok());
    ASSERT_EQ(test::Run("mkfs.fat -n ONE " + writable.Device() + "p1 >/dev/null && mkfs.fat -n TWO " +
                        writable.Device() + "p2 >/dev/null"),
              0);
  }
  // mtools writes into the image file at each partition's offset.
  const std::string p1 = card + "@@" + std::to_string(2048 * 512), p2 = card + "@@" + std::to_string(24576 * 512);
  ASSERT_EQ(test::Run("export MTOOLS_SKIP_CHECK=1; mmd -i " + p1 + " ::/DCIM && mcopy -i " + p1 + " " +
                      dir / "notes.txt" + " ::/notes.txt && mcopy -i " + p1 + " " + dir / "trip.txt" +
                      " ::/DCIM/trip.txt && mcopy -i " + p1 + " " + dir / "kept.txt" + " ::/kept.txt && mcopy -i " +
                      p2 + " " + dir / "other.txt" + " ::/notes.txt && mdel -i " + p1 +
                      " ::/notes.txt ::/DCIM/trip.txt && mdel -i " + p2 + " ::/notes.txt"),
            0);

  // The partitions and the gaps between and after them, as the wizard lists them under the image.
  std::vector<PartitionRecord> records = ListImagePartitions(card, 1001);
  // The five records are the leading gap, partition 1, the gap between the partitions, partition 2
  // and the trailing gap.
  ASSERT_EQ(records.size(), 5u);
  // The middle gap starts at 2048 + 20480 = 22528. The trailing gap runs from 24576 + 14336 =
  // 38912 to the end, 81920 − 38912 = 43008 sectors.
  const std::pair<uint64_t, uint64_t> places[] = {{0, 2048}, {2048, 20480}, {22528, 2048}, {24576, 14336},
                                                  {38912, 43008}};
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].firstSector, places[i].first) << i;
    EXPECT_EQ(records[i].length, places[i].second) << i;
    // Tags count up from the 1001 that was passed in, one per record, gaps included.
    EXPECT_EQ(records[i].volumeTag, 1001 + i);
    EXPECT_EQ(records[i].IsGapOrWholeDisk(), i % 2 == 0) << i;
  }
  EXPECT_EQ(records[1].partitionNumber, 1);
  EXPECT_EQ(records[1].fileSystemName, "FAT");
  // 0x0E is the type=e written by sfdisk.
  EXPECT_EQ(records[3].partitionType, 0x0E);

  test::CliResult fast = test::RunCli({"scan", card, "--fast", "--json", "--quiet"});
  ASSERT_EQ(fast.status, 0) << fast.err;
  EXPECT_NE(fast.out.find("\"partition\":1,\"kind\":\"volume\",\"fileSystem\":\"FAT\",\"firstSector\":2048"),
            std::string::npos)
      << fast.out;
  EXPECT_NE(fast.out.find("\"partition\":2,"), std::string::npos) << fast.out;
  // Listing works only because the fast scan above recorded this source.
  test::CliResult files = test::RunCli({"files", card, "--json"});
  ASSERT_EQ(files.status, 0) << files.err;
  // Each listed entry says which partition it lies on (a deleted short name lost its first letter).
  size_t trip = files.out.find("rip.txt\",\"path\":\"dcim/");
  ASSERT_NE(trip, std::string::npos) << files.out;
  // Takes the JSON line from the match up to its newline.
  std::string tripLine = files.out.substr(trip, files.out.find('\n', trip) - trip);
  EXPECT_TRUE(tripLine.ends_with("\"partition\":1,\"volumeFirstSector\":2048}")) << tripLine;
  // 12000 is the length of other.txt, the deleted file on partition 2.
  EXPECT_NE(files.out.find("\"size\":12000,"), std::string::npos);
  EXPECT_NE(files.out.find("\"partition\":2,\"volumeFirstSector\":24576"), std::string::npos) << files.out;

  // The deep scan (and the recovery) of the image against that of the first partition's own device.
  test::CliResult fromImage = test::RunCli({"recover", card, "--to", dir / "image", "--types", "all", "--quiet"});
  ASSERT_EQ(fromImage.status, 0) << fromImage.err << fromImage.out;
  // Attaches the image again so that partition 1 can be recovered through its own p1 node.
  test::LoopDevice loop(card, true);
  ASSERT_TRUE(loop.Ok());
  test::CliResult fromDevice =
      test::RunCli({"recover", loop.Device() + "p1", "--to", dir / "device", "--types", "all", "--quiet", "--new"});
  ASSERT_EQ(fromDevice.status, 0) << fromDevice.err << fromDevice.out;

  // Recovering the whole image writes one partition-N folder per partition.
  auto image1 = Tree(dir / "image/partition-1"), device = Tree(dir / "device");
  EXPECT_EQ(image1, device);
  EXPECT_TRUE(HasFile(image1, "otes.txt", notes));
  EXPECT_TRUE(HasFile(image1, "rip.txt", tripBytes));
  auto image2 = Tree(dir / "image/partition-2");
  EXPECT_TRUE(HasFile(image2, "otes.txt", other));
  // Partition 2's deleted file has the same name, so its bytes must not appear in partition 1's
  // output.
  EXPECT_FALSE(HasFile(image1, "otes.txt", other));
}

TEST(CliPartitionedImageTest, AnImageWithoutTableStaysOneVolume) {
  if (!test::HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  test::ScopedDataHome home;
  test::TempDir dir;
  const std::string card = dir / "card.img";
  // Formats the whole image with no partition table.
  ASSERT_EQ(test::MakeFatCard(card, 8), 0);
  EXPECT_TRUE(ListImagePartitions(card, 1001).empty());
  test::CliResult scan = test::RunCli({"scan", card, "--fast", "--json", "--quiet"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(scan.out.find("\"partition\""), std::string::npos) << scan.out;
  // A single JSON line means the image is reported as one volume.
  EXPECT_EQ(std::count(scan.out.begin(), scan.out.end(), '\n'), 1);
}

}  // namespace
}  // namespace tallow
