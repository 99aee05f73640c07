// The player cookie both ways: the browser's "Cookie" lines going up, and
// a service's "Set-Cookie" lines coming back. Nothing written holds a
// control byte, what is written reads back and writes the same again, and
// upstream gets the player cookie alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/check.h"
#include "relay/cookies.h"

namespace {

void checkWritten(const std::string& line) {
  MF_FUZZ_CHECK(!fuzz::hasControlByte(line));
  const std::optional<relay::SetCookie> back = relay::parseSetCookie(line);
  MF_FUZZ_CHECK(back.has_value());
  MF_FUZZ_CHECK(relay::passesPlayerCookieFilter(*back));
  MF_FUZZ_CHECK(relay::formatSetCookie(*back) == line);
  MF_FUZZ_CHECK(back->domain.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Input input(data, size);
  // Lines separated by "\n": the first byte of each says which header.
  std::vector<std::string_view> cookieLines;
  std::vector<std::pair<std::string, std::string>> replyHeaders;
  while (!input.empty()) {
    const bool isCookie = input.byte() % 2 == 0;
    const std::string_view line = input.piece('\n');
    if (isCookie) {
      cookieLines.push_back(line);
    } else {
      replyHeaders.emplace_back("Set-Cookie", std::string(line));
    }
  }

  const std::optional<std::string> up = relay::playerCookieHeader(cookieLines);
  if (up) {
    const std::string prefix = std::string(relay::playerCookie) + "=";
    MF_FUZZ_CHECK(up->starts_with(prefix));
    MF_FUZZ_CHECK(!fuzz::hasControlByte(*up));
    // One cookie: no separator that would carry a second one, and a
    // space or comma only inside quotes.
    MF_FUZZ_CHECK(up->find(';') == std::string::npos);
    const std::string_view value = std::string_view(*up).substr(prefix.size());
    if (value.find_first_of(" ,") != std::string_view::npos) {
      MF_FUZZ_CHECK(value.size() >= 2 && value.front() == '"' &&
                    value.back() == '"');
    }
    // The value is the browser's own, not made up.
    const std::string_view bare = value.size() >= 2 && value.front() == '"'
                                      ? value.substr(1, value.size() - 2)
                                      : value;
    bool seen = false;
    for (const std::string_view line : cookieLines) {
      seen |= line.find(bare) != std::string_view::npos;
    }
    MF_FUZZ_CHECK(seen);
    // Its own output, sent again, gives itself.
    MF_FUZZ_CHECK(relay::playerCookieHeader({*up}) == up);
  }

  for (const std::string& line :
       relay::renewedPlayerCookies(http::Headers(replyHeaders))) {
    checkWritten(line);
  }
  for (const auto& [name, value] : replyHeaders) {
    const std::optional<relay::SetCookie> cookie = relay::parseSetCookie(value);
    if (!cookie) continue;
    const std::string written = relay::formatSetCookie(*cookie);
    MF_FUZZ_CHECK(!fuzz::hasControlByte(written));
    if (relay::passesPlayerCookieFilter(*cookie)) checkWritten(written);
    // The expiry date alone, as written.
    if (cookie->expires) {
      const std::string date = relay::formatCookieDate(*cookie->expires);
      MF_FUZZ_CHECK(!fuzz::hasControlByte(date));
    }
  }
  return 0;
}
