// The query filter of online calls: only the relayed keys, form-encoded
// with safe characters, go upstream, and filtering its own output changes
// nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "relay/query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view raw = fuzz::asText(data, size);
  const std::string out = relay::filterQuery(raw);
  for (const char c : out) {
    const bool safe =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') ||
        std::string_view("-._~%+=&").find(c) != std::string_view::npos;
    MF_FUZZ_CHECK(safe);
  }
  MF_FUZZ_CHECK(relay::filterQuery(out) == out);

  // Every piece is a relayed key, "=", and a value.
  std::string_view rest = out;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    rest.remove_prefix(amp == std::string_view::npos ? rest.size() : amp + 1);
    const std::size_t eq = piece.find('=');
    MF_FUZZ_CHECK(eq != std::string_view::npos);
    bool known = false;
    for (const std::string_view key : relay::relayedQueryKeys) {
      known |= piece.substr(0, eq) == key;
    }
    MF_FUZZ_CHECK(known);
    MF_FUZZ_CHECK(piece.find('=', eq + 1) == std::string_view::npos);
  }
  return 0;
}
