// Response header text as a system HTTP stack hands it over whole ("HTTP/1.1
// 200 OK\r\nName: value\r\n..."), turned into the header lines a reply
// carries. Pure; used by both clients and tested on every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "http/headers.h"
#include "platform/status.h"

namespace upstream {

// The most bytes of header lines a reply may carry, interim replies and
// trailers included, as a block the way they came: beyond it the call
// fails.
inline constexpr std::size_t kReplyHeadBound = 300 * 1024;

platform::Status replyHeadTooLarge();

// One line per header line, in order, repeated names kept apart (each
// "Set-Cookie" on its own). The status line is skipped, values lose the
// white space around them, a folded continuation line joins the line
// before it with one space, and a line without a name and ":" is dropped.
// The block ends at the first empty line.
http::Headers splitHeaderBlock(std::string_view block);

// Whether the reply's body comes in one "gzip" content coding: the one
// case the client asks the system to decode.
bool isGzipCoded(const http::Headers& headers);

// Drops "Content-Encoding" and "Content-Length" from a reply whose body
// was decoded on the way in: they describe bytes the caller never sees.
void dropDecodedFraming(http::Headers& headers);

// The body length a reply to a GET or POST declares (RFC 9112 section
// 6.3), which the bytes read must reach before the body counts as whole:
// none for 1xx, 204 and 304, next to "Transfer-Encoding", or when there
// is no "Content-Length". One length said again, on another line or in a
// list ("42, 42"), is that length; values that differ or are no length
// leave the reply without a framing to trust: an error (kInvalid).
platform::Result<std::optional<std::uint64_t>> declaredBodyLength(
    const http::Headers& headers, int status);

// The same for "Content-Length" values as a system's client lists them,
// one entry per line.
platform::Result<std::optional<std::uint64_t>> contentLengthOf(
    const std::vector<std::string_view>& values);

}  // namespace upstream
