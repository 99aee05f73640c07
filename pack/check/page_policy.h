// What the game page's "Content-Security-Policy" lets the page load, read
// from the very constant the server sends (server::gamePagePolicy), so
// that the check follows the policy and can never drift from it. Pure;
// thread-safe.
#pragma once

#include <string_view>

#include "pack/scan/references.h"

namespace pack {

// Whether the game page, served from its own origin, may load `url` as
// written in the page: a relative reference, a "scheme:" URL or a
// "//host" reference. Only the scheme and the host part are looked at.
bool pagePolicyAllows(LoadKind kind, std::string_view url);

// Whether the policy lets scripts compile text at run time (eval, new
// Function, setTimeout with a string): its script-src holds
// 'unsafe-eval'.
bool pagePolicyAllowsEval();

// Whether the policy makes the browser ignore a page's <base href>: its
// base-uri is 'none'.
bool pagePolicyIgnoresBase();

}  // namespace pack
