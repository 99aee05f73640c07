// The parts of a URL as a page writes it, as the check and the probe read
// them: its scheme, its host, and the folder a reference is relative to.
// Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace pack {

// The scheme, lower case, without its colon (RFC 3986: a letter, then
// letters, digits, "+", "-" and "."); empty for a relative reference.
std::string urlScheme(std::string_view url);

// Whether the reference names an origin of its own, a scheme or "//host":
// not a path on the page's origin.
bool namesOrigin(std::string_view url);

// The host of "scheme://host..." or "//host...", lower case, without user
// information; empty when there is no "//".
std::string urlHost(std::string_view url);

// The folder of a path, through its last "/"; empty when it has none.
std::string urlFolder(std::string_view path);

}  // namespace pack
