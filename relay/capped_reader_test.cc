#include "relay/capped_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace relay {
namespace {

// A browser body of known bytes that hands out at most `maxPerRead` per
// call, then ends or fails; it checks that it is never asked for more than
// the reader may take.
class ScriptedBody final : public http::BodyReader {
 public:
  ScriptedBody(std::size_t size, std::size_t maxPerRead,
               std::optional<platform::Status> endError = std::nullopt)
      : content_(pattern().substr(0, size)),
        maxPerRead_(maxPerRead),
        endError_(std::move(endError)) {}

  platform::Result<std::size_t> read(char* buffer, std::size_t n) override {
    ++calls;
    // Never more than the remaining allowance plus one byte.
    if (n >
        relayBodyLimit + 1 - std::min<std::uint64_t>(offset_, relayBodyLimit)) {
      ++overAsked;
    }
    if (offset_ == content_.size()) {
      if (endError_) return *endError_;
      return std::size_t{0};
    }
    const std::size_t got =
        std::min({n, maxPerRead_, content_.size() - offset_});
    std::copy_n(content_.data() + offset_, got, buffer);
    offset_ += got;
    return got;
  }

  const std::string_view content() const { return content_; }
  std::size_t taken() const { return offset_; }
  int calls = 0;
  int overAsked = 0;

 private:
  // Bytes that differ from their neighbours, so a lost or repeated piece
  // shows.
  static std::string_view pattern() {
    static const std::string bytes = [] {
      std::string out(200000, '\0');
      for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
      }
      return out;
    }();
    return bytes;
  }

  std::string_view content_;
  std::size_t offset_ = 0;
  std::size_t maxPerRead_;
  std::optional<platform::Status> endError_;
};

// Counts the "request too large" marks the reader gives.
class MarkCounter final : public TooLargeMark {
 public:
  void requestTooLarge() override { ++marks; }
  int marks = 0;
};

struct Drained {
  std::string bytes;
  platform::Status outcome;  // ok: the reader reported the end
};

Drained drain(CappedReader& reader, std::size_t readSize) {
  Drained out;
  std::vector<char> buffer(readSize);
  for (;;) {
    platform::Result<std::size_t> got = reader.read(buffer.data(), readSize);
    if (!got.ok()) {
      out.outcome = got.status();
      return out;
    }
    if (*got == 0) return out;
    EXPECT_LE(*got, readSize);
    out.bytes.append(buffer.data(), *got);
    if (out.bytes.size() > 2 * relayBodyLimit) {
      ADD_FAILURE() << "reader never stops";
      return out;
    }
  }
}

TEST(CappedReader, StopsAtTheLimitOverEveryReadSize) {
  const std::size_t sizes[] = {0, 1, 65535, 65536, 65537, 65540, 200000};
  const std::size_t readSizes[] = {1,     2,     3,     7,      4096,
                                   65535, 65536, 65537, 1 << 20};
  const std::size_t bodyPieces[] = {1 << 20, 1000, 1};
  for (const std::size_t size : sizes) {
    for (const std::size_t readSize : readSizes) {
      for (const std::size_t piece : bodyPieces) {
        // A body that trickles in byte by byte needs only one large read
        // size to show the reader waits for the limit across pieces.
        if (piece == 1 && readSize != 65537) continue;
        SCOPED_TRACE("body " + std::to_string(size) + ", reads of " +
                     std::to_string(readSize) + ", pieces of " +
                     std::to_string(piece));
        ScriptedBody body(size, piece);
        MarkCounter mark;
        CappedReader reader(body, mark);
        const Drained got = drain(reader, readSize);

        const bool tooLarge = size > relayBodyLimit;
        EXPECT_EQ(got.bytes, body.content().substr(0, relayBodyLimit));
        EXPECT_EQ(got.outcome.ok(), !tooLarge) << got.outcome.message();
        if (tooLarge) {
          EXPECT_EQ(got.outcome.code(), platform::Code::kInvalid);
        }
        EXPECT_EQ(mark.marks, tooLarge ? 1 : 0);
        EXPECT_EQ(reader.overflowed(), tooLarge);
        EXPECT_LE(body.taken(), relayBodyLimit + 1);
        EXPECT_EQ(body.overAsked, 0);

        // The outcome sticks, and the browser's body is not read again.
        const int calls = body.calls;
        char probe[16];
        for (int i = 0; i < 3; ++i) {
          platform::Result<std::size_t> again =
              reader.read(probe, sizeof probe);
          if (tooLarge) {
            ASSERT_FALSE(again.ok());
            EXPECT_EQ(again.status().code(), platform::Code::kInvalid);
          } else {
            ASSERT_TRUE(again.ok());
            EXPECT_EQ(*again, 0u);
          }
        }
        EXPECT_EQ(body.calls, calls);
        EXPECT_EQ(mark.marks, tooLarge ? 1 : 0);
      }
    }
  }
}

TEST(CappedReader, EmptyReadsChangeNothing) {
  ScriptedBody body(65537, 1 << 20);
  MarkCounter mark;
  CappedReader reader(body, mark);
  char buffer[65537];

  platform::Result<std::size_t> got = reader.read(buffer, 0);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 0u);
  EXPECT_EQ(body.calls, 0);

  got = reader.read(buffer, 65535);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 65535u);
  got = reader.read(buffer, 0);  // neither the end nor a step forward
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 0u);
  EXPECT_EQ(body.calls, 1);

  // The allowance left is still one byte: the overflow shows only now.
  got = reader.read(buffer, sizeof buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 1u);
  EXPECT_EQ(mark.marks, 1);
  got = reader.read(buffer, 0);
  EXPECT_FALSE(got.ok());  // a failure sticks even for an empty read
}

TEST(CappedReader, PassesTheBodysOwnErrorThroughAndKeepsIt) {
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{10}, std::size_t{65536}}) {
    SCOPED_TRACE(size);
    ScriptedBody body(
        size, 4096,
        platform::Status(platform::Code::kTimeout, "read deadline"));
    MarkCounter mark;
    CappedReader reader(body, mark);
    const Drained got = drain(reader, 4096);
    EXPECT_EQ(got.bytes, body.content());
    EXPECT_EQ(got.outcome.code(), platform::Code::kTimeout);
    EXPECT_EQ(got.outcome.message(), "read deadline");
    EXPECT_EQ(mark.marks, 0);
    EXPECT_FALSE(reader.overflowed());

    const int calls = body.calls;
    char probe[8];
    platform::Result<std::size_t> again = reader.read(probe, sizeof probe);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.status().code(), platform::Code::kTimeout);
    EXPECT_EQ(body.calls, calls);
  }
}

}  // namespace
}  // namespace relay
