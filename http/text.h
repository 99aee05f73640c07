// The text rules of HTTP that every layer shares: token characters, the
// optional white space around field values, ASCII letter case, percent
// escapes, decimal numbers and UTF-8. Pure functions of their arguments; safe
// from any thread. Game-agnostic, and nothing here asks the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// RFC 9110 tchar: the bytes a field name, a method or a cookie name is made
// of.
bool isTokenChar(char c);

// A non-empty run of token characters.
bool isToken(std::string_view text);

// Removes spaces and tabs at both ends (RFC 9110 OWS). Line ends and other
// control bytes stay: a value holding them is the caller's to refuse.
std::string_view trimOws(std::string_view text);

// Folds ASCII letters only. No locale is asked and no Unicode folding
// happens, so "\u017F" (long s) never turns into "s".
// Inline, as the ones below: every header lookup compares names with them.
inline char toLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);

// Equal up to ASCII letter case, as header names, tokens and attribute
// names compare.
inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
  }
  return true;
}

// The value of a hex digit of either case; -1 for any other byte.
int hexDigitValue(char c);

// Appends "%XX" for the byte, with upper-case hex digits (RFC 3986 2.1
// prefers them).
void appendPercentByte(std::string& out, unsigned char byte);

enum class PlusSign { kAsIs, kIsSpace };

// Replaces each "%XX" by its byte; with PlusSign::kIsSpace also "+" by a
// space (form encoding). nullopt when a "%" is not followed by two hex
// digits. The result may hold any byte, NUL included.
std::optional<std::string> percentDecode(std::string_view text,
                                         PlusSign plus = PlusSign::kAsIs);

// ASCII digits only: no sign, no space, not empty; any number of leading
// zeros. nullopt when the value does not fit in 64 bits.
std::optional<std::uint64_t> parseDigits(std::string_view text);

// The form lengths and byte positions take in the server: ASCII digits
// only, at most 19 of them.
std::optional<std::uint64_t> parseLength(std::string_view text);

// An optional "+" or "-", then ASCII digits as parseDigits reads them.
// nullopt when the magnitude passes 2^63 - 1 (so the result negates
// safely).
std::optional<std::int64_t> parseSignedDigits(std::string_view text);

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing past
// U+10FFFF.
bool validUtf8(std::string_view text);

}  // namespace http
