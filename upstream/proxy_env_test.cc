#include "upstream/proxy_env.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace upstream {

using platform::Code;
using platform::Result;

namespace {

TEST(ProxyVariables, UpperCaseWinsUnlessUnsetOrEmpty) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    ProxyVariables want;
  };
  const Case cases[] = {
      {"nothing set", {}, {"", ""}},
      {"upper only",
       {{"HTTPS_PROXY", "http://a:1"}, {"NO_PROXY", "x"}},
       {"http://a:1", "x"}},
      {"lower only",
       {{"https_proxy", "http://b:2"}, {"no_proxy", "y"}},
       {"http://b:2", "y"}},
      {"both: upper counts",
       {{"HTTPS_PROXY", "http://a:1"},
        {"https_proxy", "http://b:2"},
        {"NO_PROXY", "x"},
        {"no_proxy", "y"}},
       {"http://a:1", "x"}},
      {"upper empty: lower counts",
       {{"HTTPS_PROXY", ""},
        {"https_proxy", "http://b:2"},
        {"NO_PROXY", ""},
        {"no_proxy", "y"}},
       {"http://b:2", "y"}},
      // Each variable is picked on its own.
      {"mixed",
       {{"HTTPS_PROXY", "http://a:1"}, {"no_proxy", "y"}},
       {"http://a:1", "y"}},
      // Only HTTPS_PROXY names the proxy of an https:// call.
      {"other variables ignored",
       {{"HTTP_PROXY", "http://c:3"}, {"ALL_PROXY", "http://d:4"}},
       {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyVariables got = proxyVariables(
        [&](const std::string& name) -> std::optional<std::string> {
          auto it = c.environment.find(name);
          if (it == c.environment.end()) return std::nullopt;
          return it->second;
        });
    EXPECT_EQ(got.httpsProxy, c.want.httpsProxy);
    EXPECT_EQ(got.noProxy, c.want.noProxy);
  }
}

TEST(ParseProxyUrl, TakesPlainHttpProxiesAndRefusesTheRest) {
  struct Case {
    const char* url;
    std::optional<ProxyServer> want;  // nullopt: kInvalid expected
  };
  const Case cases[] = {
      {"http://proxy.example:3128", ProxyServer{"proxy.example", 3128}},
      {"HTTP://Proxy.Example:3128/", ProxyServer{"Proxy.Example", 3128}},
      {"http://127.0.0.1:8080/ignored/path", ProxyServer{"127.0.0.1", 8080}},
      {"http://proxy.example", ProxyServer{"proxy.example", 80}},
      {"proxy.example:3128", ProxyServer{"proxy.example", 3128}},
      {"127.0.0.1:3128", ProxyServer{"127.0.0.1", 3128}},
      {"http://[::1]:3128", ProxyServer{"::1", 3128}},
      {"http://[::1]", ProxyServer{"::1", 80}},
      {"https://proxy.example:3128", std::nullopt},  // TLS to the proxy
      {"socks5://proxy.example:1080", std::nullopt},
      {"http://user:secret@proxy.example:3128", std::nullopt},
      {"http://proxy.example:0", std::nullopt},
      {"http://proxy.example:65536", std::nullopt},
      {"http://proxy.example:31a", std::nullopt},
      {"http://:3128", std::nullopt},
      {"http://", std::nullopt},
      {"http://::1:3128", std::nullopt},  // IPv6 needs brackets
      {"http://[::1", std::nullopt},
      {"http://[proxy]:3128", std::nullopt},  // brackets hold an IPv6 address
      // WinHTTP's proxy list separates entries with these.
      {"http://a;b:3128", std::nullopt},
      {"http://a b:3128", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<std::optional<ProxyServer>> got = parseProxyUrl(c.url);
    if (!c.want) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.status().code(), Code::kInvalid);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.status().message();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, *c.want);
  }

  Result<std::optional<ProxyServer>> none = parseProxyUrl("");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(ProxyAuthority, WritesHostAndPortWithBracketsForIpv6) {
  EXPECT_EQ(proxyAuthority({"proxy.example", 3128}), "proxy.example:3128");
  EXPECT_EQ(proxyAuthority({"127.0.0.1", 80}), "127.0.0.1:80");
  EXPECT_EQ(proxyAuthority({"::1", 3128}), "[::1]:3128");
}

TEST(ParseIpAddress, ReadsBothFamiliesAndRefusesLookAlikes) {
  const auto v4 = [](std::uint8_t a, std::uint8_t b, std::uint8_t c,
                     std::uint8_t d) {
    return IpAddress{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
  };
  struct Case {
    const char* text;
    std::optional<IpAddress> want;
  };
  const Case cases[] = {
      {"127.0.0.1", v4(127, 0, 0, 1)},
      {"0.0.0.0", v4(0, 0, 0, 0)},
      {"255.255.255.255", v4(255, 255, 255, 255)},
      {"::ffff:10.1.2.3", v4(10, 1, 2, 3)},  // the same address
      {"::1", IpAddress{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"::", IpAddress{}},
      {"fd00::", IpAddress{0xfd, 0}},
      {"1:2:3:4:5:6:7:8",
       IpAddress{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {"1::8", IpAddress{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8}},
      {"FD00:0:0:0:0:0:0:AB",
       IpAddress{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab}},
      {"256.0.0.1", std::nullopt},
      {"010.0.0.1", std::nullopt},  // octal to some readers
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1..2.3", std::nullopt},
      {"", std::nullopt},
      {"example.com", std::nullopt},
      {"1:2:3:4:5:6:7", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"1::2::3", std::nullopt},
      {"12345::", std::nullopt},
      {"::g", std::nullopt},
      {"1:2:3:4:5:6:7::8", std::nullopt},  // "::" must stand for a group
      {"::1.2.3", std::nullopt},
      {"1.2.3.4::", std::nullopt},  // the dotted part only at the end
      {"fe80::1%eth0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseIpAddress(c.text), c.want);
  }
}

TEST(NoProxyList, MatchesHostsPortsAndNetworks) {
  struct Probe {
    const char* host;
    std::uint16_t port;
    bool bypass;
  };
  struct Case {
    const char* list;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"", {{"example.com", 443, false}, {"127.0.0.1", 443, false}}},
      {"*", {{"example.com", 443, true}, {"10.0.0.1", 8443, true}}},
      {"example.com",
       {{"example.com", 443, true},
        {"api.example.com", 443, true},
        {"a.b.example.com", 443, true},
        {"EXAMPLE.com", 443, true},
        {"badexample.com", 443, false},  // a suffix, not a subdomain
        {"example.com.evil", 443, false},
        {"com", 443, false}}},
      {".example.com",
       {{"example.com", 443, false}, {"api.example.com", 443, true}}},
      {"*.example.com",
       {{"example.com", 443, false}, {"api.example.com", 443, true}}},
      {"example.com:8443",
       {{"example.com", 8443, true},
        {"api.example.com", 8443, true},
        {"example.com", 443, false}}},
      {" Scores.Example.COM ,, coop.example.net ",
       {{"scores.example.com", 443, true},
        {"coop.example.net", 443, true},
        {"example.net", 443, false}}},
      {"127.0.0.1",
       {{"127.0.0.1", 443, true},
        {"127.0.0.2", 443, false},
        {"localhost", 443, false}}},  // no name lookups, no implicit rules
      {"127.0.0.1:8443",
       {{"127.0.0.1", 8443, true}, {"127.0.0.1", 443, false}}},
      {"10.0.0.0/8,192.168.1.0/24",
       {{"10.20.30.40", 443, true},
        {"11.0.0.1", 443, false},
        {"192.168.1.200", 443, true},
        {"192.168.2.1", 443, false},
        {"::ffff:10.0.0.1", 443, true},
        {"ten.example", 443, false}}},
      {"10.1.2.3/8", {{"10.200.0.1", 443, true}}},  // host bits ignored
      {"::1", {{"::1", 443, true}, {"[::1]", 443, true}, {"::2", 443, false}}},
      {"[::1]:8443", {{"[::1]", 8443, true}, {"::1", 443, false}}},
      {"fd00::/8",
       {{"fd12:3456::1", 443, true},
        {"fe80::1", 443, false},
        {"10.0.0.1", 443, false}}},
      {"0.0.0.0/0", {{"8.8.8.8", 443, true}, {"example.com", 443, false}}},
      // Entries that name nothing are skipped, the rest still count.
      {":8443,example.com:notaport,10.0.0.0/33,example.org",
       {{"example.org", 443, true},
        {"example.com", 443, false},
        {"10.0.0.1", 443, false}}},
  };
  for (const Case& c : cases) {
    const NoProxyList list(c.list);
    for (const Probe& probe : c.probes) {
      SCOPED_TRACE(std::string(c.list) + " vs " + probe.host + ":" +
                   std::to_string(probe.port));
      EXPECT_EQ(list.matches(probe.host, probe.port), probe.bypass);
    }
  }
  EXPECT_TRUE(NoProxyList("a, *").matchesEveryHost());
  EXPECT_FALSE(NoProxyList("*.example.com").matchesEveryHost());
}

// The rule both clients follow, from the variables to the route of a
// call: an unusable proxy fails every call, NO_PROXY counts only beside a
// proxy, and the environment is read once.
TEST(ProxyFromEnvironment, DecidesEachCallsRouteFromTheVariablesReadOnce) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::optional<Code> error;
    std::string authority;
    std::vector<std::pair<std::string, std::uint16_t>> viaProxy;
    std::vector<std::pair<std::string, std::uint16_t>> direct;
  };
  const Case cases[] = {
      {"no proxy",
       {{"NO_PROXY", "example.com"}},
       std::nullopt,
       "",
       {},
       {{"a.example", 443}, {"example.com", 443}}},
      {"a proxy and hosts around it",
       {{"https_proxy", "http://proxy.example:3128"},
        {"no_proxy", "127.0.0.1, .internal.example"}},
       std::nullopt,
       "proxy.example:3128",
       {{"a.example", 443}, {"internal.example", 443}},
       {{"127.0.0.1", 8443}, {"db.internal.example", 443}}},
      {"an IPv6 proxy",
       {{"HTTPS_PROXY", "[::1]:8080"}},
       std::nullopt,
       "[::1]:8080",
       {{"[::1]", 443}},
       {}},
      {"a proxy of a scheme no client can use",
       {{"HTTPS_PROXY", "socks5://proxy.example:1080"}},
       Code::kInvalid,
       "",
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int lookups = 0;
    std::map<std::string, std::string> environment = c.environment;
    ProxyFromEnvironment proxy(
        [&](const std::string& name) -> std::optional<std::string> {
          ++lookups;
          const auto it = environment.find(name);
          if (it == environment.end()) return std::nullopt;
          return it->second;
        });
    EXPECT_EQ(lookups, 0);  // nothing is read before the first call
    if (c.error) {
      EXPECT_EQ(proxy.error().code(), *c.error);
      EXPECT_EQ(proxy.error().message().rfind("HTTPS_PROXY: ", 0), 0u)
          << proxy.error().message();
    } else {
      EXPECT_TRUE(proxy.error().ok()) << proxy.error().message();
    }
    const int read = lookups;
    EXPECT_GT(read, 0);
    // Later changes to the environment do not count.
    environment["HTTPS_PROXY"] = "http://other.example:1";
    environment["NO_PROXY"] = "*";
    EXPECT_EQ(proxy.authority(), c.authority);
    for (const auto& [host, port] : c.viaProxy) {
      EXPECT_TRUE(proxy.viaProxy(host, port)) << host << ":" << port;
    }
    for (const auto& [host, port] : c.direct) {
      EXPECT_FALSE(proxy.viaProxy(host, port)) << host << ":" << port;
    }
    EXPECT_EQ(lookups, read);
  }
}

}  // namespace
}  // namespace upstream
