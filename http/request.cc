/*
 * Turns a request head into a Request, or into the Refusal that says why not. Each way in ends in
 * fillFromHead(), which finishes its checks of Host and target before it moves the header lines.
 * The way from a parser checks the version first and adds the body's framing last; it moves the
 * fields out of the parser, so a head is good for one successful read.
 */
#include "http/request.h"

#include <utility>

#include "http/target.h"

namespace http {

using platform::Result;

bool versionSupported(int version) { return version == 10 || version == 11; }

namespace {

// Fills `request` in place: a Request holds a dozen members, and moving
// one cost about as much as making it.
std::optional<Refusal> fillFromHead(Request& request, std::string_view method,
                                    std::string_view target, int version,
                                    Headers& header) {
  const std::size_t hosts = header.count("Host");
  if (hosts > 1) return Refusal::kTooManyHosts;
  // HTTP/1.0 may leave Host out, and CONNECT names its host in the target.
  if (hosts == 0 && version >= 11 && method != "CONNECT") {
    return Refusal::kMissingHost;
  }
  const std::string_view hostHeader = header.get("Host");
  if (!validHost(hostHeader)) return Refusal::kMalformedHost;
  Result<TargetParts, Refusal> parts = parseTarget(method, target);
  if (!parts.ok()) return parts.error();

  // An authority in the target wins over the Host field, which had to be valid all the same.
  if (parts->authority) {
    request.host = std::move(*parts->authority);
  } else {
    // Copied before header is moved below, as hostHeader may view text that header owns.
    request.host.assign(hostHeader);
  }
  request.method.assign(method);
  request.target.assign(target);
  request.version = version;
  request.header = std::move(header);
  request.hasScheme = parts->hasScheme;
  request.path = std::move(parts->path);
  request.rawPath = std::move(parts->rawPath);
  request.rawQuery = std::move(parts->rawQuery);
  return std::nullopt;
}

}  // namespace

Result<Request, Refusal> requestFromHead(std::string method, std::string target,
                                         int version, Headers header) {
  Request request;
  if (std::optional<Refusal> refused =
          fillFromHead(request, method, target, version, header)) {
    return *refused;
  }
  return request;
}

std::optional<Refusal> readParsedHead(RequestParser& parser, Request& out) {
  if (!versionSupported(parser.version())) {
    return Refusal::kVersionNotSupported;
  }
  if (std::optional<Refusal> refused =
          fillFromHead(out, parser.method(), parser.target(), parser.version(),
                       parser.fields())) {
    return refused;
  }
  out.contentLength = parser.contentLength();
  // A parser already done at the end of the head has no body to read.
  out.hasBody = !parser.bodyDone();
  return std::nullopt;
}

Result<Request, Refusal> requestFromParsedHead(RequestParser& parser) {
  Request request;
  if (std::optional<Refusal> refused = readParsedHead(parser, request)) {
    return *refused;
  }
  return request;
}

}  // namespace http
