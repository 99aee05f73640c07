#include "http/date.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

namespace http {
namespace {

using namespace std::chrono;

Seconds at(std::int64_t unixSeconds) { return Seconds{seconds(unixSeconds)}; }

TEST(HttpDate, FormatsEveryYearFromSeconds) {
  struct Case {
    std::int64_t unixSeconds;
    std::string_view want;
  };
  const Case cases[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      // Past the ends of a nanosecond clock, where a file time once
      // wrapped round to the other end.
      {9223372037, "Fri, 11 Apr 2262 23:47:17 GMT"},
      {10413792000, "Mon, 01 Jan 2300 00:00:00 GMT"},
      {10428085230, "Fri, 15 Jun 2300 10:20:30 GMT"},
      {-9223372037, "Tue, 21 Sep 1677 00:12:43 GMT"},
      {-11670955200, "Tue, 29 Feb 1600 12:00:00 GMT"},
      {-62135596800, "Mon, 01 Jan 0001 00:00:00 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      // Four year digits end there: the nearest time they can say.
      {253402300800, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {std::numeric_limits<std::int64_t>::max(),
       "Fri, 31 Dec 9999 23:59:59 GMT"},
      {-62167219200, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {-62167219201, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {std::numeric_limits<std::int64_t>::min(),
       "Sat, 01 Jan 0000 00:00:00 GMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unixSeconds);
    EXPECT_EQ(formatHttpDate(at(c.unixSeconds)), c.want);
  }
}

// Every year's first and last second is written with its own year and read
// back to the same second; the day names follow the calendar (a year moves
// the weekday on by one, a leap year by two).
TEST(HttpDate, RoundTripsEveryYear) {
  constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                        "Thu", "Fri", "Sat"};
  int weekday = 6;  // 1 January of year 0 was a Saturday
  for (int y = 0; y <= 9999; ++y) {
    const Seconds first{sys_days(year(y) / January / 1)};
    const Seconds last{sys_days(year(y) / December / 31) + hours(23) +
                       minutes(59) + seconds(59)};
    char want[40];
    std::snprintf(want, sizeof want, "%s, 01 Jan %04d 00:00:00 GMT",
                  kDays[weekday].data(), y);
    const std::string text = formatHttpDate(first);
    ASSERT_EQ(text, want) << y;
    ASSERT_EQ(parseHttpDate(text), first) << text;
    const std::string lastText = formatHttpDate(last);
    std::snprintf(want, sizeof want, "31 Dec %04d 23:59:59 GMT", y);
    ASSERT_EQ(lastText.substr(5), want) << y;
    ASSERT_EQ(parseHttpDate(lastText), last) << lastText;
    ASSERT_EQ(parseCookieDate(lastText), last) << lastText;
    const bool leap = year(y).is_leap();
    weekday = (weekday + (leap ? 2 : 1)) % 7;
  }
}

// Where the cookie grammar differs from the header grammar, and where it
// does not.
TEST(HttpDate, CookieVariantDiffersOnlyWhereItSays) {
  const Seconds kTime = at(784111777);
  struct Case {
    std::string_view text;
    std::optional<Seconds> header;
    std::optional<Seconds> cookie;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kTime, kTime},
      {"sun, 06 NOV 1994 08:49:37 gmt", std::nullopt, kTime},
      {"Sun, 06-Nov-1994 08:49:37 GMT", std::nullopt, kTime},
      {"Sun, 06 Nov 1994 08:49:37 PST", std::nullopt, kTime},  // read as GMT
      {"Mon, 06 Nov 1994 08:49:37 GMT", kTime, kTime},  // day name unchecked
      {"Sunday, 06-Nov-94 08:49:37 GMT", kTime, std::nullopt},
      {"Sun Nov  6 08:49:37 1994", kTime, std::nullopt},
      {"Sun, 06 Nov-1994 08:49:37 GMT", std::nullopt, std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GM", std::nullopt, std::nullopt},
      {"Sun, 29 Feb 1994 08:49:37 GMT", std::nullopt, std::nullopt},
      {"Sun, 06 Nov 1994 08:60:37 GMT", std::nullopt, std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT1", std::nullopt, std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt, std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseHttpDate(c.text), c.header);
    EXPECT_EQ(parseCookieDate(c.text), c.cookie);
  }
}

}  // namespace
}  // namespace http
