// The connection's decisions about one reply, as pure functions: how its
// body is framed on the wire, what its header says about the connection,
// what becomes of a request body the handler left unread, and whether the
// connection may carry another request. No I/O; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/date.h"
#include "http/headers.h"

namespace http {

// 1xx, 204 and 304 replies carry no body (RFC 9110 6.4.1).
bool statusAllowsBody(int status);

// A reply shorter than this, when the handler ends, goes out with a
// "Content-Length"; from this size on it is sent chunked as it is written.
inline constexpr std::size_t bufferBeforeChunkingBytes = 512;

enum class Framing {
  kNone,        // no body: the status allows none, or a HEAD reply of nothing
  kDeclared,    // the handler's own "Content-Length", kept as it set it
  kLength,      // a "Content-Length" of everything the handler wrote
  kChunked,     // "Transfer-Encoding: chunked", sent as it is written
  kUntilClose,  // HTTP/1.0 has no chunking: the body ends with the connection
};

struct FramingFacts {
  int status = 200;
  bool head = false;  // the request's method is HEAD
  int version = 11;   // the request's version
  // The length the handler declared when it set the status.
  std::optional<std::uint64_t> declared = std::nullopt;
  // The handler has returned, so the whole body is known.
  bool handlerDone = false;
  std::uint64_t written = 0;  // body bytes the handler wrote so far
};

// Decided once, when the header goes out.
Framing chooseFraming(const FramingFacts& facts);

// The length a reply header declares: its first "Content-Length" value
// exactly as the handler set it. A value with spaces around it, or of
// anything but digits, declares nothing: it is replaced by the real length.
std::optional<std::uint64_t> declaredLength(const Headers& reply);

// Whether a comma-separated value holds the token, in any letter case.
bool listHasToken(std::string_view value, std::string_view token);

// Whether the client asks for the connection to stay open: HTTP/1.1 unless
// it says "close", HTTP/1.0 only when it says "keep-alive".
bool requestWantsKeepAlive(int version, const Headers& request);

// The request body's state when the reply's header is about to go.
struct RequestBodyFacts {
  bool hasBody = false;
  bool done = false;      // read to its end
  bool failed = false;    // cut short, malformed, or its deadline passed
  bool started = false;   // the handler began reading it
  bool tooLarge = false;  // the handler marked it too large
  // nullopt for a chunked body.
  std::optional<std::uint64_t> contentLength = std::nullopt;
  std::uint64_t bytesRead = 0;  // decoded body bytes the handler read
};

enum class UnreadBody {
  kSettled,  // nothing is left to read
  kDrain,    // read the rest away (within kMaxDrainWireBytes) and go on
  kClose,    // the connection ends after the reply
};

// A handler that leaves this much of a declared body unread gets its
// connection closed instead of the body drained: draining it would cost
// more than a new connection. Counted in bytes off the wire, since chunk
// framing can carry one body byte in thousands.
inline constexpr std::uint64_t kMaxDrainWireBytes = 262144;

UnreadBody planUnreadBody(const RequestBodyFacts& facts);

struct KeepAliveFacts {
  bool requestWants = true;        // requestWantsKeepAlive
  bool requestBodySettled = true;  // nothing of the body is left unread
  bool tooLarge = false;           // the handler marked the body too large
  bool stopping = false;           // the server is stopping
  bool replySaysClose = false;     // the handler's "Connection" says close
  Framing framing = Framing::kLength;
};

// What the reply's "Connection" header says: whether the connection stays
// open after it.
bool keepAliveInHeader(const KeepAliveFacts& facts);

struct ReplyEndFacts {
  bool headerKeptAlive = true;     // keepAliveInHeader, when the header went
  bool sendFailed = false;         // a send to the peer failed
  bool bodyShort = false;          // fewer bytes sent than declared
  bool requestBodyFailed = false;  // what is left would read as a request
};

// Once the handler has returned: whether the connection may carry the next
// request.
bool mayKeepOpen(const ReplyEndFacts& facts);

// Sets the header lines the server owns: the framing's "Content-Length" or
// "Transfer-Encoding", "Date" when the handler set none, and "Connection".
// `written` is the body length for Framing::kLength.
void finishReplyHeader(Headers& header, Framing framing, std::uint64_t written,
                       bool keepAlive, int requestVersion, Seconds now);

// The status line and header block, through the blank line. A value that
// holds a line break is left out: it would start a header of its own.
std::string renderReplyHead(int status, const Headers& header);
// The same into `out`, in place of what it held, reusing its room.
void renderReplyHead(int status, const Headers& header, std::string& out);

// The server's own reply to a request that never reaches the handler: the
// status line text is the plain-text body too, and the connection closes.
std::string rawReply(std::string_view statusText);

}  // namespace http
