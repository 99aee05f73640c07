// What Beast's parsers leave unbounded or get wrong in Boost 1.74, set
// right once for the request parser and the reply parser. Private to
// http/: only its parsers include it.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/status.h"

namespace http {

// Turns Beast's own body limit off: the callers bound what they keep.
template <bool isRequest>
void liftBodyLimit(boost::beast::http::basic_parser<isRequest>& parser) {
  // Not boost::none: Boost 1.74 compares the declared length with an
  // empty optional and refuses every body.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

// Beast takes a chunk-size line, or the last chunk's line with the
// trailers, only once all of it is in the buffer, and sets no bound on
// either: so the bounds are judged here, on the bytes at the start of
// `held`, before Beast is offered them. `afterData` says a CRLF ending the
// previous chunk's data comes first. kInvalid for a chunk line longer
// than maxChunkLineBytes, an open quote in it, or trailers longer than
// `maxTrailerBytes`; otherwise whether all of the line, and after the last
// chunk's line the trailers through their blank line, is in `held`.
// Beast is offered them only then: Boost 1.74, offered the last chunk's
// line before the blank line, asserts on the next offer when no chunk of
// data came before it (an empty body).
platform::Result<bool> checkChunkHead(std::string_view held, bool afterData,
                                      std::size_t maxTrailerBytes);

}  // namespace http
