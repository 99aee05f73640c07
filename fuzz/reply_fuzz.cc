// A reply as the probe and the tests read it: all at once, in pieces of
// any size, or never more than the parser says the reply still holds. The
// outcome must not depend on how the bytes came, the body kept must stay
// within its bound, and a reader by bytesWanted must stop where the reply
// ends, before anything that follows it.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "http/reply_parser.h"

namespace {

constexpr std::size_t kMaxHeadBytes = 4096;

struct Outcome {
  bool done = false;
  bool failed = false;
  int status = 0;
  std::string body;
  std::uint64_t bodyBytes = 0;
  std::size_t used = 0;  // bytes handed to the parser
  bool byEnd = false;    // the end of the stream ended it
};

enum class Feed { kWhole, kSplits, kWanted };

Outcome read(std::string_view bytes, Feed feed, std::string_view splits,
             std::size_t keep, bool toHead) {
  http::ReplyParser parser(kMaxHeadBytes, keep, toHead);
  Outcome out;
  std::size_t split = 0;
  while (!parser.done()) {
    if (out.used == bytes.size()) {
      out.failed = !parser.putEnd().ok();
      out.byEnd = true;
      break;
    }
    std::size_t n = bytes.size() - out.used;
    if (feed == Feed::kSplits && !splits.empty()) {
      n = std::min<std::size_t>(
          n, 1 + static_cast<unsigned char>(splits[split++ % splits.size()]));
    } else if (feed == Feed::kWanted) {
      const std::size_t wanted = parser.bytesWanted();
      MF_FUZZ_CHECK(wanted > 0);
      n = std::min(n, wanted);
    }
    const bool ok = parser.put(bytes.substr(out.used, n)).ok();
    out.used += n;
    if (!ok) {
      out.failed = true;
      break;
    }
  }
  out.done = parser.done();
  MF_FUZZ_CHECK(!(out.done && out.failed));
  if (out.done) MF_FUZZ_CHECK(parser.bytesWanted() == 0);
  out.status = parser.status();
  out.body = parser.body();
  out.bodyBytes = parser.bodyBytes();
  MF_FUZZ_CHECK(out.body.size() <= keep);
  MF_FUZZ_CHECK(out.body.size() <= out.bodyBytes);
  MF_FUZZ_CHECK(out.bodyBytes <= bytes.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t flags = input.byte();
  const bool toHead = (flags & 1) != 0;
  const std::size_t keep =
      (flags & 2) != 0 ? input.byte() : std::numeric_limits<std::size_t>::max();
  const std::string_view splits = input.piece('\xff').substr(0, 16);
  const std::string_view bytes = input.rest();

  const Outcome whole = read(bytes, Feed::kWhole, {}, keep, toHead);
  for (Feed feed : {Feed::kSplits, Feed::kWanted}) {
    const Outcome other = read(bytes, feed, splits, keep, toHead);
    MF_FUZZ_CHECK(other.done == whole.done);
    if (whole.done) {
      MF_FUZZ_CHECK(other.status == whole.status);
      MF_FUZZ_CHECK(other.body == whole.body);
      MF_FUZZ_CHECK(other.bodyBytes == whole.bodyBytes);
    }
  }
  // Whatever follows a reply its framing ends is left for the next: read
  // by bytesWanted, the same reply ends at the same byte with more after it.
  const Outcome wanted = read(bytes, Feed::kWanted, {}, keep, toHead);
  if (wanted.done && !wanted.byEnd) {
    const std::string more = std::string(bytes.substr(0, wanted.used)) +
                             "HTTP/1.1 204 No Content\r\n\r\n";
    const Outcome again = read(more, Feed::kWanted, {}, keep, toHead);
    MF_FUZZ_CHECK(again.done && again.used == wanted.used);
  }
  return 0;
}
