// The proxy environment rule: "HTTPS_PROXY" reads as a plain HTTP proxy or
// as an error, never half of one; "NO_PROXY" decides every host without
// failing, and "*" or a matching entry decides it the same on every call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "upstream/proxy_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Input input(data, size);
  const std::string_view url = input.piece('\n');
  const std::string_view noProxy = input.piece('\n');
  const std::string_view host = input.piece('\n');
  const auto port =
      static_cast<std::uint16_t>(input.byte() << 8 | input.byte());
  const std::string_view lower = input.rest();

  platform::Result<std::optional<upstream::ProxyServer>> proxy =
      upstream::parseProxyUrl(url);
  if (proxy.ok() && *proxy) {
    const upstream::ProxyServer& p = **proxy;
    MF_FUZZ_CHECK(!p.host.empty());
    MF_FUZZ_CHECK(p.port != 0);
    MF_FUZZ_CHECK(p.host.find_first_of("@/?#") == std::string::npos);
    MF_FUZZ_CHECK(!fuzz::hasControlByte(p.host));
    // Written out again it names the same proxy.
    const std::string again =
        p.host.find(':') != std::string::npos
            ? "http://[" + p.host + "]:" + std::to_string(p.port)
            : "http://" + p.host + ":" + std::to_string(p.port);
    platform::Result<std::optional<upstream::ProxyServer>> reread =
        upstream::parseProxyUrl(again);
    MF_FUZZ_CHECK(reread.ok() && *reread && **reread == p);
    MF_FUZZ_CHECK(upstream::parseProxyUrl(upstream::proxyAuthority(p)).ok());
  }
  if (url.empty()) MF_FUZZ_CHECK(proxy.ok() && !*proxy);

  const upstream::NoProxyList list(noProxy);
  const bool matched = list.matches(host, port);
  MF_FUZZ_CHECK(list.matches(host, port) == matched);
  if (list.matchesEveryHost()) MF_FUZZ_CHECK(matched);
  // An IP address matches with or without brackets alike.
  if (const std::optional<upstream::IpAddress> ip =
          upstream::parseIpAddress(host);
      ip && host.find(':') != std::string_view::npos) {
    MF_FUZZ_CHECK(list.matches("[" + std::string(host) + "]", port) == matched);
  }

  // The upper-case spelling wins unless it is unset or empty.
  const std::string upper(url);
  const std::string other(lower);
  const upstream::ProxyVariables vars = upstream::proxyVariables(
      [&](const std::string& name) -> std::optional<std::string> {
        if (name == "HTTPS_PROXY") return upper;
        if (name == "https_proxy") return other;
        return std::nullopt;
      });
  MF_FUZZ_CHECK(vars.httpsProxy == (upper.empty() ? other : upper));
  MF_FUZZ_CHECK(vars.noProxy.empty());
  return 0;
}
