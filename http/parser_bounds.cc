#include "http/parser_bounds.h"

#include <algorithm>

#include "http/request_parser.h"

namespace http {
namespace {

// Whether every quoted string of a chunk line ends within it (RFC 9110
// quoted-string, with its backslash escapes).
bool quotesClosed(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!quoted) {
      quoted = line[i] == '"';
    } else if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      quoted = false;
    }
  }
  return !quoted;
}

}  // namespace

platform::Result<bool> checkChunkHead(std::string_view held, bool afterData,
                                      std::size_t maxTrailerBytes) {
  if (afterData) held.remove_prefix(std::min<std::size_t>(2, held.size()));
  const std::size_t lineEnd =
      held.substr(0, maxChunkLineBytes + 2).find("\r\n");
  if (lineEnd == std::string_view::npos) {
    if (held.size() >= maxChunkLineBytes + 2) {
      return platform::Status::invalid("chunk line too long");
    }
    return false;
  }
  const std::string_view line = held.substr(0, lineEnd);
  // Beast 1.74 reads a chunk extension's quoted string up to the end of
  // the buffer rather than of the line, so an open quote would hold the
  // line, and every byte after it, until a closing quote came.
  if (!quotesClosed(line)) {
    return platform::Status::invalid("bad chunk extension");
  }
  // Only a size of zero, in any number of digits, is the last chunk; any
  // other line is no business of the trailer bound (and Beast judges it).
  const std::string_view size =
      line.substr(0, line.find_first_not_of("0123456789abcdefABCDEF"));
  if (size.empty() || size.find_first_not_of('0') != std::string_view::npos) {
    return true;
  }
  // The block runs from after the line to its blank line; with no
  // trailers it is that blank line alone, whose CRLF follows the line's.
  const std::size_t blockStart = lineEnd + 2;
  const std::string_view window = held.substr(0, blockStart + maxTrailerBytes);
  if (window.find("\r\n\r\n", lineEnd) != std::string_view::npos) {
    return true;
  }
  if (held.size() >= blockStart + maxTrailerBytes) {
    return platform::Status::invalid("trailers too long");
  }
  return false;
}

}  // namespace http
