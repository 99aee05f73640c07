// The request body as a handler reads it: decoded by the request's parser
// from the bytes its connection has received, more of them fetched as the
// decoding needs. Failures are sticky. Only the request's own thread uses
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "http/message.h"
#include "http/request_parser.h"
#include "platform/status.h"

namespace http {

class RequestBody final : public BodyReader {
 public:
  // Receives more bytes into `input`: how many, 0 at the end of the stream.
  using More = std::function<platform::Result<std::size_t>()>;

  // `input` holds the bytes received after the header; decoded bytes are
  // taken off its front.
  RequestBody(RequestParser& parser, std::string& input, More more);

  // Called before the first read; sends "100 Continue" when asked for.
  std::function<platform::Status()> beforeFirstRead;

  platform::Result<std::size_t> read(char* out, std::size_t n) override;

  bool started() const { return !beforeFirstRead; }
  bool done() const { return parser_.bodyDone(); }
  bool failed() const { return !failure_.ok(); }
  std::uint64_t bytesRead() const { return read_; }
  // The body's bytes as sent, chunk framing and trailers included.
  std::uint64_t wireBytesRead() const { return wireRead_; }

 private:
  platform::Status fail(platform::Status s);

  RequestParser& parser_;
  std::string& input_;
  const More more_;
  platform::Status failure_;
  std::uint64_t read_ = 0;
  std::uint64_t wireRead_ = 0;
};

}  // namespace http
