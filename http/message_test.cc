/*
 * Runs notFound(), and plainError() through it, against a recorder whose headers were already set
 * up for an image reply.
 */
#include "http/message.h"

#include <gtest/gtest.h>

#include "http/testing/testing.h"

namespace http {
namespace {

TEST(PlainError, KeepsEarlierHeadersAndWritesTheTextAndALineFeed) {
  testing::ReplyRecorder w;
  w.header().set("Cache-Control", "private");
  w.header().set("Content-Length", "100");
  w.header().set("Content-Type", "image/png");
  notFound(w);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "404 page not found\n");
  // 18 characters of text and the line feed, far from the 100 declared above.
  EXPECT_EQ(w.body().size(), 19u);
  EXPECT_EQ(w.headers().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.headers().get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.headers().get("Cache-Control"), "private");
  EXPECT_FALSE(w.headers().has("Content-Length"));
}

}  // namespace
}  // namespace http
