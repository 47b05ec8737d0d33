// The command line refuses to recover onto the card it reads: an NTFS card image mounted with
// ntfs-3g, reached through the mount, a bind mount or a symbolic link, is refused before anything is
// written, with a usage error; a folder on an unrelated tmpfs is used.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_support.h"
#include "support/card_builders.h"
#include "support/test_support.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CliDestinationTest, AFolderOnTheMountedCardImageIsRefusedBeforeAnythingIsWritten) {
  if (!test::CanUseLoopDevices() || !fs::exists("/dev/fuse") || !test::HaveTool("mkntfs") ||
      !test::HaveTool("ntfs-3g"))
    GTEST_SKIP() << "needs root, FUSE, mkntfs and ntfs-3g";
  test::ScopedDataHome home;
  test::TempDir dir;
  const std::string image = dir / "card.img", mounted = dir / "mounted", bound = dir / "bound",
                    scratch = dir / "scratch";
  ASSERT_EQ(test::MakeNtfsCard(image, 16), 0);
  for (const std::string& at : {mounted, bound, scratch}) fs::create_directories(at);
  std::string out;
  if (test::Run("ntfs-3g " + image + " " + mounted, &out) != 0) GTEST_SKIP() << "ntfs-3g cannot mount here: " << out;
  struct Unmount {
    std::vector<std::string> points;
    ~Unmount() {
      std::string ignored;
      for (const std::string& at : points) test::Run("umount '" + at + "'", &ignored);
    }
  } unmount{{scratch, bound, mounted}};
  test::WriteFileBytes(mounted + "/holiday.jpg", test::RandomBytes(20000, 7));
  fs::create_directories(mounted + "/DCIM");
  ASSERT_EQ(test::Run("mount --bind " + mounted + "/DCIM " + bound + " && mount -t tmpfs -o size=4M tmpfs " + scratch,
                      &out),
            0)
      << out;
  fs::create_directory_symlink(mounted, scratch + "/card");
  const std::vector<std::string> before = Listing(mounted);

  struct Case {
    const char* what;
    std::string folder;
  };
  const Case refused[] = {
      {"the FUSE mount of the image", mounted + "/recovered"},
      {"a bind mount of a folder on it", bound},
      {"a symbolic link to it", scratch + "/card/recovered"},
  };
  for (const Case& c : refused) {
    test::CliResult r = test::RunCli({"recover", image, "--to", c.folder, "--quiet"});
    EXPECT_EQ(r.status, 2) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find("lies on '" + fs::absolute(image).string() + "'"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("another disk"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.what << ": " << r.out;
  }
  EXPECT_EQ(Listing(mounted), before) << "something was written onto the card";

  // The same recovery into a folder on the unrelated tmpfs goes ahead.
  test::CliResult ok = test::RunCli({"recover", image, "--to", scratch + "/safe", "--quiet"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(fs::is_directory(scratch + "/safe"));
}

}  // namespace
}  // namespace tallow
