// A chunked request body as the connection reads it: the input arrives in
// pieces, each body step is handed all that is buffered and not yet used,
// and the handler's buffer is small. The decoded bytes must not depend on
// how the input was split, and the bytes held without progress must stay
// within the body's bound.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "http/request_parser.h"

namespace {

constexpr std::string_view kHead =
    "POST /api HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";

// What a body step may hold undecoded before it must fail: the trailers'
// cap (the header cap, 20,480 bytes), with room for the last piece read.
// A chunk line's own bound is smaller.
constexpr std::size_t kMaxHeldBytes = 20480 + 4096;

struct Outcome {
  bool failed = false;
  bool done = false;
  std::string decoded;
};

// Feeds `body` in pieces of the given sizes (cycled), reading into a
// buffer of `capacity` bytes.
Outcome decode(std::string_view body, std::string_view splits,
               std::size_t capacity) {
  Outcome outcome;
  http::RequestParser parser;
  MF_FUZZ_CHECK(parser.parseHeader(kHead).ok());
  MF_FUZZ_CHECK(parser.chunked());
  std::string buffer;
  std::string out(capacity, '\0');
  std::size_t next = 0;
  std::size_t split = 0;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    if (parser.bodyDone()) {
      outcome.done = true;
      return outcome;
    }
    if (!buffer.empty()) {
      platform::Result<http::RequestParser::BodyStep> step =
          parser.parseBody(buffer, out.data(), capacity);
      if (!step.ok()) {
        outcome.failed = true;
        return outcome;
      }
      MF_FUZZ_CHECK(step->consumed <= buffer.size());
      MF_FUZZ_CHECK(step->produced <= capacity);
      outcome.decoded.append(out.data(), step->produced);
      buffer.erase(0, step->consumed);
      if (step->produced > 0 || step->consumed > 0) continue;
      if (parser.bodyDone()) continue;
      // No progress: the step needs more input than it holds.
      MF_FUZZ_CHECK(buffer.size() <= kMaxHeldBytes);
    }
    if (next == body.size()) return outcome;  // cut short
    std::size_t piece = body.size() - next;
    if (!splits.empty()) {
      piece = std::min<std::size_t>(
          piece,
          1 + static_cast<unsigned char>(splits[split++ % splits.size()]));
    }
    buffer.append(body.substr(next, piece));
    next += piece;
  }
  MF_FUZZ_CHECK(false && "body steps never end");
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Input input(data, size);
  const std::size_t capacity = 1 + input.byte() % 64;
  const std::string_view splits = input.piece('\xff').substr(0, 16);
  const std::string_view body = input.rest();

  const Outcome whole = decode(body, {}, 1 << 16);
  const Outcome pieces = decode(body, splits, capacity);
  MF_FUZZ_CHECK(whole.done == pieces.done);
  MF_FUZZ_CHECK(whole.failed == pieces.failed);
  if (whole.done) {
    MF_FUZZ_CHECK(whole.decoded == pieces.decoded);
  } else {
    // Cut short or failed: what was decoded before agrees.
    const std::string& shorter = whole.decoded.size() < pieces.decoded.size()
                                     ? whole.decoded
                                     : pieces.decoded;
    const std::string& longer =
        &shorter == &whole.decoded ? pieces.decoded : whole.decoded;
    MF_FUZZ_CHECK(longer.compare(0, shorter.size(), shorter) == 0);
  }
  // Never more body than bytes on the wire.
  MF_FUZZ_CHECK(whole.decoded.size() <= body.size());
  return 0;
}
