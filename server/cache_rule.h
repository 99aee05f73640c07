// Which game files the browser may keep: build tools put a content hash in
// a name as a second dot ("app.3f9c1a.js"), so such a name never changes
// its bytes. Shared by the static files and the studio's checker.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace server {

// The game page: what the start URL names, at "/".
inline constexpr std::string_view gamePage = "index.html";

// The file name a request path (decoded, as the gate hands it on) or a
// bare name asks for: without its leading "/", and the game page for "/".
inline std::string requestedName(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  return path.empty() ? std::string(gamePage) : std::string(path);
}

// Whether a name gets the long-lived "Cache-Control": two or more dots,
// and never the game page, whose name stays the same while it names each
// build's files anew.
inline bool longLivedName(std::string_view name) {
  return name != gamePage && std::count(name.begin(), name.end(), '.') >= 2;
}

}  // namespace server
