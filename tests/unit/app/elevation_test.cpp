/*
 * Tests startup-argument parsing and the pkexec restart: which --disk forms are accepted, that the
 * elevated command line names the executable and carries the disk choice through a round trip, and
 * that RunElevated passes the arguments to the program named by TALLOWMERE_PKEXEC and returns its
 * exit status.
 */
#include "app/elevation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "support/test_support.h"

namespace tallow {
namespace {

TEST(ElevationTest, StartupArgumentsCarryTheChosenDisk) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string disk;
  };
  // Each case lists the arguments after the program name; a missing value or a longer option
  // yields an empty disk.
  const Case cases[] = {
      {"none", {}, ""},
      {"separate value", {"--disk", "/dev/sdb"}, "/dev/sdb"},
      {"joined value", {"--disk=/dev/sdb1"}, "/dev/sdb1"},
      {"among Qt's words", {"-platform", "offscreen", "--disk", "/home/me/card 1.img"}, "/home/me/card 1.img"},
      {"no value", {"--disk"}, ""},
      {"a longer option is not ours", {"--disks=/dev/sdb"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseStartupArguments(c.args).disk, c.disk);
  }
}

TEST(ElevationTest, CommandLineRestartsTheRealExecutableWithTheChoices) {
  EXPECT_EQ(ElevatedCommandLine("/usr/lib/tallowmere/tallowmere", {"/dev/sdb"}),
            (std::vector<std::string>{"pkexec", "/usr/lib/tallowmere/tallowmere", "--disk", "/dev/sdb"}));
  EXPECT_EQ(ElevatedCommandLine("/opt/t/tallowmere", {}), (std::vector<std::string>{"pkexec", "/opt/t/tallowmere"}));
  // The choices survive a round trip, whatever the path holds.
  std::vector<std::string> command = ElevatedCommandLine("/x", {"-odd name --disk"});
  // Skips pkexec and the executable path and parses only the words added after them.
  EXPECT_EQ(ParseStartupArguments({command.begin() + 2, command.end()}).disk, "-odd name --disk");
  EXPECT_EQ(CurrentExecutable(), std::filesystem::canonical("/proc/self/exe").string());
}

// RunElevated with a stand-in for pkexec that records its arguments and answers as pkexec would.
TEST(ElevationTest, RunElevatedPassesTheChoicesAndReportsPkexecsAnswer) {
  test::TempDir dir;
  std::string fake = dir / "pkexec";
  for (int answer : {0, kElevationDismissed, kElevationNotAllowed}) {
    SCOPED_TRACE(answer);
    // The script writes each argument on its own line to args and exits with the given status, so
    // both the arguments and the returned code can be checked.
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + dir / "args" + "\nexit " +
                         std::to_string(answer) + "\n";
    test::WriteFileBytes(fake, std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_EQ(test::Run("chmod +x " + fake), 0);
    ASSERT_EQ(::setenv("TALLOWMERE_PKEXEC", fake.c_str(), 1), 0);
    int status = RunElevated({"/dev/sd b"});
    ::unsetenv("TALLOWMERE_PKEXEC");
    EXPECT_EQ(status, answer);
    auto bytes = test::ReadFileBytes(dir / "args");
    // The disk path with a space must arrive as a single argument.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), CurrentExecutable() + "\n--disk\n/dev/sd b\n");
  }
  ASSERT_EQ(::setenv("TALLOWMERE_PKEXEC", fake.c_str(), 1), 0);
  EXPECT_EQ(ElevationAvailable(), ::geteuid() != 0);  // root needs no restart
  ASSERT_EQ(::setenv("TALLOWMERE_PKEXEC", (dir / "missing").c_str(), 1), 0);
  // With a pkexec path that does not exist, elevation is unavailable and RunElevated returns
  // kElevationNotAllowed.
  EXPECT_FALSE(ElevationAvailable());
  EXPECT_EQ(RunElevated({}), kElevationNotAllowed);
  ::unsetenv("TALLOWMERE_PKEXEC");
}

}  // namespace
}  // namespace tallow
