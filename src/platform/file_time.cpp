/*
 * Converts between FILETIME ticks, Unix seconds and broken-down SystemTime values with integer
 * calendar arithmetic, so the FILETIME and SystemTime conversions do not depend on the C library's
 * range for time_t or struct tm. The civil-date helpers count days from 1970-01-01, and both
 * SystemTime conversions shift that count by the day number of 1601-01-01. The local-time
 * functions consult the process time zone through localtime_r, and the tick counters read the
 * steady clock, which does not jump when the wall clock is set.
 */
#include "platform/file_time.h"

#include <chrono>

namespace tallow {

namespace {

// 2000 is a leap year, 1900 is not.
bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12 or the table is indexed out of range; SystemTimeToFileTime checks the month
// before this call.
int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is treated as starting in March so that February, with its leap day, comes last;
  // January and February count toward the year before.
  y -= m <= 2;
  // Eras are 400-year blocks of 146097 days; subtracting 399 makes the division round down for
  // negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1: (153 * month index + 2) / 5 gives each month's first
  // day, so index 0 (March) gives 0 and index 1 (April) gives 155 / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves the origin from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: a day number counted from 1970-01-01 back to year, month and day.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

}  // namespace

// Negative seconds give a time before 1970, and nanoseconds below 100 are dropped: seconds 1 with
// nanoseconds 250 gives kUnixEpochAsFileTime + 10000002.
uint64_t UnixToFileTime(int64_t seconds, uint32_t nanoseconds) {
  return static_cast<uint64_t>(static_cast<int64_t>(kUnixEpochAsFileTime) + seconds * static_cast<int64_t>(kTicksPerSecond) +
                               nanoseconds / 100);
}

int64_t FileTimeToUnix(uint64_t fileTime) {
  // For times before 1970 the unsigned difference wraps, so that case is recomputed as a negative
  // count.
  int64_t ticks = static_cast<int64_t>(fileTime - kUnixEpochAsFileTime);
  if (fileTime < kUnixEpochAsFileTime) ticks = -static_cast<int64_t>(kUnixEpochAsFileTime - fileTime);
  int64_t secs = ticks / static_cast<int64_t>(kTicksPerSecond);
  // Division truncates toward zero, so a negative remainder takes one more second off: ticks -1
  // gives 0 from the division and then -1.
  if (ticks % static_cast<int64_t>(kTicksPerSecond) < 0) --secs;
  return secs;
}

bool SystemTimeToFileTime(const SystemTime& st, uint64_t* fileTime) {
  // The day is checked against the real length of its month, so 29 February 1900 is refused, and
  // all checks run before any arithmetic.
  if (st.year < 1601 || st.year > 30827 || st.month < 1 || st.month > 12 || st.day < 1 ||
      st.day > DaysInMonth(st.year, st.month) || st.hour > 23 || st.minute > 59 || st.second > 59 ||
      st.milliseconds > 999)
    return false;
  // Both day numbers count from 1970, so their difference counts from 1601-01-01 and cannot be
  // negative once the year check has passed.
  int64_t days = DaysFromCivil(st.year, st.month, st.day) - DaysFromCivil(1601, 1, 1);
  uint64_t secs = static_cast<uint64_t>(days) * 86400 + st.hour * 3600u + st.minute * 60u + st.second;
  *fileTime = secs * kTicksPerSecond + st.milliseconds * 10000ull;
  return true;
}

bool FileTimeToSystemTime(uint64_t fileTime, SystemTime* st) {
  // Values up to 2^63-1 fit the int64_t day arithmetic below.
  if (fileTime > 0x7FFFFFFFFFFFFFFFull) return false;
  uint64_t secs = fileTime / kTicksPerSecond;
  uint64_t days = secs / 86400;
  uint64_t rest = secs % 86400;
  int64_t y;
  unsigned m, d;
  // Adding the day number of 1601-01-01 turns the day count since 1601 into the count since 1970
  // that CivilFromDays expects.
  CivilFromDays(static_cast<int64_t>(days) + DaysFromCivil(1601, 1, 1), &y, &m, &d);
  st->year = static_cast<uint16_t>(y);
  st->month = static_cast<uint16_t>(m);
  st->day = static_cast<uint16_t>(d);
  st->dayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  st->hour = static_cast<uint16_t>(rest / 3600);
  st->minute = static_cast<uint16_t>(rest / 60 % 60);
  st->second = static_cast<uint16_t>(rest % 60);
  st->milliseconds = static_cast<uint16_t>(fileTime % kTicksPerSecond / 10000);
  return true;
}

uint64_t FileTimeToLocalFileTime(uint64_t fileTime) {
  time_t t = static_cast<time_t>(FileTimeToUnix(fileTime));
  struct tm local {};
  if (!localtime_r(&t, &local)) return fileTime;
  // tm_gmtoff is the zone's offset east of UTC in seconds at that moment, daylight saving
  // included: +3600 adds 36000000000 ticks. A result before 1601 is clamped to 0.
  int64_t shifted = static_cast<int64_t>(fileTime) + static_cast<int64_t>(local.tm_gmtoff) * static_cast<int64_t>(kTicksPerSecond);
  return shifted < 0 ? 0 : static_cast<uint64_t>(shifted);
}

uint64_t LocalFileTimeToFileTime(uint64_t localFileTime) {
  // The offset at the local time taken as UTC is right except within the hour of a change.
  time_t t = static_cast<time_t>(FileTimeToUnix(localFileTime));
  struct tm local {};
  if (!localtime_r(&t, &local)) return localFileTime;
  int64_t shifted = static_cast<int64_t>(localFileTime) - static_cast<int64_t>(local.tm_gmtoff) * static_cast<int64_t>(kTicksPerSecond);
  return shifted < 0 ? 0 : static_cast<uint64_t>(shifted);
}

SystemTime LocalNow() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // Seconds and milliseconds come from one reading of the clock, so the millisecond field belongs
  // to the second shown.
  time_t t = static_cast<time_t>(ms / 1000);
  struct tm local {};
  localtime_r(&t, &local);
  SystemTime st;
  st.year = static_cast<uint16_t>(local.tm_year + 1900);
  st.month = static_cast<uint16_t>(local.tm_mon + 1);
  st.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
  st.day = static_cast<uint16_t>(local.tm_mday);
  st.hour = static_cast<uint16_t>(local.tm_hour);
  st.minute = static_cast<uint16_t>(local.tm_min);
  st.second = static_cast<uint16_t>(local.tm_sec);
  st.milliseconds = static_cast<uint16_t>(ms % 1000);
  return st;
}

uint64_t NowAsFileTime() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return UnixToFileTime(ns / 1000000000, static_cast<uint32_t>(ns % 1000000000));
}

uint64_t GetTickCount64() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Truncating to 32 bits makes the value wrap after about 49.7 days; differences taken in uint32_t
// still come out right across one wrap.
uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

}  // namespace tallow
