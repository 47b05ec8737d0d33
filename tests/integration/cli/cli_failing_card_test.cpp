// A failing card: a block device whose reads fail at chosen sectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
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

// Detection reads the first 16 KiB of a volume: an unreadable sector there, in a FAT32 card's
// reserved area where nothing the scan needs lies, must not hide the file system.
TEST(CliFailingCardTest, AnUnreadableSectorInTheReservedAreaDoesNotHideTheFileSystem) {
  if (!test::CanUseFailingDevices() || !test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy"))
    GTEST_SKIP() << "needs FUSE devices, mkfs.fat and mtools";
  test::ScopedDataHome home;
  test::TempDir dir;
  const std::string card = dir / "card.img";
  ASSERT_EQ(test::MakeFatCard(card, 40, "-F 32"), 0);
  const std::vector<uint8_t> bytes = test::RandomBytes(5000, 77);
  test::WriteFileBytes(dir / "F777.DAT", bytes);
  ASSERT_EQ(test::Run("MTOOLS_SKIP_CHECK=1 mcopy -i " + card + " " + dir / "F777.DAT" + " ::/ && MTOOLS_SKIP_CHECK=1 mdel -i " +
                      card + " ::/F777.DAT"),
            0);
  test::FailingDevice device(card, {{2 * 512, 512}});  // a boot-code sector of the reserved area
  ASSERT_TRUE(device.Ok());

  test::CliResult scan = test::RunCli({"scan", device.Device(), "--fast", "--json", "--quiet"});
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_NE(scan.out.find("\"fast FAT\":1"), std::string::npos) << scan.out;
  test::CliResult files = test::RunCli({"files", device.Device(), "--json"});
  ASSERT_EQ(files.status, 0) << files.err;
  EXPECT_NE(files.out.find("777.dat\""), std::string::npos) << files.out;
  test::CliResult recover =
      test::RunCli({"recover", device.Device(), "--to", dir / "out", "--fast", "--types", "dat", "--quiet"});
  EXPECT_EQ(recover.status, 0) << recover.err;
  int found = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "out"))
    if (entry.is_regular_file() && test::ReadFileBytes(entry.path()) == bytes) ++found;
  EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

namespace fs = std::filesystem;

// How a card for the damaged-file recoveries is made: files written with the real tools and deleted.
struct DamagedCase {
  const char* name;
  const char* tools;
  const char* make;  // shell; $IMG the image, $D the folder holding the files to copy
  std::vector<std::string> cliOptions;
  bool byName;  // the engines give names (else only carving finds the photo)
};

