#include "upstream/proxy_env.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string>
#include <utility>

#include "http/text.h"
#include "platform/process.h"

namespace upstream {

using platform::Code;
using platform::Result;
using platform::Status;
namespace {

std::optional<std::uint16_t> parsePort(std::string_view text) {
  if (text.size() > 5) return std::nullopt;
  const std::optional<std::uint64_t> value = http::parseDigits(text);
  if (!value || *value == 0 || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

bool parseIpv4(std::string_view text, std::uint8_t* out) {
  for (int i = 0; i < 4; ++i) {
    const std::size_t dot = text.find('.');
    const std::string_view part = i < 3 ? text.substr(0, dot) : text;
    if (i < 3 && dot == std::string_view::npos) return false;
    // Leading zeros are refused: some parsers read them as octal, so the
    // same text would name another host elsewhere.
    const std::optional<std::uint64_t> value = http::parseDigits(part);
    if (!value || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
        *value > 255) {
      return false;
    }
    out[i] = static_cast<std::uint8_t>(*value);
    if (i < 3) text.remove_prefix(dot + 1);
  }
  return true;
}

bool isHexDigit(char c) { return http::hexDigitValue(c) >= 0; }

// The 16-bit groups of one side of "::"; a dotted IPv4 part is allowed as
// the last piece when `allowIpv4Tail`.
bool parseIpv6Groups(std::string_view text, bool allowIpv4Tail,
                     std::vector<std::uint8_t>& bytes) {
  if (text.empty()) return true;
  while (true) {
    const std::size_t colon = text.find(':');
    const std::string_view piece = text.substr(0, colon);
    if (colon == std::string_view::npos && allowIpv4Tail &&
        piece.find('.') != std::string_view::npos) {
      std::uint8_t v4[4];
      if (!parseIpv4(piece, v4)) return false;
      bytes.insert(bytes.end(), v4, v4 + 4);
      return true;
    }
    if (piece.empty() || piece.size() > 4 ||
        !std::all_of(piece.begin(), piece.end(), isHexDigit)) {
      return false;
    }
    unsigned value = 0;
    std::from_chars(piece.data(), piece.data() + piece.size(), value, 16);
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
    if (colon == std::string_view::npos) return true;
    text.remove_prefix(colon + 1);
  }
}

bool parseIpv6(std::string_view text, IpAddress& out) {
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> tail;
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!parseIpv6Groups(text, true, head) || head.size() != 16) return false;
  } else {
    const std::string_view after = text.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) return false;
    if (!parseIpv6Groups(text.substr(0, gap), false, head) ||
        !parseIpv6Groups(after, true, tail) || head.size() + tail.size() > 14) {
      return false;
    }
  }
  out.fill(0);
  std::copy(head.begin(), head.end(), out.begin());
  std::copy(tail.begin(), tail.end(), out.end() - tail.size());
  return true;
}

bool inNetwork(const IpAddress& address, const IpAddress& network,
               int prefixBits) {
  for (std::size_t bit = 0; bit < static_cast<std::size_t>(prefixBits); ++bit) {
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
    if ((address[bit / 8] & mask) != (network[bit / 8] & mask)) return false;
  }
  return true;
}

// A proxy host goes into WinHTTP's proxy list, where ";" and white space
// separate entries: only the characters of a host name are let through.
bool isHostName(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

// "host", "host:port", "[v6]" or "[v6]:port"; the port text is left to
// the caller. False when brackets do not pair up.
bool splitHostPort(std::string_view text, std::string_view& host,
                   std::optional<std::string_view>& port) {
  port.reset();
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    port = rest.substr(1);
    return true;
  }
  const std::size_t colon = text.rfind(':');
  // More than one colon and no brackets: an IPv6 address alone.
  if (colon == std::string_view::npos || text.find(':') != colon) {
    host = text;
    return true;
  }
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  return true;
}

}  // namespace

ProxyVariables proxyVariables(
    const std::function<std::optional<std::string>(const std::string& name)>&
        lookup) {
  auto pick = [&](const std::string& upper, const std::string& lower) {
    std::optional<std::string> value = lookup(upper);
    if (!value || value->empty()) value = lookup(lower);
    return value.value_or(std::string());
  };
  return ProxyVariables{pick("HTTPS_PROXY", "https_proxy"),
                        pick("NO_PROXY", "no_proxy")};
}

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  IpAddress address{};
  if (text.find(':') == std::string_view::npos) {
    address[10] = 0xff;
    address[11] = 0xff;
    if (!parseIpv4(text, address.data() + 12)) return std::nullopt;
    return address;
  }
  if (!parseIpv6(text, address)) return std::nullopt;
  return address;
}

