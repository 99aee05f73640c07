// The player cookie's way through the relay: the browser's copy going up
// to the scores service, and a renewed copy coming back. Pure functions of
// header text; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/date.h"
#include "http/headers.h"

namespace relay {

// The one cookie the relay carries, the scores service's own. The "__Host-"
// prefix makes browsers insist that it is Secure, host-only and for "/".
inline constexpr std::string_view playerCookie = "__Host-mf_player";

enum class SameSite { kUnset, kLax, kStrict, kNone };

// One "Set-Cookie" line, parsed.
struct SetCookie {
  std::string name;
  std::string value;    // without the enclosing double quotes
  bool quoted = false;  // the value came in double quotes
  std::string path;
  std::string domain;
  std::optional<http::Seconds> expires;
  // Absent when not given; 0 to expire at once (given as zero or less);
  // otherwise the seconds the cookie lives.
  std::optional<std::int64_t> maxAge;
  bool secure = false;
  bool httpOnly = false;
  SameSite sameSite = SameSite::kUnset;
  bool partitioned = false;
};

// The "Cookie" header value for the upstream call, from every "Cookie"
// line the browser sent, in order: the first well-formed player cookie
// alone, "__Host-mf_player=" and its value. nullopt when there is none, and
// then no "Cookie" header goes upstream. No other cookie of the browser's
// ever leaves the machine.
std::optional<std::string> playerCookieHeader(
    const std::vector<std::string_view>& cookieLines);

// Parses one "Set-Cookie" line; nullopt when it is malformed. Attributes
// it does not know, or whose value holds a byte no cookie value may hold,
// are ignored; a later attribute of a name replaces an earlier one.
std::optional<SetCookie> parseSetCookie(std::string_view line);

// Whether the cookie is the player cookie with the attributes of a
// host-only, secure, script-invisible cookie for the whole origin: the only
// kind that may reach the browser.
bool passesPlayerCookieFilter(const SetCookie& cookie);

// The cookie written anew as a "Set-Cookie" value: name and value, Path,
// Expires (for years from 1601 on), Max-Age, HttpOnly, Secure, SameSite and
// Partitioned, each where given, in that order. Never a Domain.
std::string formatSetCookie(const SetCookie& cookie);

// The "Set-Cookie" values to pass to the browser from a service reply's
// header lines: each "Set-Cookie" line that parses and passes the filter,
// written anew, in order. Every other line is dropped without a trace.
std::vector<std::string> renewedPlayerCookies(
    const http::Headers& replyHeaders);

// Reads an "Expires" date (see http/date.h).
using http::parseCookieDate;

// IMF-fixdate in GMT ("Sun, 06 Nov 1994 08:49:37 GMT"), as a header date is
// written: the real date for any year from 0 to 9999.
std::string formatCookieDate(http::Seconds time);

}  // namespace relay
