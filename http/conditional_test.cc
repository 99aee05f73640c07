/*
 * Checks header dates, byte-range choices, preconditions and If-Range against fixed expectations.
 * Three of the tests walk a table and put the row's text or name into the failure trace, so a new
 * rule usually means a new row; the If-Range test calls its function directly. Many cases share
 * kTime and compare it with texts that name the same second or one right beside it, because a
 * second is the finest step a header date can carry.
 */
#include "http/conditional.h"

#include <gtest/gtest.h>

namespace http {
namespace {

using std::chrono::seconds;

// Sun, 06 Nov 1994 08:49:37 GMT
const Seconds kTime{seconds(784111777)};

// Seconds{} is the epoch, a real time, and must stay distinct from nullopt: the 01-Jan-70 row
// wants a present value of zero, not a failed read.
TEST(HttpDate, FormatsAndReadsTheThreeForms) {
  EXPECT_EQ(formatHttpDate(kTime), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(formatHttpDate(Seconds{}), "Thu, 01 Jan 1970 00:00:00 GMT");
  struct Case {
    std::string_view text;
    std::optional<Seconds> want;
  };
  // The refused rows are near misses of an accepted form. "Wed, 01-Jan-20" starts like the first
  // form but has "-" where that one needs a space, and its short day name rules out the second.
  // The row ending in a space is a complete date with one character left over.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kTime},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kTime},
      {"Sun Nov  6 08:49:37 1994", kTime},
      {"Sun Nov 06 08:49:37 1994", kTime},
      {"Thursday, 01-Jan-70 00:00:00 GMT", Seconds{}},
      {"Wed, 01-Jan-20 00:00:00 GMT", std::nullopt},  // RFC 850 needs long day
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"784111777", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseHttpDate(c.text), c.want);
  }
}

TEST(ChooseRange, FormsClampingAndRefusals) {
  using K = RangeChoice;
  struct Case {
    std::string_view value;
    std::uint64_t size;
    RangeChoice want;
  };
  // A partial choice holds a start and a length, not a start and an end: "0-99" gives {0, 100},
  // and "5-999" of 150 bytes gives 150 - 5 = 145. A suffix counts back from the end, so "-10"
  // starts at 140. An end past the file is clamped, but one too large for 64 bits makes the value
  // invalid. A malformed value stays invalid even when the file is empty.
  const Case cases[] = {
      {"bytes=0-99", 150, {K::kPartial, {0, 100}}},
      {"bytes=149-149", 150, {K::kPartial, {149, 1}}},  // the last byte
      {"bytes=100-", 150, {K::kPartial, {100, 50}}},
      {"bytes=-10", 150, {K::kPartial, {140, 10}}},
      {"bytes=-500", 150, {K::kPartial, {0, 150}}},   // suffix past the start
      {"bytes=5-999", 150, {K::kPartial, {5, 145}}},  // end past EOF clamped
      {"bytes= 1 - 2 ", 150, {K::kPartial, {1, 2}}},
      {"bytes=\t3-\t4", 150, {K::kPartial, {3, 2}}},
      {"bytes=0-1,5-6", 150, {K::kFull, {}}},  // lists go out whole
      {"bytes=0-1,", 150, {K::kFull, {}}},
      {"bytes=   ", 150, {K::kFull, {}}},
      {"bytes=", 150, {K::kFull, {}}},
      {"bytes=150-", 150, {K::kNoOverlap, {}}},
      {"bytes=150-140", 150, {K::kNoOverlap, {}}},  // start checked first
      {"bytes=-0", 150, {K::kNoOverlap, {}}},
      {"bytes=4-2", 150, {K::kInvalid, {}}},
      {"bytes=5", 150, {K::kInvalid, {}}},
      {"bytes=a-b", 150, {K::kInvalid, {}}},
      {"bytes=--5", 150, {K::kInvalid, {}}},
      {"bytes=-", 150, {K::kInvalid, {}}},
      {"bytes=0-99999999999999999999", 150, {K::kInvalid, {}}},
      {"Bytes=0-1", 150, {K::kInvalid, {}}},
      {"items=0-1", 150, {K::kInvalid, {}}},
      {"bytes 0-1", 150, {K::kInvalid, {}}},
      // An empty file is sent whole instead of refusing every range.
      {"bytes=0-", 0, {K::kFull, {}}},
      {"bytes=-5", 0, {K::kFull, {}}},
      {"bytes=x", 0, {K::kInvalid, {}}},
  };
  for (const Case& c : cases) {
    // The size belongs in the trace because the outcome depends on it as much as on the text: an
    // open range from 0 is partial at 150 bytes and full at 0.
    SCOPED_TRACE(std::string(c.value) + " of " + std::to_string(c.size));
    EXPECT_EQ(chooseRange(c.value, c.size), c.want);
  }
}

TEST(Preconditions, OrderAndEffects) {
  using P = Precondition;
  const std::string same = "Sun, 06 Nov 1994 08:49:37 GMT";
  // One second below kTime. Paired with `same`, it tells "later than" from "not earlier than" in
  // both date comparisons.
  const std::string before = "Sun, 06 Nov 1994 08:49:36 GMT";
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> headers;
    ModTime modified;
    P want;
  };
  // Rows with two headers pin which one decides. "If-Match: *" proceeds although the
  // If-Unmodified-Since beside it would fail alone, and an If-None-Match tag proceeds although
  // If-Modified-Since with the same second would give kNotModified. In a tag list a star after a
  // well-formed tag still counts, but a malformed element before it fails the check.
  const Case cases[] = {
      {"none", {}, kTime, P::kProceed},
      {"If-Match star", {{"If-Match", "*"}}, kTime, P::kProceed},
      {"If-Match tag", {{"If-Match", "\"x\""}}, kTime, P::kFailed},
      {"If-Match tag then star",
       {{"If-Match", "\"x\", *"}},
       kTime,
       P::kProceed},
      {"If-Match malformed before star",
       {{"If-Match", "x, *"}},
       kTime,
       P::kFailed},
      {"If-Match wins over If-Unmodified-Since",
       {{"If-Match", "*"}, {"If-Unmodified-Since", before}},
       kTime,
       P::kProceed},
      {"unmodified since: later file",
       {{"If-Unmodified-Since", before}},
       kTime,
       P::kFailed},
      {"unmodified since: same second",
       {{"If-Unmodified-Since", same}},
       kTime,
       P::kProceed},
      {"unmodified since: bad date",
       {{"If-Unmodified-Since", "soon"}},
       kTime,
       P::kProceed},
      {"unmodified since: epoch file",
       {{"If-Unmodified-Since", before}},
       knownModTime(Seconds{}),
       P::kProceed},
      {"If-None-Match star", {{"If-None-Match", "*"}}, kTime, P::kNotModified},
      {"If-None-Match W/ tag, star",
       {{"If-None-Match", "W/\"a\",*"}},
       kTime,
       P::kNotModified},
      {"If-None-Match tag skips If-Modified-Since",
       {{"If-None-Match", "\"a\""}, {"If-Modified-Since", same}},
       kTime,
       P::kProceed},
      {"modified since: same second",
       {{"If-Modified-Since", same}},
       kTime,
       P::kNotModified},
      {"modified since: a second earlier",
       {{"If-Modified-Since", before}},
       kTime,
       P::kProceed},
      {"modified since: no time",
       {{"If-Modified-Since", same}},
       std::nullopt,
       P::kProceed},
      {"412 before 304",
       {{"If-Match", "\"x\""}, {"If-None-Match", "*"}},
       kTime,
       P::kFailed},
      {"empty If-Match counts as absent",
       {{"If-Match", ""}, {"If-Unmodified-Since", before}},
       kTime,
       P::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each row, so no header line carries over from the row before.
    Headers h;
    for (const auto& [name, value] : c.headers) h.add(name, value);
    EXPECT_EQ(checkPreconditions(h, c.modified), c.want);
  }
}

TEST(IfRange, TagsDropTheRangeDatesMustMatchToTheSecond) {
  EXPECT_TRUE(ifRangeHolds("Sun, 06 Nov 1994 08:49:37 GMT", kTime));
  // The file is older than this date, which would satisfy If-Unmodified-Since, yet the range is
  // dropped: If-Range wants equality, not an order.
  EXPECT_FALSE(ifRangeHolds("Sun, 06 Nov 1994 08:49:38 GMT", kTime));
  EXPECT_FALSE(ifRangeHolds("\"abc\"", kTime));
  EXPECT_FALSE(ifRangeHolds("W/\"abc\"", kTime));
  EXPECT_FALSE(ifRangeHolds("yesterday", kTime));
  // Without a modification time there is nothing to equal, so even a well-formed date does not
  // hold.
  EXPECT_FALSE(ifRangeHolds("Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt));
}

}  // namespace
}  // namespace http
