/*
 * Reads the wall clock and the uptime clock and renders times through letter patterns. Pinned
 * values and the zone override sit in one shared record behind a mutex; readers take the override
 * if there is one and otherwise ask the system. format() splits the time into whole seconds and a
 * fraction, breaks the seconds down in the chosen zone, then walks the pattern one run of equal
 * characters at a time. The mutex is not recursive, so no function here calls another while
 * holding it.
 */
#include "platform/foundation/date.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace platform::date {
namespace {

struct Clocks {
  std::mutex mutex;
  std::optional<double> now;
  std::optional<double> uptime;
  std::optional<int> zoneOffset;
};

Clocks& clocks() {
  // Allocated and not freed, so the record can still be used while other static objects are
  // destroyed at exit.
  static Clocks& c = *new Clocks;
  return c;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The ISO 8601 week-based year of a broken-down date: the year of the Thursday of its Monday-based week.
int weekBasedYear(const struct tm& t) {
  int year = t.tm_year + 1900;
  int isoWeekday = t.tm_wday == 0 ? 7 : t.tm_wday;  // Monday 1 .. Sunday 7
  // Friday 1 January 2021 gives 0 - 5 + 4 = -1, so its week belongs to 2020. Monday 30 December
  // 2024 gives 364 - 1 + 4 = 367, past the 366 days of that year, so 2025.
  int thursday = t.tm_yday - isoWeekday + 4;         // day of the year of that week's Thursday
  if (thursday < 0) return year - 1;
  if (thursday >= (isLeap(year) ? 366 : 365)) return year + 1;
  return year;
}

void appendNumber(std::string& out, long long value, std::size_t width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", static_cast<int>(width), value);
  out += buf;
}

}  // namespace

double now() {
  {
    Clocks& c = clocks();
    std::lock_guard lock(c.mutex);
    if (c.now) return *c.now;
  }
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// floor() rounds down before 1970 too, where a plain cast would round towards zero.
std::int64_t nowMilliseconds() { return static_cast<std::int64_t>(std::floor(now() * 1000.0)); }

double systemUptime() {
  {
    Clocks& c = clocks();
    std::lock_guard lock(c.mutex);
    if (c.uptime) return *c.uptime;
  }
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string format(double secondsSince1970, std::string_view pattern) {
  // NaN and infinities are shown as 1970, since converting them to time_t is undefined.
  if (!std::isfinite(secondsSince1970)) secondsSince1970 = 0;
  // floor() keeps the fraction from 0 up to 1 for negative times: -0.25 becomes second -1 and
  // fraction 0.75.
  double whole = std::floor(secondsSince1970);
  double fraction = secondsSince1970 - whole;
  time_t t = static_cast<time_t>(whole);
  struct tm tm{};
  long offset;
  std::optional<int> zone;
  {
    Clocks& c = clocks();
    std::lock_guard lock(c.mutex);
    zone = c.zoneOffset;
  }
  if (zone) {
    // Shifting the time and breaking it down as UTC yields the override's local fields: time 0
    // with 28800 shows 08:00.
    time_t shifted = t + *zone;
    gmtime_r(&shifted, &tm);
    offset = *zone;
  } else {
    localtime_r(&t, &tm);
    offset = tm.tm_gmtoff;
  }

  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    char c = pattern[i];
    if (c == '\'') {
      // Quoted literal; '' is a single quote.
      if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
        out += '\'';
        i += 2;
        continue;
      }
      std::size_t j = i + 1;
      while (j < pattern.size()) {
        if (pattern[j] == '\'') {
          if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
            out += '\'';
            j += 2;
            continue;
          }
          break;
        }
        out += pattern[j++];
      }
      // Steps past the closing quote. Without one, j is at the end of the pattern and the rest has
      // been taken as literal text.
      i = j + 1;
      continue;
    }
    std::size_t n = 1;
    while (i + n < pattern.size() && pattern[i + n] == c) ++n;
    switch (c) {
      case 'y':
      case 'Y': {
        int year = c == 'y' ? tm.tm_year + 1900 : weekBasedYear(tm);
        if (n == 2) appendNumber(out, year % 100, 2);
        else appendNumber(out, year, n);
        break;
      }
      case 'M': appendNumber(out, tm.tm_mon + 1, n); break;
      case 'd': appendNumber(out, tm.tm_mday, n); break;
      case 'H': appendNumber(out, tm.tm_hour, n); break;
      // Hours 0 and 12 both show as 12, and 13 as 1.
      case 'h': appendNumber(out, tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, n); break;
      case 'm': appendNumber(out, tm.tm_min, n); break;
      case 's': appendNumber(out, tm.tm_sec, n); break;
      // A run of any length gives the mark once.
      case 'a': out += tm.tm_hour < 12 ? "AM" : "PM"; break;
      case 'S': {
        // Truncated to n digits (capped at 9), as the platform shows fractions.
        std::size_t digits = n > 9 ? 9 : n;
        long long scale = 1;
        for (std::size_t k = 0; k < digits; ++k) scale *= 10;
        // The small addend offsets binary rounding: 0.29 * 100 comes out just under 29 and would
        // be cut to 28. It can also lift a value such as 0.9999999999 to the full scale, hence the
        // cap on the next line.
        long long value = static_cast<long long>(std::floor(fraction * static_cast<double>(scale) + 1e-6));
        if (value >= scale) value = scale - 1;
        appendNumber(out, value, digits);
        for (std::size_t k = digits; k < n; ++k) out += '0';
        break;
      }
      case 'Z': {
        // The sign is written separately, so hours and minutes come from the absolute value:
        // -12600 gives "-0330".
        long a = offset < 0 ? -offset : offset;
        out += offset < 0 ? '-' : '+';
        appendNumber(out, a / 3600, 2);
        appendNumber(out, (a % 3600) / 60, 2);
        break;
      }
      default: out.append(n, c); break;
    }
    i += n;
  }
  return out;
}

std::string formatNow(std::string_view pattern) { return format(now(), pattern); }

void setNow(std::optional<double> secondsSince1970) {
  Clocks& c = clocks();
  std::lock_guard lock(c.mutex);
  c.now = secondsSince1970;
}

void setUptime(std::optional<double> seconds) {
  Clocks& c = clocks();
  std::lock_guard lock(c.mutex);
  c.uptime = seconds;
}

void advance(double seconds) {
  Clocks& c = clocks();
  std::lock_guard lock(c.mutex);
  // One lock covers both additions, so a concurrent pin cannot land between them.
  if (c.now) *c.now += seconds;
  if (c.uptime) *c.uptime += seconds;
}

void setTimeZoneOffset(std::optional<int> secondsEast) {
  Clocks& c = clocks();
  std::lock_guard lock(c.mutex);
  c.zoneOffset = secondsEast;
}

}  // namespace platform::date
