/*
 * Checks the two directions a player cookie takes: picked out of "Cookie" lines for the upstream
 * call, and parsed, filtered and written anew from "Set-Cookie" lines for the browser. Nearly all
 * the tests walk a table of cases, one row per input with the result it must give. The parser is
 * tested by itself first, then the dates, then the filter on parsed lines, and last the whole
 * return path from reply headers to finished values. The functions keep nothing between calls and
 * the tests share only the date helper, so tests and rows can be added or reordered freely.
 */
#include "relay/cookies.h"

#include <gtest/gtest.h>

namespace relay {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Builds the expected time from calendar fields, without going through the date parser under test.
// The date becomes sys_days first because a year_month_day cannot have hours added to it. The
// result counts from 1970 in UTC, so at(1970, 1, 1, 0, 0, 0) is zero. Nothing checks the
// arguments, so a row has to name a real date and time.
http::Seconds at(int y, unsigned m, unsigned d, int h, int min, int s) {
  return sys_days(std::chrono::year(y) / std::chrono::month(m) /
                  std::chrono::day(d)) +
         std::chrono::hours(h) + std::chrono::minutes(min) +
         std::chrono::seconds(s);
}

// A malformed player cookie does not end the search. In the row with "\"bad" the opening quote has
// no partner, so it stays in the value, fails the byte check, and the next piece, "good", is
// taken. The same holds from one line to the next.
TEST(PlayerCookieHeader, SendsTheFirstWellFormedPlayerCookieAlone) {
  struct Case {
    std::string_view name;
    // One element per "Cookie" header line. The views point at string literals, which live as long
    // as the program.
    std::vector<std::string_view> lines;
    std::optional<std::string> want;
  };
  // A lone quote is one byte long, too short to be an enclosing pair, so it counts as a forbidden
  // byte. With two pairs of quotes only the outer pair comes off, and the inner ones are refused.
  // A name without "=" reads as an empty value and is sent with the "=" added. In "a\x01z" the
  // letter after the escape must not be a hex digit, or the compiler would read it as part of the
  // escape.
  const Case cases[] = {
      {"among others", {"a=1; __Host-mf_player=abc"}, "__Host-mf_player=abc"},
      {"none", {"a=1; b=2"}, std::nullopt},
      {"no Cookie line", {}, std::nullopt},
      {"first of two",
       {"__Host-mf_player=one; __Host-mf_player=two"},
       "__Host-mf_player=one"},
      {"first well-formed of two",
       {"__Host-mf_player=\"bad; __Host-mf_player=good"},
       "__Host-mf_player=good"},
      {"across lines",
       {"a=1", "__Host-mf_player=second-line"},
       "__Host-mf_player=second-line"},
      {"first line wins",
       {"__Host-mf_player=x", "__Host-mf_player=y"},
       "__Host-mf_player=x"},
      {"malformed in the first line",
       {"__Host-mf_player=a\\b", "__Host-mf_player=y"},
       "__Host-mf_player=y"},
      {"other letter case", {"__host-mf_player=abc"}, std::nullopt},
      {"other letter case first",
       {"__HOST-MF_PLAYER=x; __Host-mf_player=y"},
       "__Host-mf_player=y"},
      {"a space in the value",
       {"__Host-mf_player=a b"},
       "__Host-mf_player=\"a b\""},
      {"a comma in the value",
       {"__Host-mf_player=a,b"},
       "__Host-mf_player=\"a,b\""},
      {"quoted stays quoted",
       {"__Host-mf_player=\"abc\""},
       "__Host-mf_player=\"abc\""},
      {"quoted empty", {"__Host-mf_player=\"\""}, "__Host-mf_player=\"\""},
      {"empty value", {"__Host-mf_player="}, "__Host-mf_player="},
      {"no equals sign", {"__Host-mf_player"}, "__Host-mf_player="},
      {"one quote only", {"__Host-mf_player=\"abc"}, std::nullopt},
      {"a lone quote", {"__Host-mf_player=\""}, std::nullopt},
      {"quote inside", {"__Host-mf_player=a\"b"}, std::nullopt},
      {"two pairs of quotes", {"__Host-mf_player=\"\"a\"\""}, std::nullopt},
      {"backslash", {"__Host-mf_player=a\\b"}, std::nullopt},
      {"control byte", {"__Host-mf_player=a\x01z"}, std::nullopt},
      {"DEL", {"__Host-mf_player=a\x7Fz"}, std::nullopt},
      {"non-ASCII", {"__Host-mf_player=caf\xC3\xA9"}, std::nullopt},
      {"spaces around the name and part",
       {" \t a=1 ;\t __Host-mf_player =v \r\n"},
       "__Host-mf_player=v"},
      // The part is trimmed, the value after "=" is not.
      {"space after equals",
       {"__Host-mf_player= v"},
       "__Host-mf_player=\" v\""},
      {"empty parts", {";;  ; __Host-mf_player=v;;"}, "__Host-mf_player=v"},
      {"equals in the value", {"__Host-mf_player=a=b"}, "__Host-mf_player=a=b"},
      {"prefix of the name",
       {"__Host-mf_playerx=1; x__Host-mf_player=2"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message. EXPECT_EQ does not stop the loop, so one run
    // reports all the rows that fail.
    SCOPED_TRACE(c.name);
    // Compares optionals, so "no cookie found" (nullopt) stays distinct from a header with an
    // empty value, "__Host-mf_player=".
    EXPECT_EQ(playerCookieHeader(c.lines), c.want);
  }
}

// Guards against a cap on the number of cookies read: the player cookie is piece 5001, behind c0
// to c4999. A limit on pieces below that would give nullopt here.
TEST(PlayerCookieHeader, ReadsEveryCookieThereIs) {
  std::string line;
  for (int i = 0; i < 5000; ++i) {
    line += 'c';
    line += std::to_string(i);
    line += "=x; ";
  }
  line += "__Host-mf_player=last";
  // The vector holds a view into line, not a copy, so line has to outlive the call.
  EXPECT_EQ(playerCookieHeader({line}), "__Host-mf_player=last");
}

// Puts all the known attributes on one line, in mixed letter case and with untidy ends.
// "secure=no" and "HttpOnly=1" still switch their flags on, since only the name matters for a
// flag. The blank pieces left by the closing "  ;" are skipped, and the comma in the date splits
// nothing, because ";" is the only separator.
TEST(ParseSetCookie, ReadsEveryAttribute) {
  std::optional<SetCookie> c = parseSetCookie(
      "  __Host-mf_player=\"v 1\"; path=/p; DOMAIN=d.example; secure=no; "
      "HttpOnly=1; Expires=Wed, 21 Oct 2065 07:28:00 GMT; max-age=60; "
      "SameSite=STRICT; Partitioned; Unknown=x;  ;\r\n");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->name, "__Host-mf_player");
  // The enclosing quotes are gone from the value and live on only in the quoted flag, which
  // formatSetCookie needs to put them back.
  EXPECT_EQ(c->value, "v 1");
  EXPECT_TRUE(c->quoted);
  EXPECT_EQ(c->path, "/p");
  EXPECT_EQ(c->domain, "d.example");
  EXPECT_TRUE(c->secure);
  EXPECT_TRUE(c->httpOnly);
  EXPECT_EQ(c->expires, at(2065, 10, 21, 7, 28, 0));
  EXPECT_EQ(c->maxAge, 60);
  EXPECT_EQ(c->sameSite, SameSite::kStrict);
  EXPECT_TRUE(c->partitioned);

  // With no ";" the parser returns before it looks for attributes, so what is checked below are
  // the defaults of SetCookie.
  std::optional<SetCookie> bare = parseSetCookie("n=v");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->name, "n");
  EXPECT_EQ(bare->value, "v");
  EXPECT_FALSE(bare->quoted || bare->secure || bare->httpOnly ||
               bare->partitioned);
  EXPECT_EQ(bare->path, "");
  EXPECT_EQ(bare->domain, "");
  EXPECT_FALSE(bare->expires.has_value());
  EXPECT_FALSE(bare->maxAge.has_value());
  EXPECT_EQ(bare->sameSite, SameSite::kUnset);
}

// A line is refused for its first piece only: a missing "=", a name that is no token, or a value
// with a forbidden byte. "; n=v" fails because its first piece is empty; the pair after the ";" is
// never tried as the cookie. The tab in "n=a\tb" is inside the value, where trimming does not
// reach it.
TEST(ParseSetCookie, DropsMalformedLines) {
  const std::string_view lines[] = {
      "",        "   ",     "novalue",     "novalue; Path=/", "=v",    " =v",
      "na me=v", "n(x)=v",  "n\xC3\xA9=v", "n=\"v",           "n=v\"", "n=a\"b",
      "n=a\\b",  "n=a\x7f", "n=a\tb",      "; n=v",
  };
  for (const std::string_view line : lines) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parseSetCookie(line).has_value());
  }
  // What a malformed line looks like from one that is not.
  EXPECT_TRUE(parseSetCookie(" n =v").has_value());
  // An empty value has no byte to refuse, so it is well formed, with or without quotes.
  EXPECT_TRUE(parseSetCookie("n=").has_value());
  EXPECT_TRUE(parseSetCookie("n=\"\"").has_value());
  // The name holds the fifteen punctuation marks HTTP allows in a token, and the first and last of
  // the digits, small letters and capitals.
  EXPECT_TRUE(parseSetCookie("!#$%&'*+-.^_`|~09azAZ=v").has_value());
}

