#include "relay/cookies.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <limits>

#include "server/http/message.h"

namespace relay {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                   "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isCookieSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isCookieSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isCookieSpace(text.back())) text.remove_suffix(1);
  return text;
}

// RFC 9110 tchar.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

bool isValueByte(char c) {
  return c >= 0x20 && c <= 0x7E && c != '"' && c != ';' && c != '\\';
}

bool isValidValue(std::string_view text) {
  for (const char c : text) {
    if (!isValueByte(c)) return false;
  }
  return true;
}

struct CookieValue {
  std::string_view text;
  bool quoted = false;
};

// A cookie's value: one pair of enclosing double quotes is allowed and
// remembered, and every other byte must be a cookie value byte.
std::optional<CookieValue> parseValue(std::string_view raw) {
  CookieValue out{raw, false};
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    out.text = raw.substr(1, raw.size() - 2);
    out.quoted = true;
  }
  if (!isValidValue(out.text)) return std::nullopt;
  return out;
}

// Quotes where a cookie parser on the other side would otherwise split the
// value (a comma once separated cookies) or trim it (a space).
void appendValue(std::string& out, std::string_view value, bool quoted) {
  const bool quote = quoted || value.find_first_of(" ,") != std::string::npos;
  if (quote) out += '"';
  out += value;
  if (quote) out += '"';
}

std::pair<std::string_view, std::string_view> splitAtEquals(
    std::string_view part) {
  const std::size_t eq = part.find('=');
  if (eq == std::string_view::npos) return {part, {}};
  return {part.substr(0, eq), part.substr(eq + 1)};
}

// Calls fn for each piece of `text` between ";" separators.
template <typename Fn>
void forEachPart(std::string_view text, Fn fn) {
  for (;;) {
    const std::size_t semi = text.find(';');
    fn(text.substr(0, semi));
    if (semi == std::string_view::npos) return;
    text.remove_prefix(semi + 1);
  }
}

// A decimal integer with an optional sign, as "Max-Age" takes it. nullopt
// when the text is not one, or when a non-zero number has a leading zero
// (RFC 6265 grammar has none, and "010" could as well mean octal 8).
// Numbers past the range of 64 bits count as unreadable too.
std::optional<std::int64_t> parseMaxAge(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  if (value != 0 && text.front() == '0') return std::nullopt;
  return negative ? -value : value;
}

// Reads a date field by field.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : text_(text) {}

  bool literal(char c) {
    if (text_.empty() || text_.front() != c) return false;
    text_.remove_prefix(1);
    return true;
  }

  // Exactly `width` digits.
  bool digits(int width, int& value) {
    if (text_.size() < static_cast<std::size_t>(width)) return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
      const char c = text_[static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(static_cast<std::size_t>(width));
    return true;
  }

  // One of the three-letter names, in any letter case.
  template <std::size_t N>
  bool name(const std::array<std::string_view, N>& names, int& index) {
    if (text_.size() < 3) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (http::equalFold(text_.substr(0, 3), names[i])) {
        index = static_cast<int>(i);
        text_.remove_prefix(3);
        return true;
      }
    }
    return false;
  }

  // A zone abbreviation: three or more letters.
  bool zone() {
    std::size_t n = 0;
    while (n < text_.size() && ((text_[n] >= 'A' && text_[n] <= 'Z') ||
                                (text_[n] >= 'a' && text_[n] <= 'z'))) {
      ++n;
    }
    if (n < 3) return false;
    text_.remove_prefix(n);
    return true;
  }

  bool done() const { return text_.empty(); }

 private:
  std::string_view text_;
};

// Browsers refuse a cookie date before 1601 (RFC 6265, section 5.1.1);
// writing one would only make the line unreadable.
bool isWritableDate(http::Seconds time) {
  const std::chrono::year_month_day date{
      std::chrono::floor<std::chrono::days>(time)};
  return date.year() >= std::chrono::year(1601);
}

}  // namespace

std::optional<std::string> playerCookieHeader(
    const std::vector<std::string_view>& cookieLines) {
  for (const std::string_view line : cookieLines) {
    std::optional<std::string> found;
    forEachPart(trim(line), [&](std::string_view part) {
      if (found) return;
      part = trim(part);
      if (part.empty()) return;
      auto [rawName, rawValue] = splitAtEquals(part);
      // The player cookie's name is a token, so this also passes only
      // names made of token characters.
      if (trim(rawName) != playerCookie) return;
      std::optional<CookieValue> value = parseValue(rawValue);
      if (!value) return;
      std::string header(playerCookie);
      header += '=';
      appendValue(header, value->text, value->quoted);
      found = std::move(header);
    });
    if (found) return found;
  }
  return std::nullopt;
}