// One file on the card has an unreadable sector in its middle: it comes back whole with zeros there,
// reported as damaged, and every other file byte-exact, whichever engine recovers it.
TEST(CliFailingCardTest, AFileOnAnUnreadableSectorComesBackWithZerosAndIsReportedDamaged) {
  if (!test::CanUseFailingDevices() || !test::HaveTool("convert")) GTEST_SKIP() << "needs FUSE devices, ImageMagick";
  const std::string fat = "truncate -s 16M $IMG && mkfs.fat $IMG >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i $IMG "
                          "$D/first_file.dat $D/damaged_photo.jpg $D/third_file.dat ::/ && MTOOLS_SKIP_CHECK=1 "
                          "mdel -i $IMG ::/first_file.dat ::/damaged_photo.jpg ::/third_file.dat";
  const std::string ntfs = "truncate -s 16M $IMG && mkntfs -q -F -f $IMG >/dev/null 2>&1 && mkdir $D/m && "
                           "ntfs-3g $IMG $D/m && "
                           "cp $D/first_file.dat $D/damaged_photo.jpg $D/third_file.dat $D/m/ && "
                           "rm $D/m/first_file.dat $D/m/damaged_photo.jpg $D/m/third_file.dat && sync && umount $D/m";
  const std::string formattedAgain = fat + " && mkfs.fat $IMG >/dev/null";
  const std::string exfat = "truncate -s 16M $IMG && mkfs.exfat $IMG >/dev/null && L=$(losetup -f --show $IMG) && "
                            "mkdir $D/m && mount.exfat-fuse $L $D/m && "
                            "cp $D/first_file.dat $D/damaged_photo.jpg $D/third_file.dat $D/m/ && "
                            "rm $D/m/first_file.dat $D/m/damaged_photo.jpg $D/m/third_file.dat && sync && "
                            "umount $D/m && losetup -d $L";
  const DamagedCase cases[] = {
      {"FAT, fast scan", "mkfs.fat mcopy", fat.c_str(), {"--fast"}, true},
      {"FAT, deep scan", "mkfs.fat mcopy", fat.c_str(), {}, true},
      {"FAT formatted again, carving", "mkfs.fat mcopy", formattedAgain.c_str(), {}, false},
      {"NTFS, fast scan", "mkntfs ntfs-3g", ntfs.c_str(), {"--fast"}, true},
      {"NTFS, deep scan", "mkntfs ntfs-3g", ntfs.c_str(), {}, true},
      {"exFAT, fast scan", "mkfs.exfat mount.exfat-fuse", exfat.c_str(), {"--fast"}, true},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool tools = true;
    std::istringstream names(c.tools);
    for (std::string tool; names >> tool;) tools &= test::HaveTool(tool);
    if (!tools) continue;
    test::ScopedDataHome home;
    test::TempDir dir;
    const std::string card = dir / "card.img";
    ASSERT_EQ(test::Run("convert -size 320x240 xc:gray +noise Random -seed 5 " + dir / "damaged_photo.jpg"), 0);
    test::WriteFileBytes(dir / "first_file.dat", test::RandomBytes(70000, 11));
    test::WriteFileBytes(dir / "third_file.dat", test::RandomBytes(30000, 12));
    std::string make = c.make;
    for (size_t at; (at = make.find("$IMG")) != std::string::npos;) make.replace(at, 4, card);
    for (size_t at; (at = make.find("$D")) != std::string::npos;) make.replace(at, 2, dir.Path());
    ASSERT_EQ(test::Run(make), 0);

    const auto image = test::ReadFileBytes(card);
    auto photo = test::ReadFileBytes(dir / "damaged_photo.jpg");
    auto found = std::search(image.begin(), image.end(), photo.begin(), photo.end());
    ASSERT_NE(found, image.end());
    const uint64_t at = static_cast<uint64_t>(found - image.begin());
    const uint64_t bad = (at + photo.size() / 2) / 512 * 512;  // a sector in the photo's middle
    test::FailingDevice device(card, {{bad, 512}});
    ASSERT_TRUE(device.Ok());

    std::vector<std::string> args = {"recover", device.Device(), "--to", dir / "out", "--types",
                                     c.byName ? "all" : "photo", "--json", "--quiet"};
    args.insert(args.end(), c.cliOptions.begin(), c.cliOptions.end());
    test::CliResult r = test::RunCli(args);
    // The files are written, but one lacks what the card did not give: not a success.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("\"damaged\":1,\"damagedFiles\":["), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"failed\":0,"), std::string::npos) << r.out;
    std::fill_n(photo.begin() + static_cast<std::ptrdiff_t>(bad - at), 512, 0);

    std::map<std::string, std::vector<uint8_t>> written;
    for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
      if (e.is_regular_file()) written[e.path().filename().string()] = test::ReadFileBytes(e.path().string());
    if (c.byName) {
      const std::string line = "{\"status\":\"damaged\",\"path\":\"" + dir / "out/photo/damaged_photo.jpg" + "\"";
      EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
      // The line names the byte range of the photo that holds the zeros (to the engine's read unit).
      const size_t ranges = r.out.find("\"damagedRanges\":[[", r.out.find(line));
      ASSERT_NE(ranges, std::string::npos) << r.out;
      char* end = nullptr;
      const uint64_t first = std::strtoull(r.out.c_str() + ranges + 18, &end, 10);
      const uint64_t last = std::strtoull(end + 1, nullptr, 10);
      EXPECT_LE(first, bad - at);
      EXPECT_GE(last, bad - at + 512);
      EXPECT_LE(last - first, 65536u);
      EXPECT_EQ(written["damaged_photo.jpg"], photo);
      EXPECT_EQ(written["first_file.dat"], test::RandomBytes(70000, 11));
      EXPECT_EQ(written["third_file.dat"], test::RandomBytes(30000, 12));
    } else {
      EXPECT_NE(r.out.find("{\"status\":\"damaged\""), std::string::npos) << r.out;
      bool back = false;
      for (const auto& [name, bytes] : written) back |= bytes == photo;
      EXPECT_TRUE(back) << "the carved photo is not there with zeros in the bad sector";
    }
  }
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

// The fast NTFS pass over an MFT with an unreadable sector lists every deleted file whose record is
// not on it: the walk goes on past the sector, a record read that takes in a bad sector behind the
// record still gives the record, and $MFT's own record comes from $MFTMirr when it cannot be read.
TEST(CliFailingCardTest, TheFastNtfsPassListsEveryFileWhoseRecordIsReadable) {
  if (!test::CanUseFailingDevices() || !test::HaveTool("mkntfs") || !test::HaveTool("ntfs-3g") ||
      !test::HaveTool("fls"))
    GTEST_SKIP() << "needs FUSE devices, mkntfs, ntfs-3g and The Sleuth Kit";
  test::TempDir dir;
  const std::string card = dir / "card.img";
  std::string make = "truncate -s 16M " + card + " && mkntfs -q -F -f " + card + " >/dev/null 2>&1 && mkdir " +
                     dir / "m" + " && ntfs-3g " + card + " " + dir / "m";
  for (int i = 1; i <= 30; ++i) {
    const std::string name = "file_" + std::to_string(i) + ".dat";
    test::WriteFileBytes(dir / name, test::RandomBytes(3000, static_cast<uint32_t>(i)));
    make += " && cp " + dir / name + " " + dir / "m/";
  }
  ASSERT_EQ(test::Run(make + " && rm " + dir / "m/file_*.dat && sync && umount " + dir / "m"), 0);
  const auto boot = test::ReadFileBytes(card);
  const uint64_t clusterBytes = (uint64_t{boot[11]} | boot[12] << 8) * boot[13];
  uint64_t mftLcn = 0;
  for (int i = 7; i >= 0; --i) mftLcn = mftLcn << 8 | boot[0x30 + i];
  // The record of file_10.dat, as The Sleuth Kit numbers it ("-/r * 73-128-2:\tfile_10.dat").
  std::string listing;
  ASSERT_EQ(test::Run("fls -rd " + card, &listing), 0);
  const size_t line = listing.find(":\tfile_10.dat");
  ASSERT_NE(line, std::string::npos) << listing;
  const uint64_t lost = std::stoull(listing.substr(listing.rfind('*', line) + 2));
  auto recordByte = [&](uint64_t record) { return mftLcn * clusterBytes + record * 1024; };

  const struct {
    const char* name;
    uint64_t badByte;
    int missing;  // the file whose record is on the bad sector, or 0
  } cases[] = {
      {"a deleted file's record", recordByte(lost), 10},
      {"$MFT's own record", recordByte(0), 0},
      {"the record behind $MFT's", recordByte(1) + 512, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedDataHome home;
    test::FailingDevice device(card, {{c.badByte, 512}});
    ASSERT_TRUE(device.Ok());
    test::CliResult scan = test::RunCli({"scan", device.Device(), "--fast", "--quiet"});
    EXPECT_EQ(scan.status, 0) << scan.err;
    test::CliResult files = test::RunCli({"files", device.Device(), "--json"});
    ASSERT_EQ(files.status, 0) << files.err;
    for (int i = 1; i <= 30; ++i)
      EXPECT_EQ(files.out.find("\"file_" + std::to_string(i) + ".dat\"") == std::string::npos, i == c.missing)
          << i << files.out;
  }
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

// The first FAT's sector that holds a deleted file's entries cannot be read: the entries come from
// the second FAT, so the file is not cut after its first cluster.
TEST(CliFailingCardTest, AnUnreadableFatSectorIsReadFromTheSecondFat) {
  if (!test::CanUseFailingDevices() || !test::HaveTool("mkfs.fat") || !test::HaveTool("mshowfat"))
    GTEST_SKIP() << "needs FUSE devices, mkfs.fat and mtools";
  test::ScopedDataHome home;
  test::TempDir dir;
  const std::string card = dir / "card.img";
  const auto bytes = test::RandomBytes(40000, 21);
  test::WriteFileBytes(dir / "long_file_name.dat", bytes);
  // A kept file in front, so that the deleted file's entries lie past the first 16 KiB of the card
  // (which must be readable to tell the file system at all).
  test::WriteFileBytes(dir / "filler.dat", test::RandomBytes(4608 * 1024, 22));
  ASSERT_EQ(test::Run("truncate -s 16M " + card + " && mkfs.fat -F 16 -s 1 " + card + " >/dev/null && "
                      "MTOOLS_SKIP_CHECK=1 mcopy -i " + card + " " + dir / "filler.dat" + " " +
                      dir / "long_file_name.dat" + " ::/"),
            0);
  const std::vector<uint32_t> clusters = test::FatClusters(card, "long_file_name.dat");
  ASSERT_GT(clusters.size(), 2u);
  ASSERT_GT(clusters[1] * 2, 16384u);
  ASSERT_EQ(test::Run("MTOOLS_SKIP_CHECK=1 mdel -i " + card + " ::/long_file_name.dat"), 0);
  const auto boot = test::ReadFileBytes(card);
  const uint64_t firstFat = uint64_t{boot[14]} | boot[15] << 8;
  // The first FAT's sector with the file's second entry (two bytes per entry on FAT16).
  test::FailingDevice device(card, {{(firstFat + clusters[1] * 2 / 512) * 512, 512}});
  ASSERT_TRUE(device.Ok());

  test::CliResult r =
      test::RunCli({"recover", device.Device(), "--to", dir / "out", "--fast", "--types", "dat", "--quiet"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(test::ReadFileBytes(dir / "out/others/long_file_name.dat"), bytes);
}

}  // namespace
}  // namespace tallow
