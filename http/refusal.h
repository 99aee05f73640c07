// The server's refusals of a request that never reaches a handler. Each has
// its fixed status text, which is the refusal's status line and its body:
// what the wire says is chosen here, never taken from a message made for a
// log.
#pragma once

#include <string_view>

namespace http {

enum class Refusal {
  kMalformed,       // the head does not parse
  kHeaderTooLarge,  // past the header cap
  kTooManyHosts,
  kMissingHost,  // HTTP/1.1 without "Host" (but CONNECT)
  kMalformedHost,
  kEmptyTarget,
  kControlByteInTarget,
  kMalformedConnectAuthority,
  kNotARequestTarget,  // "foo": no path, no scheme, no authority
  kMalformedAuthority,
  kMalformedEscape,  // a "%" not followed by two hex digits
  kVersionNotSupported,
};

// "400 Bad Request: missing required Host header", "505 HTTP Version Not
// Supported", ...
std::string_view refusalText(Refusal refusal);

}  // namespace http
