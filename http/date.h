// HTTP dates: the reader and writer of header dates, and the cookie
// "Expires" variant of the reader. Pure; safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// Whole seconds since 1970 in UTC. 64 bits of seconds reach far past any
// file time a system records, where a nanosecond clock ends in 1677 and
// 2262.
using Seconds = std::chrono::sys_seconds;

// IMF-fixdate in GMT ("Sun, 06 Nov 1994 08:49:37 GMT"), the real date for
// every year from 0 to 9999. The format has four year digits, so a time
// before year 0 is written as its first second and one after 9999 as its
// last: "Sat, 01 Jan 0000 00:00:00 GMT", "Fri, 31 Dec 9999 23:59:59 GMT".
std::string formatHttpDate(Seconds time);

// Reads the three HTTP date formats, names in their exact letter case:
// IMF-fixdate, the obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT",
// 69 to 99 read as the 1900s, other two-digit years as the 2000s) and the
// asctime form ("Sun Nov  6 08:49:37 1994"). nullopt for anything else,
// an impossible date or time included.
std::optional<Seconds> parseHttpDate(std::string_view text);

// A cookie "Expires" date: "Wdy, DD Mon YYYY HH:MM:SS ZONE", or the same
// with "-" on both sides of the month. Unlike a header date, day and month
// names may come in any letter case and the zone is any run of three or
// more letters, read as GMT (RFC 6265 section 5.1.1: the zone is ignored);
// the day name is not checked against the date. nullopt for anything
// else.
std::optional<Seconds> parseCookieDate(std::string_view text);

}  // namespace http
