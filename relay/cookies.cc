#include "relay/cookies.h"

#include <chrono>

#include "http/text.h"

namespace relay {
namespace {

// Wider than the OWS around a header value: a line end at either end of a
// piece goes too.
bool isCookieSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isCookieSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isCookieSpace(text.back())) text.remove_suffix(1);
  return text;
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
  const std::optional<std::int64_t> value = http::parseSignedDigits(text);
  if (!value) return std::nullopt;
  const std::string_view digits =
      text.front() == '+' || text.front() == '-' ? text.substr(1) : text;
  if (*value != 0 && digits.front() == '0') return std::nullopt;
  return value;
}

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
  if (!http::isToken(name)) return std::nullopt;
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
    // The comparison folds ASCII letters only, so a name with a non-ASCII byte
    // matches no attribute: no Unicode folding turns "\u017Fecure" into
    // "secure" here.
    if (http::equalsIgnoringCase(attribute, "path")) {
      cookie.path = std::string(attributeValue);
    } else if (http::equalsIgnoringCase(attribute, "domain")) {
      cookie.domain = std::string(attributeValue);
    } else if (http::equalsIgnoringCase(attribute, "secure")) {
      cookie.secure = true;
    } else if (http::equalsIgnoringCase(attribute, "httponly")) {
      cookie.httpOnly = true;
    } else if (http::equalsIgnoringCase(attribute, "expires")) {
      // An unreadable date undoes an earlier one rather than leaving a
      // stale expiry the service no longer means.
      cookie.expires = parseCookieDate(attributeValue);
    } else if (http::equalsIgnoringCase(attribute, "max-age")) {
      if (std::optional<std::int64_t> age = parseMaxAge(attributeValue)) {
        cookie.maxAge = *age > 0 ? *age : 0;
      }
    } else if (http::equalsIgnoringCase(attribute, "samesite")) {
      if (http::equalsIgnoringCase(attributeValue, "lax")) {
        cookie.sameSite = SameSite::kLax;
      } else if (http::equalsIgnoringCase(attributeValue, "strict")) {
        cookie.sameSite = SameSite::kStrict;
      } else if (http::equalsIgnoringCase(attributeValue, "none")) {
        cookie.sameSite = SameSite::kNone;
      } else {
        cookie.sameSite = SameSite::kUnset;
      }
    } else if (http::equalsIgnoringCase(attribute, "partitioned")) {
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
    const http::Headers& replyHeaders) {
  std::vector<std::string> out;
  for (const auto& [name, value] : replyHeaders.lines()) {
    if (!http::equalsIgnoringCase(name, "Set-Cookie")) continue;
    std::optional<SetCookie> cookie = parseSetCookie(value);
    if (cookie && passesPlayerCookieFilter(*cookie)) {
      out.push_back(formatSetCookie(*cookie));
    }
  }
  return out;
}

std::string formatCookieDate(http::Seconds time) {
  return http::formatHttpDate(time);
}

}  // namespace relay
