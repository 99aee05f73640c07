#include "http/message.h"

#include <gtest/gtest.h>

namespace http {
namespace {

// Records what a handler writes, without a connection.
class RecordingWriter final : public ResponseWriter {
 public:
  Header& header() override { return header_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  platform::Status write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    body_ += data;
    return platform::Status();
  }
  platform::Status writeFile(platform::ReadFile&, std::uint64_t,
                             std::uint64_t) override {
    return platform::Status(platform::Code::kOther, "not used");
  }
  void markRequestTooLarge() override {}

  Header header_;
  int status_ = 0;
  std::string body_;
};

TEST(Header, SetReplacesEveryValueAndKeepsTheFirstPlace) {
  Header h;
  h.set("Cache-Control", "no-store");
  h.add("Set-Cookie", "a=1");
  h.add("set-cookie", "b=2");
  h.set("X-Other", "1");
  EXPECT_EQ(h.fields().size(), 4u);
  h.set("SET-COOKIE", "c=3");
  ASSERT_EQ(h.fields().size(), 3u);
  EXPECT_EQ(h.fields()[1].second, "c=3");
  EXPECT_EQ(h.get("set-cookie"), "c=3");
  h.del("cache-control");
  EXPECT_FALSE(h.has("Cache-Control"));
  EXPECT_EQ(h.get("Cache-Control"), "");
}

TEST(RequestHeaders, LookupYieldsTheFirstTrimmedValue) {
  RequestHeaders h;
  h.add("Sec-Fetch-Site", " \tsame-origin \t");
  h.add("sec-fetch-site", "cross-site");
  EXPECT_EQ(h.get("SEC-FETCH-SITE"), "same-origin");
  EXPECT_EQ(h.count("Sec-Fetch-Site"), 2u);
  EXPECT_EQ(h.get("Origin"), "");
}

TEST(PlainError, KeepsEarlierHeadersAndWritesTheTextAndALineFeed) {
  RecordingWriter w;
  w.header().set("Cache-Control", "private");
  w.header().set("Content-Length", "100");
  w.header().set("Content-Type", "image/png");
  notFound(w);
  EXPECT_EQ(w.status_, 404);
  EXPECT_EQ(w.body_, "404 page not found\n");
  EXPECT_EQ(w.body_.size(), 19u);
  EXPECT_EQ(w.header_.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.header_.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.header_.get("Cache-Control"), "private");
  EXPECT_FALSE(w.header_.has("Content-Length"));
}

}  // namespace
}  // namespace http
