// The HTTP/1.1 reply syntax, for the clients of the local server (the
// studio's probe, the tests): the status line, the fields, and a body
// framed by Content-Length, by chunks, or by the end of the stream, as
// RFC 9112 section 6.3 frames a reply. Bounded: the head and each chunk
// line by a cap, the body kept up to a cap and only counted past it.
//
// One parser per reply; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/headers.h"
#include "platform/status.h"

namespace http {

class ReplyParser {
 public:
  // `maxHeadBytes` bounds the status line and fields with their blank
  // line, and the trailers; `keepBodyBytes` the body kept. `toHead`: the
  // reply answers a HEAD, so no body follows whatever the head declares.
  ReplyParser(std::size_t maxHeadBytes, std::size_t keepBodyBytes,
              bool toHead = false);
  ~ReplyParser();
  ReplyParser(const ReplyParser&) = delete;
  ReplyParser& operator=(const ReplyParser&) = delete;

  // Parses what it can of the bytes; the start of a head or chunk line not
  // yet ended is held until more come. Bytes after the reply's end are
  // left alone. kInvalid, with the reason, for a malformed reply or one
  // past its bounds.
  platform::Status put(std::string_view bytes);

  // The stream has ended: that ends a body framed by the end of the
  // stream. kClosed when no byte came; kInvalid when the reply is cut off.
  platform::Status putEnd();

  bool done() const;
  bool headDone() const;

  // How many more bytes surely belong to this reply, so that a reader
  // that takes no more than this never reads into a next reply on the
  // same connection: 1 while the head or a chunk line is read, the bytes
  // left of a body's declared length or of a chunk, SIZE_MAX for a body
  // that the end of the stream ends, 0 once done.
  std::size_t bytesWanted() const;

  int status() const;
  const Headers& fields() const;
  // The first keepBodyBytes of the body, chunks decoded.
  const std::string& body() const;
  // All of the body's bytes so far, kept or not.
  std::uint64_t bodyBytes() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
