// The request and reply types that handlers of the local HTTP server see.
// Game-agnostic: nothing here knows the game.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/headers.h"
#include "http/text.h"
#include "platform/file.h"
#include "platform/status.h"

namespace http {

// The request body as it arrives. read() yields up to n bytes, 0 at the end
// of the body, and an error when the body is cut short or its read deadline
// passes. Only the request's own thread reads it.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual platform::Result<std::size_t> read(char* buffer, std::size_t n) = 0;
};

struct Request {
  std::string method;  // exactly as sent
  std::string target;  // exactly as sent
  int version = 11;    // 10 for HTTP/1.0, 11 for HTTP/1.1

  // The authority the request names: the absolute-form or CONNECT
  // authority, else the one "Host" header; empty when there is none.
  std::string host;
  // The target is in absolute form (it has a scheme).
  bool hasScheme = false;
  // The percent-decoded path; empty for a CONNECT authority.
  std::string path;
  // The path as sent, kept only when canonical escaping of `path` does not
  // give it back byte for byte.
  std::optional<std::string> rawPath;
  // The text after the first "?" of the target, as sent.
  std::string rawQuery;

  // Trimmed of spaces and tabs on lookup, as RFC 9110 5.5 has values.
  Headers header;

  // The declared body length; nullopt for a chunked body.
  std::optional<std::uint64_t> contentLength;
  bool hasBody = false;
  BodyReader* body = nullptr;

  // Whether the client has gone away. It can tell only once the body has
  // been read to its end, since until then any input is body. Call on the
  // request's own thread.
  std::function<bool()> clientGone;

  // Ends some of the kept-alive connections that wait for their next
  // request, for a handler that found the system out of descriptors or
  // memory, so that the next request finds some. Empty where no server
  // runs the request. Call on the request's own thread.
  std::function<void()> reclaimIdle;
};

// Writes one reply. Used by the request's own thread, except
// markRequestTooLarge, which any thread may call.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The reply's header lines. Setting a name replaces every earlier value
  // of it; add() keeps earlier values (for Set-Cookie). Lookups trim, but
  // what goes on the wire is each value exactly as set.
  virtual Headers& header() = 0;

  // Sends the status line and header. Only the first call counts.
  virtual void writeHeader(int status) = 0;

  // Writes body bytes, sending a 200 header first when none was sent.
  // The server frames the body: with "Content-Length" when the handler set
  // one or the whole body is short, otherwise chunked.
  virtual platform::Status write(std::string_view data) = 0;

  // Writes `length` bytes of the file from `offset` as body bytes, straight
  // from the file to the connection where the system can.
  virtual platform::Status writeFile(platform::ReadFile& file,
                                     std::uint64_t offset,
                                     std::uint64_t length) = 0;

  // The request body outgrew a handler's limit: the reply carries
  // "Connection: close" and the connection ends after it.
  virtual void markRequestTooLarge() = 0;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void ServeHTTP(ResponseWriter& w, Request& r) = 0;
};

// The standard reason phrase of a status ("Not Found"); "" when unknown.
std::string_view reasonPhrase(int status);

// The plain-text error reply: drops "Content-Length", sets "Content-Type"
// to "text/plain; charset=utf-8" and "X-Content-Type-Options" to
// "nosniff", keeps every other header, and writes the text and a line feed.
void plainError(ResponseWriter& w, int status, std::string_view text);

// The not-found reply, "404 page not found".
void notFound(ResponseWriter& w);

}  // namespace http
