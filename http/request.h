// The Request a parsed request head makes, by the server's rules for the
// version, the "Host" field and the target's forms. Pure; safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/headers.h"
#include "http/message.h"
#include "http/refusal.h"
#include "http/request_parser.h"
#include "platform/status.h"

namespace http {

// HTTP/1.0 and HTTP/1.1; anything else gets 505.
bool versionSupported(int version);

// The request a handler sees, without its body: method, target, version,
// header lines, the host, and the target's parts. The refusal for a request
// the server refuses: more than one "Host", none in HTTP/1.1 (but CONNECT),
// a malformed one, or a target that is no request target.
platform::Result<Request, Refusal> requestFromHead(std::string method,
                                                   std::string target,
                                                   int version, Headers header);

// The request a parsed head makes, its header lines taken from the parser
// and its body's framing known (no reader attached). The refusal for an
// unsupported version, or the one requestFromHead gives.
platform::Result<Request, Refusal> requestFromParsedHead(RequestParser& parser);

// The same, made in place in `out` (a default Request): the server's form,
// which moves no Request. The refusal, if any; `out` is then unspecified.
std::optional<Refusal> readParsedHead(RequestParser& parser, Request& out);

}  // namespace http
