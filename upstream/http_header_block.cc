#include "upstream/http_header_block.h"

#include <cstddef>
#include <string>
#include <vector>

#include "http/text.h"

namespace upstream {

http::Headers splitHeaderBlock(std::string_view block) {
  std::vector<http::HeaderLine> lines;
  bool first = true;
  bool lastWasHeader = false;
  while (!block.empty()) {
    std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      continue;  // the status line
    }
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      // obs-fold (RFC 9112 section 5.2): the continuation stands for one
      // space in the value of the line before.
      const std::string_view more = http::trimOws(line);
      if (lastWasHeader && !more.empty()) {
        std::string& value = lines.back().second;
        if (!value.empty()) value += ' ';
        value.append(more);
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    const std::string_view name =
        line.substr(0, colon == std::string_view::npos ? 0 : colon);
    lastWasHeader = http::isToken(name);
    if (!lastWasHeader) continue;
    lines.emplace_back(std::string(name),
                       std::string(http::trimOws(line.substr(colon + 1))));
  }
  return http::Headers(std::move(lines));
}

bool isGzipCoded(const http::Headers& headers) {
  const std::vector<std::string_view> codings =
      headers.values("Content-Encoding");
  return codings.size() == 1 && http::equalsIgnoringCase(codings[0], "gzip");
}

void dropDecodedFraming(http::Headers& headers) {
  headers.del("Content-Encoding");
  headers.del("Content-Length");
}

platform::Status replyHeadTooLarge() {
  return platform::Status(platform::Code::kInvalid,
                          "upstream reply's header lines pass " +
                              std::to_string(kReplyHeadBound) + " bytes");
}

platform::Result<std::optional<std::uint64_t>> contentLengthOf(
    const std::vector<std::string_view>& values) {
  std::optional<std::uint64_t> length;
  for (std::string_view rest : values) {
    // "Content-Length: 42, 42" is one length said twice.
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::optional<std::uint64_t> number =
          http::parseDigits(http::trimOws(rest.substr(0, comma)));
      if (!number || (length && *length != *number)) {
        return platform::Status(
            platform::Code::kInvalid,
            "upstream reply's Content-Length is malformed or differs");
      }
      length = number;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return length;
}

platform::Result<std::optional<std::uint64_t>> declaredBodyLength(
    const http::Headers& headers, int status) {
  if ((status >= 100 && status < 200) || status == 204 || status == 304 ||
      headers.has("Transfer-Encoding")) {
    return std::optional<std::uint64_t>();
  }
  return contentLengthOf(headers.values("Content-Length"));
}

}  // namespace upstream
