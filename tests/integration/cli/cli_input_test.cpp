/*
 * Checks how the command-line tool rejects bad invocations and how it answers --help and
 * --version. The first test builds small image files in a temporary folder, then runs the tool
 * once per case in a table. Each refused case must exit with status 2, print nothing on stdout and
 * print one stderr line holding the expected words. After the loop it also checks that refused
 * runs created no output folder and did not change the source image.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "cli_support.h"
#include "support/test_support.h"

namespace tallow {
namespace {

TEST(CliInputTest, BadInputGivesStatus2AndOneLine) {
  // Each test gets its own data home, so the "run 'scan' first" case does not see a scan left
  // behind by another test.
  test::ScopedDataHome home;
  test::TempDir dir;
  // Zero-filled and 1000 bytes long, which is below the size a file system needs, so the tool
  // reports "too small".
  test::WriteFileBytes(dir / "small.img", std::vector<uint8_t>(1000, 0));
  // 64 KiB of zeros is large enough to pass the size checks but holds no file system, so argument
  // errors are reached and a fast scan finds nothing.
  test::WriteFileBytes(dir / "zero.img", std::vector<uint8_t>(65536, 0));
  test::WriteFileBytes(dir / "empty.img", {});
  // 100 bytes is shorter than one sector, which gives the "only 100 bytes long" message.
  test::WriteFileBytes(dir / "cut.img", std::vector<uint8_t>(100, 0xEB));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  // Each case gives a label for failure output, the arguments, and a substring that stderr must
  // contain.
  const Case cases[] = {
      {"no command", {}, "Usage"},
      {"unknown command", {"rescue"}, "unknown command"},
      {"missing image", {"scan", dir / "missing.img"}, "cannot open"},
      {"a folder", {"scan", dir.Path()}, "not a disk"},
      {"a character device", {"scan", "/dev/null"}, "not a disk"},
      {"too small for a file system", {"scan", dir / "small.img"}, "too small"},
      {"an empty image", {"scan", dir / "empty.img"}, "is empty (0 bytes)"},
      {"an empty image to recover from", {"recover", dir / "empty.img", "--to", dir / "out"}, "is empty (0 bytes)"},
      {"an image cut off inside its first sector", {"files", dir / "cut.img"}, "only 100 bytes long"},
      {"no file system for a fast scan", {"scan", dir / "zero.img", "--fast"}, "no file system"},
      {"two sources", {"scan", dir / "zero.img", dir / "zero.img"}, "takes a SOURCE"},
      {"unknown option", {"scan", dir / "zero.img", "--deep"}, "unknown option"},
      {"option of another command", {"files", dir / "zero.img", "--fast"}, "does not apply"},
      {"recover without a destination", {"recover", dir / "zero.img"}, "--to"},
      {"recover with an empty type", {"recover", dir / "zero.img", "--to", dir / "out", "--types", "photo,,jpg"},
       "empty item"},
      {"recover with a bad type", {"recover", dir / "zero.img", "--to", dir / "out", "--types", "../x"},
       "neither a category"},
      {"files of a source never scanned", {"files", dir / "zero.img"}, "run 'scan' first"},
      {"image onto its own source", {"image", dir / "zero.img", dir / "zero.img"}, "onto the source"},
      {"image of a missing source", {"image", dir / "missing.img", dir / "out.img"}, "cannot open"},
      {"image into a folder", {"image", dir / "zero.img", dir.Path()}, "is a folder"},
  };
  for (const Case& c : cases) {
    test::CliResult r = test::RunCli(c.args);
    EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    // The no-argument case prints a multi-line usage text, so the one-line rule applies only when
    // arguments were given.
    if (c.args.size() > 0) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    }
    EXPECT_TRUE(r.out.empty()) << c.name;
  }
  // Three recover cases name dir/out as their destination, and all of them must be refused before
  // that folder is made.
  EXPECT_FALSE(std::filesystem::exists(dir / "out")) << "a refused recovery made its folder";
  // The source is never changed by a refused image copy.
  EXPECT_EQ(test::ReadFileBytes(dir / "zero.img"), std::vector<uint8_t>(65536, 0));
}

TEST(CliInputTest, HelpAndVersion) {
  test::CliResult help = test::RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  // The help text must name each of the five commands.
  for (const char* command : {"disks", "scan", "files", "recover", "image"})
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  EXPECT_EQ(test::RunCli({"--version"}).status, 0);
}

}  // namespace
}  // namespace tallow