Result<std::optional<ProxyServer>> parseProxyUrl(std::string_view url) {
  if (url.empty()) return std::optional<ProxyServer>();
  std::string_view rest = url;
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd != std::string_view::npos) {
    const std::string scheme = http::toLowerAscii(url.substr(0, schemeEnd));
    if (scheme != "http") {
      return Status(Code::kInvalid,
                    "proxy scheme \"" + scheme + "\" is not supported");
    }
    rest = url.substr(schemeEnd + 3);
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    return Status(Code::kInvalid, "proxy credentials are not supported");
  }
  std::string_view host;
  std::optional<std::string_view> portText;
  if (!splitHostPort(authority, host, portText)) {
    return Status(Code::kInvalid, "malformed proxy address");
  }
  const bool bracketed = !authority.empty() && authority.front() == '[';
  const bool hostOk = bracketed ? parseIpAddress(host).has_value() &&
                                      host.find(':') != std::string_view::npos
                                : isHostName(host);
  if (!hostOk) return Status(Code::kInvalid, "malformed proxy host");
  ProxyServer proxy{std::string(host), 80};
  if (portText && !portText->empty()) {
    std::optional<std::uint16_t> port = parsePort(*portText);
    if (!port) return Status(Code::kInvalid, "malformed proxy port");
    proxy.port = *port;
  }
  return std::optional<ProxyServer>(std::move(proxy));
}

NoProxyList::NoProxyList(std::string_view list) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string entry =
        http::toLowerAscii(http::trimOws(list.substr(0, comma)));
    list.remove_prefix(comma == std::string_view::npos ? list.size()
                                                       : comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") {
      everyHost_ = true;
      continue;
    }
    const std::size_t slash = entry.find('/');
    if (slash != std::string::npos) {
      const std::optional<IpAddress> network =
          parseIpAddress(std::string_view(entry).substr(0, slash));
      const std::string_view bitsText =
          std::string_view(entry).substr(slash + 1);
      const std::optional<std::uint64_t> bitsValue =
          http::parseDigits(bitsText);
      if (!network || !bitsValue || bitsText.size() > 3) continue;
      const int bits = static_cast<int>(*bitsValue);
      const bool v4 = entry.find(':') == std::string::npos;
      if (bits > (v4 ? 32 : 128)) continue;
      networks_.push_back(Network{*network, v4 ? bits + 96 : bits});
      continue;
    }
    std::string_view host;
    std::optional<std::string_view> portText;
    if (!splitHostPort(entry, host, portText) || host.empty()) continue;
    std::optional<std::uint16_t> port;
    if (portText) {
      port = parsePort(*portText);
      // A port that no URL can have makes an entry that never matches.
      if (!port) continue;
    }
    if (std::optional<IpAddress> ip = parseIpAddress(host)) {
      ips_.push_back(Ip{*ip, port});
      continue;
    }
    if (host.starts_with("*.")) host.remove_prefix(1);
    const bool alsoItself = host.front() != '.';
    std::string suffix = alsoItself ? "." : "";
    suffix.append(host);
    if (suffix.size() < 2) continue;
    domains_.push_back(Domain{std::move(suffix), alsoItself, port});
  }
}

bool NoProxyList::matches(std::string_view host, std::uint16_t port) const {
  if (everyHost_) return true;
  std::string name = http::toLowerAscii(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (std::optional<IpAddress> ip = parseIpAddress(name)) {
    for (const Network& network : networks_) {
      if (inNetwork(*ip, network.address, network.prefixBits)) return true;
    }
    for (const Ip& entry : ips_) {
      if (entry.address == *ip && (!entry.port || *entry.port == port)) {
        return true;
      }
    }
  }
  for (const Domain& entry : domains_) {
    const bool under =
        name.size() > entry.suffix.size() && name.ends_with(entry.suffix);
    const bool itself =
        entry.alsoItself &&
        std::string_view(name) == std::string_view(entry.suffix).substr(1);
    if ((under || itself) && (!entry.port || *entry.port == port)) return true;
  }
  return false;
}

std::string proxyAuthority(const ProxyServer& proxy) {
  const std::string port = std::to_string(proxy.port);
  if (proxy.host.find(':') != std::string::npos) {
    return "[" + proxy.host + "]:" + port;
  }
  return proxy.host + ":" + port;
}

ProxyFromEnvironment::ProxyFromEnvironment()
    : ProxyFromEnvironment(platform::getEnv) {}

ProxyFromEnvironment::ProxyFromEnvironment(Lookup lookup)
    : lookup_(std::move(lookup)) {}

const Status& ProxyFromEnvironment::error() {
  std::call_once(once_, [this] { read(); });
  return error_;
}

bool ProxyFromEnvironment::viaProxy(std::string_view host, std::uint16_t port) {
  std::call_once(once_, [this] { read(); });
  return proxy_.has_value() && !noProxy_.matches(host, port);
}

const std::string& ProxyFromEnvironment::authority() {
  std::call_once(once_, [this] { read(); });
  return authority_;
}

void ProxyFromEnvironment::read() {
  const ProxyVariables variables = proxyVariables(lookup_);
  Result<std::optional<ProxyServer>> proxy =
      parseProxyUrl(variables.httpsProxy);
  if (!proxy.ok()) {
    error_ = Status(proxy.status().code(),
                    "HTTPS_PROXY: " + proxy.status().message());
    return;
  }
  proxy_ = *proxy;
  if (!proxy_) return;
  // Ours, not WinHTTP's bypass list: WinHTTP matches exact names and "*"
  // patterns, with no networks and no ports, so the same NO_PROXY would
  // mean something else there than on the other build.
  noProxy_ = NoProxyList(variables.noProxy);
  authority_ = proxyAuthority(*proxy_);
}

}  // namespace upstream
