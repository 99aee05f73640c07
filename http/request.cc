#include "http/request.h"

#include <utility>

#include "http/target.h"

namespace http {

using platform::Result;

bool versionSupported(int version) { return version == 10 || version == 11; }

Result<Request, Refusal> requestFromHead(std::string method, std::string target,
                                         int version, Headers header) {
  const std::size_t hosts = header.count("Host");
  if (hosts > 1) return Refusal::kTooManyHosts;
  if (hosts == 0 && version >= 11 && method != "CONNECT") {
    return Refusal::kMissingHost;
  }
  const std::string_view hostHeader = header.get("Host");
  if (!validHost(hostHeader)) return Refusal::kMalformedHost;
  Result<TargetParts, Refusal> parts = parseTarget(method, target);
  if (!parts.ok()) return parts.error();

  Request request;
  request.host = parts->authority ? *parts->authority : std::string(hostHeader);
  request.method = std::move(method);
  request.target = std::move(target);
  request.version = version;
  request.header = std::move(header);
  request.hasScheme = parts->hasScheme;
  request.path = std::move(parts->path);
  request.rawPath = std::move(parts->rawPath);
  request.rawQuery = std::move(parts->rawQuery);
  return request;
}

Result<Request, Refusal> requestFromParsedHead(RequestParser& parser) {
  if (!versionSupported(parser.version())) {
    return Refusal::kVersionNotSupported;
  }
  Result<Request, Refusal> request =
      requestFromHead(parser.method(), parser.target(), parser.version(),
                      std::move(parser.fields()));
  if (!request.ok()) return request;
  request->contentLength = parser.contentLength();
  request->hasBody = !parser.bodyDone();
  return request;
}

}  // namespace http
