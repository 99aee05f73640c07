/*
 * Checks the text rules with tables of inputs and wanted results, and with loops over all 256 byte
 * values where a rule is about single bytes. The tests share no state, so they can run alone and
 * in any order. The table loops set a SCOPED_TRACE, so a failed expectation names its row. Bytes
 * past ASCII are written as hex escapes, which keeps the rows independent of how the source is
 * encoded.
 */
#include "http/text.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

TEST(HttpText, TokenCharactersAreExactlyTchar) {
  const std::string_view tchar =
      "!#$%&'*+-.^_`|~0123456789"
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop. Where char is signed, the cast makes bytes from 128 up negative, so this also covers a
  // lookup that must not index with a negative value.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    SCOPED_TRACE(b);
    EXPECT_EQ(isTokenChar(c), tchar.find(c) != std::string_view::npos);
  }
  EXPECT_TRUE(isToken("Set-Cookie"));
  EXPECT_FALSE(isToken(""));
  EXPECT_FALSE(isToken("a b"));
  // The length of 3 keeps the NUL inside the view. Built from the literal alone, the view would
  // end after "a", which is a token.
  EXPECT_FALSE(isToken(std::string_view("a\0b", 3)));
  EXPECT_FALSE(isToken("na\xc3\xafve"));
}

TEST(HttpText, TrimsSpacesAndTabsOnly) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // The all-blank row is where the trims from both ends meet and nothing may remain; in "\t a b
  // \t" the inner space has to survive.
  const Case cases[] = {
      {"", ""},
      {" \t ", ""},
      {"\t a b \t", "a b"},
      {"\r\nvalue\r\n", "\r\nvalue\r\n"},  // line ends are not OWS
      {"\v\fx", "\v\fx"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // nor is a no-break space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trimOws(c.text), c.want);
  }
}

TEST(HttpText, FoldsAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool want;
  };
  // "@" is 0x40 and "`" is 0x60, so a fold that merely sets bit 0x20 would take them for equal.
  // One literal is split before "ecure" because a hex escape swallows every hex digit after it,
  // and "e" is one.
  const Case cases[] = {
      {"Content-Length", "content-LENGTH", true},
      {"", "", true},
      {"a", "ab", false},
      {"@", "`", false},                // one below 'A' and one below 'a'
      {"[", "{", false},                // one past 'Z' and one past 'z'
      {"\xc3\x84", "\xc3\xa4", false},  // no Unicode folding
      {"\xc5\xbf"
       "ecure",
       "secure", false},
      {"\xC0", "\xE0", false},  // nor Latin-1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
    EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.want);
  }
  EXPECT_EQ(toLowerAscii("No_Proxy.EXAMPLE\xc3\x84"),
            "no_proxy.example\xc3\x84");
  // Bytes past ASCII must come through untouched beside letters that change: "\xc3\xa4" stays and
  // does not become "\xc3\x84".
  EXPECT_EQ(toUpperAscii("com\xc2\xb9 lpt\xc3\xa4"), "COM\xc2\xb9 LPT\xc3\xa4");
}

TEST(HttpText, HexDigitsAndPercentEscapes) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::string_view lower = "0123456789abcdef";
    const std::string_view upper = "0123456789ABCDEF";
    int want = -1;
    // A decimal digit stands at the same index in both strings, so the second lookup repeats the
    // first. A letter is in one of them only: "b" gets 11 here, "B" gets 11 from the next line.
    if (lower.find(c) != std::string_view::npos) want = int(lower.find(c));
    if (upper.find(c) != std::string_view::npos) want = int(upper.find(c));
    SCOPED_TRACE(b);
    EXPECT_EQ(hexDigitValue(c), want);
  }

  struct Case {
    std::string_view text;
    PlusSign plus;
    std::optional<std::string> want;
  };
  using P = PlusSign;
  // The wanted NUL is built with a length, since the bare literal would make an empty string. In
  // "%+1" the plus stands where a hex digit must, so neither a sign nor the space rule may rescue
  // it.
  const Case cases[] = {
      {"a%2Fb%2fc", P::kAsIs, "a/b/c"},
      {"%00", P::kAsIs, std::string("\0", 1)},
      {"%ff%FF", P::kAsIs, "\xff\xff"},
      {"a+b%2B", P::kAsIs, "a+b+"},
      {"a+b%2B", P::kIsSpace, "a b+"},
      {"%252F", P::kAsIs, "%2F"},  // one pass only
      {"%", P::kAsIs, std::nullopt},
      {"%2", P::kAsIs, std::nullopt},
      {"ab%2", P::kAsIs, std::nullopt},  // short by one at the very end
      {"%g0", P::kAsIs, std::nullopt},
      {"%0g", P::kIsSpace, std::nullopt},
      {"%+1", P::kIsSpace, std::nullopt},
      {"", P::kAsIs, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percentDecode(c.text, c.plus), c.want);
  }

  std::string all;
  for (int b = 0; b < 256; ++b)
    appendPercentByte(all, static_cast<unsigned char>(b));
  // A byte takes three characters, so six at either end show two bytes: 0 and 1 with their leading
  // zeros here, 254 and 255 below.
  EXPECT_EQ(all.substr(0, 6), "%00%01");
  EXPECT_EQ(all.substr(all.size() - 6), "%FE%FF");
  std::string back;
  for (int b = 0; b < 256; ++b) back += static_cast<char>(b);
  EXPECT_EQ(percentDecode(all), back);
}

