/*
 * Checks date formatting by pattern, including the week-based year, and the clocks that can be
 * pinned for a test. The formatting tests turn calendar fields into seconds since 1970, pin a zone
 * offset and compare the text, so the machine's own zone has no effect. The pins outlive a test
 * body, so the fixture lifts them afterwards, and a test that formats sets its offset first.
 */
#include <gtest/gtest.h>

#include "platform/foundation/date.h"

namespace platform::date {
namespace {

class DateTest : public ::testing::Test {
 protected:
  void TearDown() override {
    setNow(std::nullopt);
    setUptime(std::nullopt);
    setTimeZoneOffset(std::nullopt);
  }
};

// Seconds since 1970 of a UTC date.
double utc(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  struct tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so March 2024 is stored as 124 and 2. timegm()
  // reads the fields as UTC, where mktime() would apply the machine's zone.
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = hh;
  t.tm_min = mm;
  t.tm_sec = ss;
  return static_cast<double>(timegm(&t));
}

TEST_F(DateTest, PatternsInTheLocalZone) {
  setTimeZoneOffset(8 * 3600);
  double t = utc(2024, 3, 5, 1, 2, 3) + 0.045;  // 09:02:03.045 at UTC+8
  struct Case {
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {kCompactMillis, "20240305090203045"},
      {kDateTime, "2024-03-05 09:02:03"},
      {kDateTimeMillis, "2024-03-05 09:02:03.045"},
      {"YYYY-MM-dd HH:mm:ss", "2024-03-05 09:02:03"},
      {"yy/M/d h:mm a Z", "24/3/5 9:02 AM +0800"},
      {"'at' HH 'o''clock' ''", "at 09 o'clock '"},
      {"S SS SSSS", "0 04 0450"},
  };
  // The last row shows that fraction digits are cut, not rounded, and padded with zeros on the
  // right: 0.045 gives 0, 04 and 0450.
  for (const auto& c : cases) EXPECT_EQ(format(t, c.pattern), c.expected) << c.pattern;
}

TEST_F(DateTest, WeekBasedYearAtTheTurnOfTheYear) {
  setTimeZoneOffset(0);
  struct Case {
    int y, m, d;
    const char* yyyy;
    const char* YYYY;
  };
  const Case cases[] = {
      {2024, 12, 29, "2024", "2024"},  // Sunday of ISO week 52
      {2024, 12, 30, "2024", "2025"},  // Monday of ISO week 1 of 2025
      {2024, 12, 31, "2024", "2025"},
      {2021, 1, 1, "2021", "2020"},    // Friday of ISO week 53 of 2020
      {2021, 1, 3, "2021", "2020"},
      {2021, 1, 4, "2021", "2021"},
      {2020, 12, 31, "2020", "2020"},  // leap year, week 53
      {2026, 1, 1, "2026", "2026"},    // Thursday
  };
  for (const auto& c : cases) {
    double t = utc(c.y, c.m, c.d, 12);
    EXPECT_EQ(format(t, "yyyy"), c.yyyy) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(format(t, "YYYY"), c.YYYY) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST_F(DateTest, PinnedClocksMoveTogether) {
  setNow(1700000000.25);
  setUptime(100.0);
  // 0.25 is exact in binary, so the product with 1000 can be compared as an integer.
  EXPECT_EQ(nowMilliseconds(), 1700000000250);
  advance(1.5);
  EXPECT_DOUBLE_EQ(now(), 1700000001.75);
  EXPECT_DOUBLE_EQ(systemUptime(), 101.5);
  setTimeZoneOffset(0);
  EXPECT_EQ(formatNow(kDateTimeMillis), "2023-11-14 22:13:21.750");

  setNow(std::nullopt);
  setUptime(std::nullopt);
  // With the pins gone the real uptime is read. Two readings may be equal but must not go
  // backwards, hence the comparison with LE.
  double a = systemUptime(), b = systemUptime();
  EXPECT_LE(a, b);
  EXPECT_GT(nowMilliseconds(), 1700000000000);
}

}  // namespace
}  // namespace platform::date
