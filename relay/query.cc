/*
 * Rebuilds the query from an allow-list rather than editing the one given. Each piece between
 * ampersands is split, decoded and matched, and its value is filed under its key; a second pass
 * encodes what was kept. Decoding comes before matching, so "pa%67e=1" counts as "page" and leaves
 * as "page=1".
 */
#include "relay/query.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "http/text.h"

namespace relay {
namespace {

// Form decoding: "+" is a space, "%XX" a byte. nullopt for a stray "%".
std::optional<std::string> decode(std::string_view text) {
  return http::percentDecode(text, http::PlusSign::kIsSpace);
}

void appendEncoded(std::string& out, std::string_view text) {
  for (const char c : text) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                            c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // Where char is signed, the byte 0xC3 is negative; the cast passes it on as 195.
      http::appendPercentByte(out, static_cast<unsigned char>(c));
    }
  }
}

}  // namespace

std::string filterQuery(std::string_view rawQuery) {
  // One list of values per relayed key, in the order of relayedQueryKeys,
  // which is already the ascending byte order the encoding wants.
  static_assert(
      std::is_sorted(relayedQueryKeys.begin(), relayedQueryKeys.end()));
  std::array<std::vector<std::string>, relayedQueryKeys.size()> values;

  while (!rawQuery.empty()) {
    const std::size_t amp = rawQuery.find('&');
    const std::string_view piece = rawQuery.substr(0, amp);
    rawQuery.remove_prefix(amp == std::string_view::npos ? rawQuery.size()
                                                         : amp + 1);
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;

    const std::size_t eq = piece.find('=');
    const std::string_view rawKey = piece.substr(0, eq);
    // With no "=", eq + 1 would wrap to 0 and make the key its own value.
    const std::string_view rawValue = eq == std::string_view::npos
                                          ? std::string_view()
                                          : piece.substr(eq + 1);
    std::optional<std::string> key = decode(rawKey);
    std::optional<std::string> value = decode(rawValue);
    if (!key || !value) continue;

    for (std::size_t k = 0; k < relayedQueryKeys.size(); ++k) {
      // The keys are distinct, so at most one matches and the value is moved only once.
      if (*key == relayedQueryKeys[k]) values[k].push_back(std::move(*value));
    }
  }

  std::string out;
  for (std::size_t k = 0; k < relayedQueryKeys.size(); ++k) {
    for (const std::string& value : values[k]) {
      // Even an empty value leaves "key=" in out, so only the first pair goes without a separator.
      if (!out.empty()) out += '&';
      appendEncoded(out, relayedQueryKeys[k]);
      out += '=';
      appendEncoded(out, value);
    }
  }
  return out;
}

}  // namespace relay
