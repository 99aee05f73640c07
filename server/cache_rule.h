// Which game files the browser may keep: build tools put a content hash in
// a name as a second dot ("app.3f9c1a.js"), so such a name never changes
// its bytes. Shared by the static files and the studio's checker.
#pragma once

#include <algorithm>
#include <string_view>

namespace server {

// Whether a name other than the game page gets the long-lived
// "Cache-Control": two or more dots.
inline bool longLivedName(std::string_view name) {
  return std::count(name.begin(), name.end(), '.') >= 2;
}

}  // namespace server
