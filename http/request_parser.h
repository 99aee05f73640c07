// The HTTP/1.1 request syntax: request line, fields, Content-Length and
// chunked bodies. The connection finds the header's end and enforces the
// size cap itself; this decodes what it hands over.
//
// One parser per request; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.h"
#include "platform/status.h"

namespace http {

// The longest chunk-size line, extensions included, that a body may carry.
// Clients send a hex size and at most a short extension; the bound keeps
// a line that never ends from being held in memory.
inline constexpr std::size_t maxChunkLineBytes = 4096;

class RequestParser {
 public:
  // `maxTrailerBytes` bounds the trailer block after the last chunk, its
  // closing blank line included; the server passes its header cap.
  explicit RequestParser(std::size_t maxTrailerBytes = 20480);
  ~RequestParser();
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // Parses a complete header block, through its blank line. kInvalid for a
  // malformed request line or field, or body framing that is conflicting
  // or cannot be known (a Transfer-Encoding that does not end in chunked).
  platform::Status parseHeader(std::string_view header);

  const std::string& method() const;
  const std::string& target() const;
  int version() const;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers& fields();
  std::optional<std::uint64_t> contentLength() const;
  bool chunked() const;

  // The body has been parsed to its end (or there is none).
  bool bodyDone() const;

  struct BodyStep {
    std::size_t consumed = 0;  // bytes of `input` used
    std::size_t produced = 0;  // body bytes written to `out`
  };
  // Decodes body bytes from `input` into `out`. A step that consumes and
  // produces nothing needs more input. kInvalid for malformed chunking, and
  // for a chunk-size line or trailer block that outgrows its bound, which
  // is judged on the bytes at the start of `input`, so the caller holds at
  // most that much undecoded input however the bytes arrive.
  platform::Result<BodyStep> parseBody(std::string_view input, char* out,
                                       std::size_t capacity);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