// The value is checked before the attribute's name is looked at. So in "Path=/a; Path=\"/b\"" the
// second piece is skipped and "/a" stays, while the empty value in "Path=/a; Path=" is valid and
// replaces "/a" with nothing. The same check makes Secure=\"x\" leave the flag off although
// Secure=false turns it on.
TEST(ParseSetCookie, AttributeRules) {
  struct Case {
    std::string_view name;
    std::string_view line;
    // An empty string means either not given or given empty; SetCookie does not tell the two
    // apart.
    std::string_view path, domain;
    bool secure, httpOnly;
  };
  // Spaces next to "=" are kept, so "Path =/a" has the name "Path " and matches nothing, and
  // "Path= /a" gives " /a". The literal with U+017F is split in two because "e" and "c" are hex
  // digits: joined, they would run on into the \xBF escape.
  const Case cases[] = {
      {"later path replaces", "n=v; Path=/a; path=/b", "/b", "", false, false},
      {"empty path replaces", "n=v; Path=/a; Path=", "", "", false, false},
      {"path value with a quote is ignored", "n=v; Path=/a; Path=\"/b\"", "/a",
       "", false, false},
      {"path value with non-ASCII is ignored", "n=v; Path=/; Path=/\xC3\xA9",
       "/", "", false, false},
      {"path value with a control byte is ignored", "n=v; Path=/; Path=/\x01",
       "/", "", false, false},
      {"path with a space", "n=v; Path=/a b", "/a b", "", false, false},
      {"attribute name is not trimmed", "n=v; Path =/a", "", "", false, false},
      {"attribute value is not trimmed", "n=v; Path= /a", " /a", "", false,
       false},
      {"non-ASCII name is ignored", "n=v; Secur\xC3\xA9; Path=/", "/", "",
       false, false},
      // U+017F folds to "s" in Unicode, not here.
      {"no Unicode folding",
       "n=v; \xC5\xBF"
       "ecure",
       "", "", false, false},
      {"flag values are ignored", "n=v; Secure=false; HTTPONLY=0", "", "", true,
       true},
      {"a flag with an invalid value is ignored", "n=v; Secure=\"x\"", "", "",
       false, false},
      {"domain", "n=v; Domain=.example.org", "", ".example.org", false, false},
      {"empty domain", "n=v; Domain=x; Domain=", "", "", false, false},
      {"unknown attributes", "n=v; Priority=High; Foo; =bar", "", "", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<SetCookie> got = parseSetCookie(c.line);
    // ASSERT rather than EXPECT, because the lines below read through the optional. A failure here
    // ends the whole test, so later rows do not run.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->path, c.path);
    EXPECT_EQ(got->domain, c.domain);
    EXPECT_EQ(got->secure, c.secure);
    EXPECT_EQ(got->httpOnly, c.httpOnly);
  }
}

// The value is parsed, then checked for a leading zero, then raised to 0 if negative. "-5" reads
// as -5 and becomes 0. "010" reads as 10, which is not zero but starts with "0", so it is refused.
// "00" is zero, so the leading-zero rule does not apply to it.
TEST(ParseSetCookie, MaxAge) {
  struct Case {
    std::string_view attributes;
    // nullopt and 0 must not be mixed up: the first means no Max-Age at all, the second a cookie
    // that expires at once.
    std::optional<std::int64_t> want;
  };
  // 9223372036854775807 is the largest signed 64-bit number and is kept as it is; one more no
  // longer fits and leaves Max-Age unset.
  const Case cases[] = {
      {"Max-Age=3600", 3600},
      {"max-age=1", 1},
      {"MAX-AGE=+5", 5},
      {"Max-Age=0", 0},
      {"Max-Age=00", 0},  // zero with a leading zero is still zero
      {"Max-Age=-0", 0},
      {"Max-Age=+0", 0},
      {"Max-Age=-5", 0},  // zero or less: expire at once
      {"Max-Age=-9223372036854775807", 0},
      {"Max-Age=9223372036854775807", 9223372036854775807},
      {"Max-Age=9223372036854775808", std::nullopt},
      {"Max-Age=010", std::nullopt},
      {"Max-Age=+010", std::nullopt},
      {"Max-Age=-010", std::nullopt},
      {"Max-Age=", std::nullopt},
      {"Max-Age", std::nullopt},
      {"Max-Age=+", std::nullopt},
      {"Max-Age=-", std::nullopt},
      {"Max-Age=1.5", std::nullopt},
      {"Max-Age=1e3", std::nullopt},
      {"Max-Age= 5", std::nullopt},
      {"Max-Age=0x10", std::nullopt},
      {"Max-Age=--5", std::nullopt},
      // An unreadable one leaves an earlier one as it was.
      {"Max-Age=60; Max-Age=010", 60},
      {"Max-Age=60; Max-Age=abc", 60},
      {"Max-Age=60; Max-Age=-1", 0},
      {"Max-Age=0; Max-Age=7", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    // The joined string is gone after this statement. That does no harm, since SetCookie holds
    // strings of its own and no views into the line.
    std::optional<SetCookie> got =
        parseSetCookie("n=v; " + std::string(c.attributes));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->maxAge, c.want);
  }
}

// An unknown word resets the setting, but a forbidden byte does not. After "SameSite=Strict",
// "bogus" gives kUnset, while "\"Lax\"" is skipped because of its quotes and kStrict stays.
TEST(ParseSetCookie, SameSite) {
  struct Case {
    std::string_view attributes;
    SameSite want;
  };
  const Case cases[] = {
      {"SameSite=Lax", SameSite::kLax},
      {"samesite=lax", SameSite::kLax},
      {"SAMESITE=STRICT", SameSite::kStrict},
      {"SameSite=None", SameSite::kNone},
      {"SameSite=nOnE", SameSite::kNone},
      {"SameSite=", SameSite::kUnset},
      {"SameSite", SameSite::kUnset},
      {"SameSite=Laxer", SameSite::kUnset},
      {"SameSite= Lax", SameSite::kUnset},
      {"SameSite=Strict; SameSite=bogus", SameSite::kUnset},
      {"SameSite=Strict; SameSite=\"Lax\"", SameSite::kStrict},
      {"SameSite=Lax; SameSite=None", SameSite::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    std::optional<SetCookie> got =
        parseSetCookie("n=v; " + std::string(c.attributes));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->sameSite, c.want);
  }
}

// The fields have fixed widths, so "1 Oct" and "7:28:00" are refused where "01" and "07" would be
// read. The zone has to be there and be made of letters, but it shifts nothing: 07:28:00 PST is
// read as 07:28:00 GMT. Days are checked against the calendar, so 29 February passes in 2028 and
// fails in 2015. A space at the end is refused too; parseSetCookie has trimmed it off before it
// reads a date.
TEST(CookieDate, ReadsBothFormsAndNothingElse) {
  struct Case {
    std::string_view text;
    std::optional<http::Seconds> want;
  };
  const Case cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", at(2015, 10, 21, 7, 28, 0)},
      {"Wed, 21-Oct-2015 07:28:00 GMT", at(2015, 10, 21, 7, 28, 0)},
      {"Fri, 31 Dec 9999 23:59:59 GMT", at(9999, 12, 31, 23, 59, 59)},
      {"Mon, 01 Jan 0001 00:00:00 GMT", at(1, 1, 1, 0, 0, 0)},
      {"Thu, 01-Jan-1970 00:00:00 UTC", at(1970, 1, 1, 0, 0, 0)},
      {"Tue, 29 Feb 2028 12:00:00 GMT", at(2028, 2, 29, 12, 0, 0)},
      // Every zone reads as GMT, and the day name is not checked.
      {"Sun, 21 Oct 2015 07:28:00 PST", at(2015, 10, 21, 7, 28, 0)},
      {"wed, 21 oct 2015 07:28:00 GMT", at(2015, 10, 21, 7, 28, 0)},
      {"Wed, 21 Oct 2015 07:28:00 gmt", at(2015, 10, 21, 7, 28, 0)},
      {"Wed, 21 Oct 2015 07:28:00 AEST", at(2015, 10, 21, 7, 28, 0)},
      {"", std::nullopt},
      {"garbage", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00", std::nullopt},  // no zone
      {"Wed, 21 Oct 2015 07:28:00 ", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GM", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 +0000", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT+1", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT ", std::nullopt},
      {"21 Oct 2015 07:28:00 GMT", std::nullopt},  // no day name
      {"Wednesday, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"Wed 21 Oct 2015 07:28:00 GMT", std::nullopt},  // no comma
      {"Wed,21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"Wed, 21 Oct-2015 07:28:00 GMT", std::nullopt},  // mixed separators
      {"Wed, 21-Oct 2015 07:28:00 GMT", std::nullopt},
      {"Wed, 21-Oct-15 07:28:00 GMT", std::nullopt},  // two-digit year
      {"Wed, 21 October 2015 07:28:00 GMT", std::nullopt},
      {"Wed, 1 Oct 2015 07:28:00 GMT", std::nullopt},
      {"Wed, 21 Oct 2015 7:28:00 GMT", std::nullopt},
      {"Wed, 32 Oct 2015 07:28:00 GMT", std::nullopt},
      {"Wed, 00 Oct 2015 07:28:00 GMT", std::nullopt},
      {"Wed, 29 Feb 2015 07:28:00 GMT", std::nullopt},  // not a leap year
      {"Wed, 21 Oct 2015 24:00:00 GMT", std::nullopt},
      {"Wed, 21 Oct 2015 07:60:00 GMT", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:60 GMT", std::nullopt},
      {"Wed, 21 Foo 2015 07:28:00 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 1994", std::nullopt},        // asctime
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},  // RFC 850
      {"Wed, 21 Oct 2015 07:28:00.5 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseCookieDate(c.text), c.want);
  }
}

// The day name is worked out from the date, so these rows check the calendar arithmetic as well as
// the layout.
TEST(CookieDate, FormatsEveryYearAsImfFixdate) {
  EXPECT_EQ(formatCookieDate(at(1994, 11, 6, 8, 49, 37)),
            "Sun, 06 Nov 1994 08:49:37 GMT");
  // The earliest moment formatSetCookie still writes as an Expires.
  EXPECT_EQ(formatCookieDate(at(1601, 1, 1, 0, 0, 0)),
            "Mon, 01 Jan 1601 00:00:00 GMT");
  EXPECT_EQ(formatCookieDate(at(9999, 12, 31, 23, 59, 59)),
            "Fri, 31 Dec 9999 23:59:59 GMT");
  // A signed 64-bit count of nanoseconds from 1970 runs out on 11 April 2262, the day before. This
  // row would fail if the date went through such a count.
  EXPECT_EQ(formatCookieDate(at(2262, 4, 12, 0, 0, 0)),
            "Sat, 12 Apr 2262 00:00:00 GMT");
}

// Unlike Max-Age, where an unreadable value leaves the earlier one in place, Expires takes over
// whatever the date parser returns, nullopt included.
TEST(ParseSetCookie, Expires) {
  struct Case {
    std::string_view attributes;
    std::optional<http::Seconds> want;
  };
  const Case cases[] = {
      {"Expires=Wed, 21 Oct 2015 07:28:00 GMT", at(2015, 10, 21, 7, 28, 0)},
      {"expires=Wed, 21-Oct-2015 07:28:00 GMT", at(2015, 10, 21, 7, 28, 0)},
      {"Expires=tomorrow", std::nullopt},
      {"Expires=", std::nullopt},
      // An unreadable date takes an earlier one away ...
      {"Expires=Wed, 21 Oct 2015 07:28:00 GMT; Expires=soon", std::nullopt},
      // ... but a value no cookie may hold is no date at all, just ignored.
      {"Expires=Wed, 21 Oct 2015 07:28:00 GMT; Expires=\"x\"",
       at(2015, 10, 21, 7, 28, 0)},
      {"Expires=Wed, 21 Oct 2015 07:28:00 GMT; "
       "Expires=Thu, 22 Oct 2015 07:28:00 GMT",
       at(2015, 10, 22, 7, 28, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    std::optional<SetCookie> got =
        parseSetCookie("n=v; " + std::string(c.attributes));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->expires, c.want);
  }
}

// The rows are parsed first, so the filter sees what the parser made of them. A missing Path is an
// empty string, not "/", and fails. The path is compared exactly, so "//" fails as well. An empty
// Domain counts as none.
TEST(PlayerCookieFilter, PassesOnlyAHostOnlySecureHttpOnlyRootCookie) {
  struct Case {
    std::string_view line;
    bool passes;
  };
  const Case cases[] = {
      {"__Host-mf_player=v; Path=/; Secure; HttpOnly", true},
      {"__Host-mf_player=v; path=/; secure; httponly; Domain=", true},
      {"__Host-mf_player=v; Path=/; HttpOnly", false},
      {"__Host-mf_player=v; Path=/; Secure", false},
      {"__Host-mf_player=v; Path=/api; Secure; HttpOnly", false},
      {"__Host-mf_player=v; Path=; Secure; HttpOnly", false},
      {"__Host-mf_player=v; Secure; HttpOnly", false},
      {"__Host-mf_player=v; Path=//; Secure; HttpOnly", false},
      {"__Host-mf_player=v; Path=/; Secure; HttpOnly; Domain=example.org",
       false},
      {"__Host-mf_player=v; Path=/; Secure; HttpOnly; Domain=127.0.0.1", false},
      // An invalid Domain value is ignored, so nothing names a domain.
      {"__Host-mf_player=v; Path=/; Secure; HttpOnly; Domain=\"x\"", true},
      // The last Domain counts.
      {"__Host-mf_player=v; Path=/; Secure; HttpOnly; Domain=x; Domain=", true},
      {"__Host-mf_player=v; Path=/; Secure; HttpOnly; Domain=; Domain=x",
       false},
      {"__host-mf_player=v; Path=/; Secure; HttpOnly", false},
      {"__Host-mf_player2=v; Path=/; Secure; HttpOnly", false},
      {"other=v; Path=/; Secure; HttpOnly", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<SetCookie> got = parseSetCookie(c.line);
    // Each row has to parse, even one that must not pass. Otherwise a false result could come from
    // a malformed line and say nothing about the filter.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(passesPlayerCookieFilter(*got), c.passes);
  }
}

// What comes out is built from the parsed fields, not copied from the line. "Max-Age=+7" comes
// back as "Max-Age=7", "-5" as "0", and a date marked PST is written with GMT and the same clock
// time. A field that can't be read or written is left out while the cookie still goes through: the
// date in 1600 loses its Expires and nothing else.
TEST(RenewedPlayerCookies, WritesPassingLinesAnewInOrder) {
  struct Case {
    std::string_view line;
    std::optional<std::string_view> want;  // nullopt: dropped
  };
  const Case cases[] = {
      {"__Host-mf_player=v; path=/; secure; HttpOnly; SameSite=lax; "
       "Max-Age=3600; Domain=",
       "__Host-mf_player=v; Path=/; Max-Age=3600; HttpOnly; Secure; "
       "SameSite=Lax"},
      {"__Host-mf_player=v; Path=/; Secure; HttpOnly",
       "__Host-mf_player=v; Path=/; HttpOnly; Secure"},
      {"__Host-mf_player=v; Path=/; Secure; HttpOnly; Max-Age=0",
       "__Host-mf_player=v; Path=/; Max-Age=0; HttpOnly; Secure"},
      {"__Host-mf_player=v; Path=/; Secure; HttpOnly; Max-Age=-5",
       "__Host-mf_player=v; Path=/; Max-Age=0; HttpOnly; Secure"},
      {"__Host-mf_player=v; Path=/; Secure; HttpOnly; Max-Age=010",
       "__Host-mf_player=v; Path=/; HttpOnly; Secure"},
      {"__Host-mf_player=v; Path=/; Secure; HttpOnly; Expires=never",
       "__Host-mf_player=v; Path=/; HttpOnly; Secure"},
      {"__Host-mf_player=v; Path=/; Secure; HttpOnly; "
       "Expires=Wed, 21-Oct-2065 07:28:00 PST",
       "__Host-mf_player=v; Path=/; Expires=Wed, 21 Oct 2065 07:28:00 GMT; "
       "HttpOnly; Secure"},
      {"__Host-mf_player=v; Path=/; Secure; HttpOnly; "
       "Expires=Fri, 31 Dec 9999 23:59:59 GMT",
       "__Host-mf_player=v; Path=/; Expires=Fri, 31 Dec 9999 23:59:59 GMT; "
       "HttpOnly; Secure"},
      {"__Host-mf_player=v; Path=/; Secure; HttpOnly; "
       "Expires=Mon, 01 Jan 1601 00:00:00 GMT",
       "__Host-mf_player=v; Path=/; Expires=Mon, 01 Jan 1601 00:00:00 GMT; "
       "HttpOnly; Secure"},
      {"__Host-mf_player=v; Path=/; Secure; HttpOnly; "
       "Expires=Sun, 31 Dec 1600 23:59:59 GMT",
       "__Host-mf_player=v; Path=/; HttpOnly; Secure"},
      // Every piece, given in the reverse order, written in the one order.
      {"__Host-mf_player=\"q\"; Partitioned; SameSite=None; HttpOnly; "
       "Secure; Max-Age=+7; Expires=Thu, 01 Jan 2065 00:00:00 GMT; Path=/",
       "__Host-mf_player=\"q\"; Path=/; "
       "Expires=Thu, 01 Jan 2065 00:00:00 GMT; Max-Age=7; HttpOnly; Secure; "
       "SameSite=None; Partitioned"},
      {"__Host-mf_player=a b; Path=/; Secure; HttpOnly; SameSite=Strict",
       "__Host-mf_player=\"a b\"; Path=/; HttpOnly; Secure; SameSite=Strict"},
      {"__Host-mf_player=a,b; Path=/; Secure; HttpOnly; SameSite=x",
       "__Host-mf_player=\"a,b\"; Path=/; HttpOnly; Secure"},
      {"__Host-mf_player=; Path=/; Secure; HttpOnly",
       "__Host-mf_player=; Path=/; HttpOnly; Secure"},
      // Unknown attributes are never passed on.
      {"__Host-mf_player=v; Path=/; Secure; HttpOnly; Priority=High; Foo",
       "__Host-mf_player=v; Path=/; HttpOnly; Secure"},
      {"__Host-mf_player=v; Path=/; HttpOnly", std::nullopt},
      {"__Host-mf_player=v; Path=/; Secure", std::nullopt},
      {"__Host-mf_player=v; Path=/api; Secure; HttpOnly", std::nullopt},
      {"__Host-mf_player=v; Path=/; Secure; HttpOnly; Domain=a.example",
       std::nullopt},
      {"session=1; Path=/; Secure; HttpOnly", std::nullopt},
      {"__Host-mf_player=\"v; Path=/; Secure; HttpOnly", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Wraps the row as the only header of a reply, so the result has one value or none.
    const std::vector<std::string> got = renewedPlayerCookies(
        http::Headers({{"Set-Cookie", std::string(c.line)}}));
    if (c.want) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], *c.want);
    } else {
      // The message after << is evaluated only when the check fails, and then got has a first
      // element to print.
      EXPECT_TRUE(got.empty()) << got[0];
    }
  }
}

// The header name is compared whole and without regard to letter case, so "SET-COOKIE" counts and
// "Set-Cookie2" and "X-Set-Cookie" do not. The cookies under the wrong names would all pass the
// filter, so only the name keeps them out.
TEST(RenewedPlayerCookies, KeepsOrderAndReadsOnlySetCookieLines) {
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "text/html"},
      {"Set-Cookie", "__Host-mf_player=one; Path=/; Secure; HttpOnly"},
      {"set-cookie", "other=x; Path=/; Secure; HttpOnly"},
      {"Cookie", "__Host-mf_player=up; Path=/; Secure; HttpOnly"},
      {"Set-Cookie2", "__Host-mf_player=old; Path=/; Secure; HttpOnly"},
      {"X-Set-Cookie", "__Host-mf_player=x; Path=/; Secure; HttpOnly"},
      {"Set-Cookie", "__Host-mf_player=bad; Path=/"},
      {"SET-COOKIE", "__Host-mf_player=two; Path=/; Secure; HttpOnly"},
  };
  // Four lines are really "Set-Cookie". "other" fails on its name and "bad" on its missing flags,
  // which leaves "one" and "two" in the order they came.
  EXPECT_EQ(renewedPlayerCookies(http::Headers(headers)),
            (std::vector<std::string>{
                "__Host-mf_player=one; Path=/; HttpOnly; Secure",
                "__Host-mf_player=two; Path=/; HttpOnly; Secure"}));
}

}  // namespace
}  // namespace relay
