// The query filter of online calls: which of the browser's query
// parameters reach a remote service, and how they are written there.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace relay {

// The parameter names that pass upstream, matched exactly; every other
// parameter stays on the machine.
inline constexpr std::array<std::string_view, 4> relayedQueryKeys = {
    "experimental", "page", "retry", "solo"};

// The upstream query for the browser's raw query (the text after the first
// "?", as sent): the relayed keys in ascending order, each with all its
// values in the order given, form-encoded. Empty when no relayed key is
// present, in which case the upstream URL has no "?".
//
// Pieces with a ";" are dropped whole (some servers split on it, so it
// could smuggle a second parameter past the filter), and so are pieces
// with a "%" that is not followed by two hexadecimal digits.
std::string filterQuery(std::string_view rawQuery);

}  // namespace relay
