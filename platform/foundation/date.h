// Wall-clock time, system uptime and date formatting with the platform's patterns. Both clocks can be
// pinned or moved by tests. Formatting uses the local time zone (or a test override) and the POSIX
// locale, so digits and names never depend on the machine's language. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::date {

// Seconds since 1970 (with fractions), as the platform's "time interval since 1970".
double now();
// Whole milliseconds since 1970.
std::int64_t nowMilliseconds();
// Seconds since boot on a monotonic clock (the process info's system uptime).
double systemUptime();

// Formats `secondsSince1970` in local time. Pattern letters (runs of the same letter):
//   y / yyyy  calendar year (yy: two digits)    Y / YYYY  ISO week-based year (YY: two digits)
//   M / MM    month                             d / dd    day of month
//   H / HH    hour 0-23                         h / hh    hour 1-12        a  "AM"/"PM"
//   m / mm    minute                            s / ss    second
//   S..S      fraction of a second, one digit per letter (truncated)
//   Z         offset "+0800"                    'text'    literal ('' is a quote)
// Any other character stands as it is.
std::string format(double secondsSince1970, std::string_view pattern);
std::string formatNow(std::string_view pattern);

// Common patterns.
inline constexpr const char* kCompactMillis = "yyyyMMddHHmmssSSS";
inline constexpr const char* kDateTime = "yyyy-MM-dd HH:mm:ss";
inline constexpr const char* kDateTimeMillis = "yyyy-MM-dd HH:mm:ss.SSS";

// --- tests ----------------------------------------------------------------------------------------
// Pins the wall clock at `secondsSince1970` (nothing: the real clock again).
void setNow(std::optional<double> secondsSince1970);
// Pins system uptime (nothing: the real monotonic clock again).
void setUptime(std::optional<double> seconds);
// Moves whichever clocks are pinned forward by `seconds`.
void advance(double seconds);
// Formats as if the local zone were UTC + `secondsEast` (nothing: the process's local zone).
void setTimeZoneOffset(std::optional<int> secondsEast);

}  // namespace platform::date