TEST(HttpText, DecimalNumbers) {
  constexpr auto kNone = std::nullopt;
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> digits;
    std::optional<std::uint64_t> length;
    std::optional<std::int64_t> signedValue;
  };
  // Nineteen nines are still below 2^64, so the digit cap alone keeps a length from overflowing.
  // For parseDigits the edge is the last digit: 18446744073709551615 fits and the same text ending
  // in 6 does not.
  const Case cases[] = {
      {"0", 0, 0, 0},
      {"42", 42, 42, 42},
      {"007", 7, 7, 7},
      {"", kNone, kNone, kNone},
      {"+", kNone, kNone, kNone},
      {"-", kNone, kNone, kNone},
      {"+5", kNone, kNone, 5},
      {"-5", kNone, kNone, -5},
      {"--5", kNone, kNone, kNone},
      {" 5", kNone, kNone, kNone},
      {"5 ", kNone, kNone, kNone},
      {"0x10", kNone, kNone, kNone},
      {"1e3", kNone, kNone, kNone},
      {"\xd9\xa3", kNone, kNone, kNone},  // an Arabic-Indic digit
      {"9999999999999999999", 9999999999999999999u, 9999999999999999999u,
       kNone},
      {"9223372036854775807", 9223372036854775807u, 9223372036854775807u,
       INT64_MAX},
      {"-9223372036854775807", kNone, kNone, -INT64_MAX},
      {"-9223372036854775808", kNone, kNone, kNone},
      {"9223372036854775808", 9223372036854775808u, 9223372036854775808u,
       kNone},
      // 20 digits: a length is refused even when its value fits.
      {"00000000000000000001", 1, kNone, 1},
      {"18446744073709551615", UINT64_MAX, kNone, kNone},
      {"18446744073709551616", kNone, kNone, kNone},  // 2^64 wraps to 0
      {"18446744073709551625", kNone, kNone, kNone},  // 2^64 + 9
      {"99999999999999999999", kNone, kNone, kNone},
      {"184467440737095516150", kNone, kNone, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // One text goes through all three parsers, so a row shows where they part: "+5" is refused by
    // the first two and read as 5 by the third.
    EXPECT_EQ(parseDigits(c.text), c.digits);
    EXPECT_EQ(parseLength(c.text), c.length);
    EXPECT_EQ(parseSignedDigits(c.text), c.signedValue);
  }
}

TEST(HttpText, StrictUtf8) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // Some lead bytes narrow the range of the byte after them, and the rows sit on both sides of
  // those limits: after \xed, \x9f is the last allowed and \xa0 starts the surrogates. Overlong
  // rows carry a small value in too many bytes: \xc0\xaf holds 0 and 0x2F, which is "/".
  const Case cases[] = {
      {"", true},
      {"plain.png", true},
      {"Zo\xc3\xab.png", true},    // U+00EB
      {"\xe2\x82\xac", true},      // U+20AC
      {"\xed\x9f\xbf", true},      // U+D7FF, below surrogates
      {"\xee\x80\x80", true},      // U+E000, above them
      {"\xf0\x9f\x8e\xb2", true},  // U+1F3B2
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF, the last
      {"\x80", false},             // a continuation alone
      {"\xc3", false},             // cut short at the end
      {"\xe2\x82", false},
      {"\xc3(", false},                 // no continuation
      {"\xc0\xaf", false},              // "/" overlong
      {"\xe0\x80\xaf", false},          // "/" overlong, three bytes
      {"\xf0\x82\x82\xac", false},      // U+20AC overlong
      {"\xed\xa0\x80", false},          // U+D800, a surrogate
      {"\xed\xbf\xbf", false},          // U+DFFF
      {"\xf4\x90\x80\x80", false},      // U+110000
      {"\xf8\x88\x80\x80\x80", false},  // five bytes
      {"\xff", false},
      {std::string_view("a\0b", 3), true},  // NUL is a character
  };
  for (const Case& c : cases) {
    // The row is printed in escaped form, so a NUL or malformed bytes stay readable in the test
    // log.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(validUtf8(c.text), c.valid);
  }
}

}  // namespace
}  // namespace http
