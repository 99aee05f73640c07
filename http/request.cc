#include "http/request.h"

#include <utility>

#include "http/target.h"

namespace http {

using platform::Code;
using platform::Result;
using platform::Status;

bool versionSupported(int version) { return version == 10 || version == 11; }

Result<Request> requestFromHead(std::string method, std::string target,
                                int version, Headers header) {
  const std::size_t hosts = header.count("Host");
  if (hosts > 1) return Status(Code::kInvalid, "too many Host headers");
  if (hosts == 0 && version >= 11 && method != "CONNECT") {
    return Status(Code::kInvalid, "missing required Host header");
  }
  const std::string_view hostHeader = header.get("Host");
  if (!validHost(hostHeader)) {
    return Status(Code::kInvalid, "malformed Host header");
  }
  Result<TargetParts> parts = parseTarget(method, target);
  if (!parts.ok()) return parts.status();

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

Result<Request> requestFromParsedHead(RequestParser& parser) {
  if (!versionSupported(parser.version())) {
    return Status(Code::kInvalid, "505 HTTP Version Not Supported");
  }
  Result<Request> request =
      requestFromHead(parser.method(), parser.target(), parser.version(),
                      std::move(parser.fields()));
  if (!request.ok()) {
    return Status(Code::kInvalid,
                  "400 Bad Request: " + request.status().message());
  }
  request->contentLength = parser.contentLength();
  request->hasBody = !parser.bodyDone();
  return request;
}

}  // namespace http