std::optional<SetCookie> parseSetCookie(std::string_view line) {
  line = trim(line);
  const std::size_t firstSemi = line.find(';');
  const std::string_view first = trim(line.substr(0, firstSemi));
  const std::size_t eq = first.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = trim(first.substr(0, eq));
  if (!isToken(name)) return std::nullopt;
  std::optional<CookieValue> value = parseValue(first.substr(eq + 1));
  if (!value) return std::nullopt;

  SetCookie cookie;
  cookie.name = std::string(name);
  cookie.value = std::string(value->text);
  cookie.quoted = value->quoted;
  if (firstSemi == std::string_view::npos) return cookie;

  forEachPart(line.substr(firstSemi + 1), [&](std::string_view part) {
    part = trim(part);
    if (part.empty()) return;
    const auto [attribute, attributeValue] = splitAtEquals(part);
    if (!isValidValue(attributeValue)) return;
    // equalFold folds ASCII letters only, so a name with a non-ASCII byte
    // matches no attribute: no Unicode folding turns "\u017Fecure" into
    // "secure" here.
    if (http::equalFold(attribute, "path")) {
      cookie.path = std::string(attributeValue);
    } else if (http::equalFold(attribute, "domain")) {
      cookie.domain = std::string(attributeValue);
    } else if (http::equalFold(attribute, "secure")) {
      cookie.secure = true;
    } else if (http::equalFold(attribute, "httponly")) {
      cookie.httpOnly = true;
    } else if (http::equalFold(attribute, "expires")) {
      // An unreadable date undoes an earlier one rather than leaving a
      // stale expiry the service no longer means.
      cookie.expires = parseCookieDate(attributeValue);
    } else if (http::equalFold(attribute, "max-age")) {
      if (std::optional<std::int64_t> age = parseMaxAge(attributeValue)) {
        cookie.maxAge = *age > 0 ? *age : 0;
      }
    } else if (http::equalFold(attribute, "samesite")) {
      if (http::equalFold(attributeValue, "lax")) {
        cookie.sameSite = SameSite::kLax;
      } else if (http::equalFold(attributeValue, "strict")) {
        cookie.sameSite = SameSite::kStrict;
      } else if (http::equalFold(attributeValue, "none")) {
        cookie.sameSite = SameSite::kNone;
      } else {
        cookie.sameSite = SameSite::kUnset;
      }
    } else if (http::equalFold(attribute, "partitioned")) {
      cookie.partitioned = true;
    }
  });
  return cookie;
}

bool passesPlayerCookieFilter(const SetCookie& cookie) {
  return cookie.name == playerCookie && cookie.secure && cookie.httpOnly &&
         cookie.path == "/" && cookie.domain.empty();
}

std::string formatSetCookie(const SetCookie& cookie) {
  std::string out = cookie.name;
  out += '=';
  appendValue(out, cookie.value, cookie.quoted);
  out += "; Path=";
  out += cookie.path;
  if (cookie.expires && isWritableDate(*cookie.expires)) {
    out += "; Expires=";
    out += formatCookieDate(*cookie.expires);
  }
  if (cookie.maxAge) {
    out += "; Max-Age=";
    out += std::to_string(*cookie.maxAge);
  }
  out += "; HttpOnly";
  out += "; Secure";
  switch (cookie.sameSite) {
    case SameSite::kLax:
      out += "; SameSite=Lax";
      break;
    case SameSite::kStrict:
      out += "; SameSite=Strict";
      break;
    case SameSite::kNone:
      out += "; SameSite=None";
      break;
    case SameSite::kUnset:
      break;
  }
  if (cookie.partitioned) out += "; Partitioned";
  return out;
}

std::vector<std::string> renewedPlayerCookies(
    const std::vector<std::pair<std::string, std::string>>& replyHeaders) {
  std::vector<std::string> out;
  for (const auto& [name, value] : replyHeaders) {
    if (!http::equalFold(name, "Set-Cookie")) continue;
    std::optional<SetCookie> cookie = parseSetCookie(value);
    if (cookie && passesPlayerCookieFilter(*cookie)) {
      out.push_back(formatSetCookie(*cookie));
    }
  }
  return out;
}

std::optional<http::Seconds> parseCookieDate(std::string_view text) {
  DateReader r(text);
  int weekday, day, month, year, h, m, s;
  if (!r.name(kDays, weekday) || !r.literal(',') || !r.literal(' ') ||
      !r.digits(2, day)) {
    return std::nullopt;
  }
  // Either separator, but the same one on both sides of the month.
  const char separator = r.literal(' ') ? ' ' : r.literal('-') ? '-' : '\0';
  if (separator == '\0' || !r.name(kMonths, month) || !r.literal(separator) ||
      !r.digits(4, year) || !r.literal(' ') || !r.digits(2, h) ||
      !r.literal(':') || !r.digits(2, m) || !r.literal(':') ||
      !r.digits(2, s) || !r.literal(' ') || !r.zone() || !r.done()) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{
      std::chrono::year(year),
      std::chrono::month(static_cast<unsigned>(month + 1)),
      std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
  // The day name is not checked against the date, and every zone reads as
  // GMT: cookie dates are GMT by convention, and browsers read them so
  // (RFC 6265, section 5.1.1).
  return sys_days(date) + hours(h) + minutes(m) + seconds(s);
}

std::string formatCookieDate(http::Seconds time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  const weekday wd{day};
  char out[40];
  std::snprintf(
      out, sizeof out, "%s, %02u %s %04d %02d:%02d:%02d GMT",
      kDays[wd.c_encoding()].data(), static_cast<unsigned>(date.day()),
      kMonths[static_cast<unsigned>(date.month()) - 1].data(),
      static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
      static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()));
  return out;
}

}  // namespace relay
