// The deep NTFS engine on volumes made by mkntfs and filled through ntfs-3g, then formatted again
// (quick, no wipe): every sector of the image goes through the engine as the combined walk hands it
// over, and the old files must come back with their names, folders and bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "disk/sector_device.h"
#include "ntfs/deep_ntfs_recovery.h"
#include "support/media_samples.h"
#include "support/test_support.h"
#include "support/walk_parts.h"

namespace tallow {
namespace {

using test::ReadFileBytes;
using test::TempDir;

// Hands every sector of the image to the engine through the combined walk's own classification.
void FeedLikeTheWalk(CProfessionalNtfsRecovery& engine, const std::string& image) {
  SectorDevice device;
  ASSERT_EQ(OpenImageDevice(device, image), 0);
  test::NtfsEnginePart part(engine);
  BlockConsumers consumers;
  consumers.ntfs = &part;
  WalkProgress progress;
  EXPECT_EQ(test::WalkImage(ReadFileBytes(image), 512, consumers, device, progress), 0);
}

// Every file below folder (recursively), by path relative to the volume's top level.
void Collect(CProfessionalNtfsRecovery& engine, const ResultRecord* folder, uint32_t depth, const std::string& prefix,
             std::map<std::string, ResultRecord>& out) {
  RecordVector children;
  ASSERT_EQ(engine.GetChildren(folder, depth, children), 0);
  for (const ResultRecord& r : children) {
    std::string path = prefix + std::string(r.Name());
    if (r.isFolder) {
      if (depth < 32) Collect(engine, &r, depth + 1, path + "/", out);
    } else {
      out.emplace(path, r);
    }
  }
}

class DeepNtfsReformatTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(DeepNtfsReformatTest, OldFilesComeBackWithNamesFoldersAndBytes) {
  if (::geteuid() != 0 || !test::HaveTool("mkntfs") || !test::HaveTool("ntfs-3g") || access("/dev/fuse", F_OK) != 0)
    GTEST_SKIP() << "needs root, mkntfs, ntfs-3g and FUSE";
  const uint32_t clusterBytes = GetParam();
  test::ScopedDataHome home;
  TempDir dir;
  const std::string image = dir / "ntfs.img", mount = dir / "mnt", files = dir / "files";
  std::filesystem::create_directories(mount);
  std::filesystem::create_directories(files);
  const std::string format = "mkntfs -F -Q -q -T -c " + std::to_string(clusterBytes) + " " + image + " >/dev/null 2>&1";
  ASSERT_EQ(test::Run("truncate -s 40M " + image), 0);
  ASSERT_EQ(test::Run(format), 0);
  if (test::Run("ntfs-3g -o streams_interface=windows " + image + " " + mount) != 0)
    GTEST_SKIP() << "ntfs-3g cannot mount here";

  // Resident (a few hundred bytes) and non-resident files, a real photo, folders three deep.
  std::map<std::string, std::vector<uint8_t>> originals = {
      {"top.txt", {'h', 'e', 'l', 'l', 'o', '\n'}},
      {"Docs/notes.txt", test::RandomBytes(300, 1)},
      {"Docs/report.bin", test::RandomBytes(65536 + 512, 5)},
      {"Photos/2024/Summer/beach.bin", test::RandomBytes(200000, 2)},
      {"Photos/2024/big.bin", test::RandomBytes(1500000, 3)},
      {"Photos/2024/Summer/odd size.dat", test::RandomBytes(4097, 4)},
  };
  std::vector<uint8_t> jpg = test::MakeToolSample("jpg", files);
  ASSERT_FALSE(jpg.empty()) << "convert (imagemagick) makes the photo";
  originals["Photos/2024/Summer/sunset.jpg"] = jpg;
  for (const auto& [path, bytes] : originals) {
    std::filesystem::create_directories(std::filesystem::path(mount + "/" + path).parent_path());
    test::WriteFileBytes(mount + "/" + path, bytes);
  }
  // Named streams, a resident and a non-resident one, written as "file:stream"; each is listed beside
  // its file as "file_stream".
  const std::map<std::string, std::pair<std::string, std::vector<uint8_t>>> streams = {
      {"Docs/notes.txt_tag", {"Docs/notes.txt:tag", {'s', 't', 'r', 'e', 'a', 'm'}}},
      {"Photos/2024/big.bin_thumb", {"Photos/2024/big.bin:thumb", test::RandomBytes(30000, 6)}},
  };
  for (const auto& [listedAs, stream] : streams) {
    test::WriteFileBytes(mount + "/" + stream.first, stream.second);
    originals[listedAs] = stream.second;
  }
  ASSERT_EQ(test::Run("umount " + mount), 0);
  ASSERT_EQ(test::Run(format), 0);  // the reformat: a new, empty volume over the old content

  CProfessionalNtfsRecovery engine;
  ASSERT_EQ(engine.OpenImage(image, 1001), 0);
  ASSERT_EQ(engine.MftCount(), 1u) << "the new volume's MFT is known from its boot sector";
  ASSERT_EQ(engine.CreateResultStore(nullptr), 0);
  FeedLikeTheWalk(engine, image);
  EXPECT_EQ(engine.ResolvePendingFolders(), 0);
  EXPECT_EQ(engine.SectorsPerClusterEstimate(), clusterBytes / 512);

  std::map<std::string, ResultRecord> found;
  Collect(engine, nullptr, 0, "", found);
  for (const auto& [path, bytes] : originals) {
    SCOPED_TRACE(path);
    auto it = found.find(path);
    ASSERT_NE(it, found.end()) << "not listed at its old path";
    EXPECT_EQ(it->second.size, bytes.size());
    EXPECT_EQ(it->second.engineCode, kEngineDeepNtfs);
    // A resident file cannot tell the cluster size; it gets the estimate of the moment.
    if (bytes.size() > 1024) {
      EXPECT_EQ(it->second.engineValue, clusterBytes);
    }
    const std::string out = dir / ("out/" + path);
    ASSERT_EQ(engine.Recover(&it->second, out, 0).status, 0);
    EXPECT_TRUE(ReadFileBytes(out) == bytes) << "recovered bytes differ";
  }
  EXPECT_EQ(found["Photos/2024/Summer/sunset.jpg"].contentOk, 1u);

  // A whole folder recovered as a tree.
  RecordVector top;
  ASSERT_EQ(engine.GetChildren(nullptr, 0, top), 0);
  auto photos = std::find_if(top.begin(), top.end(), [](const ResultRecord& r) { return r.Name() == "Photos"; });
  ASSERT_NE(photos, top.end());
  ASSERT_EQ(engine.Recover(&*photos, dir / "tree/Photos", 0).status, 0);
  EXPECT_TRUE(ReadFileBytes(dir / "tree/Photos/2024/Summer/beach.bin") == originals["Photos/2024/Summer/beach.bin"]);
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, DeepNtfsReformatTest, ::testing::Values(1024u, 4096u),
                         [](const auto& info) { return "Cluster" + std::to_string(info.param); });

}  // namespace
}  // namespace tallow
