/*
 * Pins down what Headers does with names that differ only in letter case: which value a lookup
 * yields, which line a replacement keeps and which lines a removal takes.
 */
#include "http/headers.h"

#include <gtest/gtest.h>

namespace http {
namespace {

using Lines = std::vector<HeaderLine>;

TEST(Headers, LooksUpTheFirstValueOfAnyCaseTrimmed) {
  const Headers h(Lines{{"Set-Cookie", " a=1 "},
                        {"content-type", "\ttext/plain"},
                        {"SET-COOKIE", "b=2"},
                        {"Empty", ""}});
  EXPECT_EQ(h.get("set-cookie"), "a=1");
  EXPECT_EQ(h.get("Content-Type"), "text/plain");
  EXPECT_EQ(h.get("Missing"), "");
  // The views point into the lines of h, so they hold only while h lives unchanged.
  EXPECT_EQ(h.values("Set-Cookie"),
            (std::vector<std::string_view>{"a=1", "b=2"}));
  EXPECT_EQ(h.count("set-cookie"), 2u);
  // has() counts lines, so a name with an empty value is present, though get() gives the same
  // empty text for it as for a missing name.
  EXPECT_TRUE(h.has("empty"));
  EXPECT_FALSE(h.has("Set-Cookie2"));
  EXPECT_EQ(h.lines()[0].second, " a=1 ");  // held as given
}

TEST(Headers, SetReplacesInPlaceAddKeepsDelRemovesAll) {
  Headers h;
  h.add("Vary", "a");
  h.add("X-One", "1");
  h.add("vary", "b");
  h.add("X-Two", "2");
  h.add("VARY", "c");
  // Of five lines, the three spelled Vary, vary and VARY shrink to the one at index 0, and the
  // other two close up behind it in their order.
  h.set("Vary", "z");
  EXPECT_EQ(h.lines(), (Lines{{"Vary", "z"}, {"X-One", "1"}, {"X-Two", "2"}}));
  h.set("X-New", "n");
  h.add("x-new", "m");
  EXPECT_EQ(h.values("X-New"), (std::vector<std::string_view>{"n", "m"}));
  h.del("X-NEW");
  h.del("absent");
  EXPECT_EQ(h.lines(), (Lines{{"Vary", "z"}, {"X-One", "1"}, {"X-Two", "2"}}));
}

TEST(Headers, SetReplacesEveryValueAndKeepsTheFirstPlace) {
  Headers h;
  h.set("Cache-Control", "no-store");
  h.add("Set-Cookie", "a=1");
  h.add("set-cookie", "b=2");
  h.set("X-Other", "1");
  EXPECT_EQ(h.lines().size(), 4u);
  h.set("SET-COOKIE", "c=3");
  // Ends the test on failure, since the next line indexes lines()[1].
  ASSERT_EQ(h.lines().size(), 3u);
  EXPECT_EQ(h.lines()[1].second, "c=3");
  EXPECT_EQ(h.get("set-cookie"), "c=3");
  h.del("cache-control");
  EXPECT_FALSE(h.has("Cache-Control"));
  EXPECT_EQ(h.get("Cache-Control"), "");
}

TEST(Headers, LookupYieldsTheFirstTrimmedValue) {
  Headers h;
  h.add("Sec-Fetch-Site", " \tsame-origin \t");
  h.add("sec-fetch-site", "cross-site");
  EXPECT_EQ(h.get("SEC-FETCH-SITE"), "same-origin");
  EXPECT_EQ(h.count("Sec-Fetch-Site"), 2u);
  EXPECT_EQ(h.get("Origin"), "");
}

}  // namespace
}  // namespace http
