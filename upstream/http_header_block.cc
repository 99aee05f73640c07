#include "upstream/http_header_block.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

namespace upstream {

namespace {

std::string_view trimWhiteSpace(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// RFC 9110 token characters: what a field name may hold.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

HeaderLines splitHeaderBlock(std::string_view block) {
  HeaderLines lines;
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
      const std::string_view more = trimWhiteSpace(line);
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
    lastWasHeader =
        !name.empty() && std::all_of(name.begin(), name.end(), isTokenChar);
    if (!lastWasHeader) continue;
    lines.emplace_back(std::string(name),
                       std::string(trimWhiteSpace(line.substr(colon + 1))));
  }
  return lines;
}

bool isGzipCoded(const HeaderLines& headers) {
  int codings = 0;
  bool gzip = false;
  for (const auto& [name, value] : headers) {
    if (!equalsIgnoringCase(name, "Content-Encoding")) continue;
    ++codings;
    gzip = equalsIgnoringCase(trimWhiteSpace(value), "gzip");
  }
  return codings == 1 && gzip;
}

void dropDecodedFraming(HeaderLines& headers) {
  std::erase_if(headers, [](const auto& line) {
    return equalsIgnoringCase(line.first, "Content-Encoding") ||
           equalsIgnoringCase(line.first, "Content-Length");
  });
}

std::optional<std::uint64_t> declaredBodyLength(const HeaderLines& headers,
                                                int status, bool headRequest) {
  if (headRequest || (status >= 100 && status < 200) || status == 204 ||
      status == 304) {
    return std::nullopt;
  }
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : headers) {
    if (equalsIgnoringCase(name, "Transfer-Encoding")) return std::nullopt;
    if (!equalsIgnoringCase(name, "Content-Length")) continue;
    // "Content-Length: 42, 42" is one length said twice.
    std::string_view rest = value;
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string_view item = trimWhiteSpace(rest.substr(0, comma));
      std::uint64_t number = 0;
      const auto [end, error] =
          std::from_chars(item.data(), item.data() + item.size(), number);
      if (item.empty() || error != std::errc() ||
          end != item.data() + item.size() || (length && *length != number)) {
        return std::nullopt;
      }
      length = number;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return length;
}

}  // namespace upstream
