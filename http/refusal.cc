/*
 * Holds the fixed wire text of the refusals, chosen by a switch over the enum alone.
 */
#include "http/refusal.h"

namespace http {

// The text opens with the three-digit status because it serves as the status line too, so a new
// one needs that form. The views point to string literals and stay valid for the whole run.
std::string_view refusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::kMalformed:
      return "400 Bad Request";
    case Refusal::kHeaderTooLarge:
      return "431 Request Header Fields Too Large";
    case Refusal::kTooManyHosts:
      return "400 Bad Request: too many Host headers";
    case Refusal::kMissingHost:
      return "400 Bad Request: missing required Host header";
    case Refusal::kMalformedHost:
      return "400 Bad Request: malformed Host header";
    case Refusal::kEmptyTarget:
      return "400 Bad Request: empty request target";
    case Refusal::kControlByteInTarget:
      return "400 Bad Request: control byte in target";
    case Refusal::kMalformedConnectAuthority:
      return "400 Bad Request: malformed CONNECT authority";
    case Refusal::kNotARequestTarget:
      return "400 Bad Request: invalid URI for request";
    case Refusal::kMalformedAuthority:
      return "400 Bad Request: malformed authority";
    case Refusal::kMalformedEscape:
      return "400 Bad Request: malformed escape in path";
    case Refusal::kVersionNotSupported:
      return "505 HTTP Version Not Supported";
  }
  // Reached only by a value that is none of the enumerators; without a default label, compilers
  // can warn of an enumerator left out above.
  return "400 Bad Request";
}

}  // namespace http
