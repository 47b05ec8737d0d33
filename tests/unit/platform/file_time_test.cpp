/*
 * Tests conversion between the broken-down SystemTime and a 64-bit FILETIME count in both
 * directions, conversion to and from Unix seconds, and that GetTickCount64 never goes backwards.
 */
#include "platform/file_time.h"

#include <gtest/gtest.h>

namespace tallow {
namespace {

struct TimeCase {
  const char* name;
  // Fields run year, month, day of week, day, hour, minute, second, milliseconds. The 1970-01-01
  // entry gives Thursday as 4.
  SystemTime st;
  uint64_t fileTime;
};

TEST(FileTimeTest, SystemTimeRoundTrips) {
  const TimeCase cases[] = {
      {"Epoch of FILETIME (1601-01-01)", {1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {"Unix epoch (1970-01-01)", {1970, 1, 4, 1, 0, 0, 0, 0}, kUnixEpochAsFileTime},
      {"Leap day 2000-02-29 12:34:56.789", {2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ULL},
      {"End of 2099", {2099, 12, 4, 31, 23, 59, 59, 0}, 157469183990000000ULL},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t ft = 0;
    ASSERT_TRUE(SystemTimeToFileTime(c.st, &ft));
    // A zero expectation skips the exact check, so the 1601 case only tests its round trip.
    if (c.fileTime != 0) {
      EXPECT_EQ(ft, c.fileTime);
    }
    SystemTime back;
    // Converting back must restore every field, the day of week included.
    ASSERT_TRUE(FileTimeToSystemTime(ft, &back));
    EXPECT_EQ(back.year, c.st.year);
    EXPECT_EQ(back.month, c.st.month);
    EXPECT_EQ(back.day, c.st.day);
    EXPECT_EQ(back.dayOfWeek, c.st.dayOfWeek);
    EXPECT_EQ(back.hour, c.st.hour);
    EXPECT_EQ(back.minute, c.st.minute);
    EXPECT_EQ(back.second, c.st.second);
    EXPECT_EQ(back.milliseconds, c.st.milliseconds);
  }
}

TEST(FileTimeTest, RefusesImpossibleDates) {
  uint64_t ft;
  // Each input breaks one rule: February 29 outside a leap year, a year before 1601, month 13,
  // hour 24.
  EXPECT_FALSE(SystemTimeToFileTime({2001, 2, 0, 29, 0, 0, 0, 0}, &ft));  // not a leap year
  EXPECT_FALSE(SystemTimeToFileTime({1600, 12, 0, 31, 0, 0, 0, 0}, &ft));
  EXPECT_FALSE(SystemTimeToFileTime({2020, 13, 0, 1, 0, 0, 0, 0}, &ft));
  EXPECT_FALSE(SystemTimeToFileTime({2020, 1, 0, 1, 24, 0, 0, 0}, &ft));
  SystemTime st;
  EXPECT_FALSE(FileTimeToSystemTime(0x8000000000000000ULL, &st));
}

TEST(FileTimeTest, UnixConversions) {
  EXPECT_EQ(UnixToFileTime(0), kUnixEpochAsFileTime);
  EXPECT_EQ(FileTimeToUnix(UnixToFileTime(1700000000, 999999999)), 1700000000);
  // One 100-ns tick before the Unix epoch gives -1, not 0, so the conversion rounds down rather
  // than toward zero.
  EXPECT_EQ(FileTimeToUnix(kUnixEpochAsFileTime - 1), -1);
}

TEST(FileTimeTest, TickCountIsSteady) {
  uint64_t a = GetTickCount64();
  uint64_t b = GetTickCount64();
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace tallow
