// The upstream proxy as the environment names it: "HTTPS_PROXY" for the
// proxy and "NO_PROXY" for the hosts reached without it, the same
// variables command-line tools and HTTP libraries read. The system's own
// proxy configuration plays no part. The rule is written once here for
// both clients, so that both builds decide alike: pure functions beneath,
// and the environment read through them once, at the first call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace upstream {

struct ProxyVariables {
  std::string httpsProxy;
  std::string noProxy;
};

// Each variable by its upper-case name; the lower-case spelling counts
// only when the upper-case one is unset or empty. `lookup` yields a
// variable's value, nullopt when it is unset.
ProxyVariables proxyVariables(
    const std::function<std::optional<std::string>(const std::string& name)>&
        lookup);

struct ProxyServer {
  std::string host;  // a name, or an IP address (IPv6 without brackets)
  std::uint16_t port = 0;

  friend bool operator==(const ProxyServer&, const ProxyServer&) = default;
};

// The proxy of "HTTPS_PROXY": "http://host:port", "http://host" (port
// 80), or "host:port" taken as http. nullopt when the value is empty: no
// proxy. kInvalid for what a plain HTTP proxy cannot be: another scheme
// (a TLS or SOCKS proxy), credentials, no host, a port that is not 1 to
// 65535. A path after the authority is ignored.
platform::Result<std::optional<ProxyServer>> parseProxyUrl(
    std::string_view url);

// "NO_PROXY": entries separated by commas, each trimmed, any letter case.
//   "*"                      every host
//   "10.0.0.0/8", "fd00::/8"  IP addresses in that network
//   "10.1.2.3", "[::1]:8443" that address, on that port if one is given
//   "example.com"            that host and every host under it
//   ".example.com", "*.example.com"   only the hosts under it
//   "example.com:8443"       as above, on that port only
// An entry that is none of these (an empty host) is ignored.
// An IPv4 address is held as ::ffff:a.b.c.d, so both forms compare equal.
using IpAddress = std::array<std::uint8_t, 16>;

// Dotted IPv4 (no leading zeros) or IPv6 text (with "::" and a trailing
// dotted part allowed, no zone); nullopt for anything else.
std::optional<IpAddress> parseIpAddress(std::string_view text);

class NoProxyList {
 public:
  NoProxyList() = default;
  explicit NoProxyList(std::string_view list);

  // Whether a call to `host` (as the URL writes it; an IPv6 address with
  // or without brackets) on `port` goes without the proxy.
  bool matches(std::string_view host, std::uint16_t port) const;

  bool matchesEveryHost() const { return everyHost_; }

 private:
  struct Network {
    IpAddress address;
    int prefixBits;
  };
  struct Ip {
    IpAddress address;
    std::optional<std::uint16_t> port;
  };
  struct Domain {
    std::string suffix;  // starts with "."
    bool alsoItself;     // "example.com" matches example.com itself too
    std::optional<std::uint16_t> port;
  };

  bool everyHost_ = false;
  std::vector<Network> networks_;
  std::vector<Ip> ips_;
  std::vector<Domain> domains_;
};

// "host:port" ("[::1]:3128" for IPv6): WinHTTP's named-proxy setting, and
// libcurl's proxy URL after "http://".
std::string proxyAuthority(const ProxyServer& proxy);

// The proxy the environment names, read on first use (from any thread)
// and kept: a change to the variables later does not count.
class ProxyFromEnvironment {
 public:
  using Lookup =
      std::function<std::optional<std::string>(const std::string& name)>;

  // The process's environment.
  ProxyFromEnvironment();
  // Tests: `lookup` yields a variable's value, nullopt when it is unset.
  explicit ProxyFromEnvironment(Lookup lookup);

  ProxyFromEnvironment(const ProxyFromEnvironment&) = delete;
  ProxyFromEnvironment& operator=(const ProxyFromEnvironment&) = delete;

  // The error every call fails with when "HTTPS_PROXY" names a proxy that
  // cannot be used: going around it would send the calls where the user
  // said they must not go. Ok otherwise.
  const platform::Status& error();

  // Whether a call to `host` (as the URL writes it) on `port` goes through
  // the proxy.
  bool viaProxy(std::string_view host, std::uint16_t port);

  // The proxy's proxyAuthority(); empty when there is none.
  const std::string& authority();

 private:
  void read();

  Lookup lookup_;
  // Written once, under once_; read-only after.
  std::once_flag once_;
  platform::Status error_;
  std::optional<ProxyServer> proxy_;
  NoProxyList noProxy_;
  std::string authority_;
};

}  // namespace upstream
