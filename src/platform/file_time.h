// FILETIME (100 ns ticks since 1601-01-01 UTC) and SYSTEMTIME as pure functions, the steady
// millisecond tick clock and local time.
#pragma once

#include <cstdint>
#include <ctime>

namespace tallow {

struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;      // 1..12
  uint16_t dayOfWeek = 0;  // 0 = Sunday
  uint16_t day = 0;        // 1..31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// Ticks between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;
inline constexpr uint64_t kTicksPerSecond = 10000000ULL;

uint64_t UnixToFileTime(int64_t seconds, uint32_t nanoseconds = 0);
// Seconds since 1970 (negative before it); fractional part dropped toward minus infinity.
int64_t FileTimeToUnix(uint64_t fileTime);

// False, like SystemTimeToFileTime, when a field is out of range (years 1601..30827, real dates).
bool SystemTimeToFileTime(const SystemTime& st, uint64_t* fileTime);
// False when the value is beyond 0x7FFFFFFFFFFFFFFF, as FileTimeToSystemTime refuses it.
bool FileTimeToSystemTime(uint64_t fileTime, SystemTime* st);

// UTC <-> local wall-clock time through the time zone of the process (localtime_r).
uint64_t LocalFileTimeToFileTime(uint64_t localFileTime);
uint64_t FileTimeToLocalFileTime(uint64_t fileTime);

// The current local time.
SystemTime LocalNow();
// The current time as FILETIME.
uint64_t NowAsFileTime();

// A steady millisecond clock that wraps at 2^32 like GetTickCount.
uint32_t GetTickCount();
uint64_t GetTickCount64();

}  // namespace tallow
