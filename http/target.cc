#include "http/target.h"

#include <array>

#include "http/text.h"

namespace http {
namespace {

constexpr bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A table of the bytes in `extra` and the ASCII letters and digits: the
// checks below look at every byte of every request's target and Host.
constexpr std::array<bool, 256> byteSet(std::string_view extra) {
  std::array<bool, 256> set{};
  for (int c = 0; c < 256; ++c) {
    set[static_cast<std::size_t>(c)] =
        isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c));
  }
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// The bytes that canonical escaping leaves as they are.
constexpr std::array<bool, 256> kPlainPathBytes = byteSet("-._~$&+,/:;=@");
constexpr std::array<bool, 256> kHostBytes = byteSet("-._~!$&'()*+,;=:[]%");

bool plainPathByte(char c) {
  return kPlainPathBytes[static_cast<unsigned char>(c)];
}

bool hasControlByte(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The length of a leading "scheme:" without the colon; 0 when there is none.
std::size_t schemeLength(std::string_view target) {
  if (target.empty() || !isAlpha(target[0])) return 0;
  for (std::size_t i = 1; i < target.size(); ++i) {
    const char c = target[i];
    if (c == ':') return i;
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
      return 0;
    }
  }
  return 0;
}

// Fills path, rawPath and rawQuery from the part of a target that starts
// with the path. False for a malformed escape.
bool splitPathAndQuery(std::string_view rest, TargetParts& out) {
  const std::size_t question = rest.find('?');
  std::string_view sentPath = rest.substr(0, question);
  if (question != std::string_view::npos) {
    out.rawQuery = std::string(rest.substr(question + 1));
  }
  // The common path has no escape and nothing to escape: it decodes to
  // itself and escapes back to itself, so neither needs to be made.
  bool plain = true;
  for (char c : sentPath) plain = plain && plainPathByte(c);
  if (plain) {
    out.path = std::string(sentPath);
    return true;
  }
  std::optional<std::string> decoded = unescapePath(sentPath);
  if (!decoded) return false;
  if (canonicalEscapePath(*decoded) != sentPath) {
    out.rawPath = std::string(sentPath);
  }
  out.path = std::move(*decoded);
  return true;
}

}  // namespace

std::optional<std::string> unescapePath(std::string_view escaped) {
  return percentDecode(escaped);
}

std::string canonicalEscapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (plainPathByte(c)) {
      out += c;
    } else {
      appendPercentByte(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

bool validHost(std::string_view host) {
  for (char c : host) {
    if (!kHostBytes[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

platform::Result<TargetParts, Refusal> parseTarget(std::string_view method,
                                                   std::string_view target) {
  if (target.empty()) return Refusal::kEmptyTarget;
  if (hasControlByte(target)) return Refusal::kControlByteInTarget;
  TargetParts out;

  if (method == "CONNECT" && target[0] != '/') {
    // Authority form: "host:port" and nothing else.
    if (!validHost(target)) return Refusal::kMalformedConnectAuthority;
    out.authority = std::string(target);
    return out;
  }
  if (target == "*") {
    // No path is ever served for the asterisk form; it is kept as sent so
    // that nothing downstream takes it for a canonical path.
    out.path = "*";
    out.rawPath = "*";
    return out;
  }
  if (target[0] == '/') {
    if (!splitPathAndQuery(target, out)) return Refusal::kMalformedEscape;
    return out;
  }

  const std::size_t scheme = schemeLength(target);
  if (scheme == 0) return Refusal::kNotARequestTarget;
  out.hasScheme = true;
  std::string_view rest = target.substr(scheme + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    // Userinfo is no part of the host the request names.
    if (const std::size_t at = authority.rfind('@');
        at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    if (!validHost(authority)) return Refusal::kMalformedAuthority;
    if (!authority.empty()) out.authority = std::string(authority);
    rest =
        end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (!splitPathAndQuery(rest, out)) return Refusal::kMalformedEscape;
  return out;
}

}  // namespace http
