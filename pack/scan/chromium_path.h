// The path a Chromium browser requests for a reference written in the game
// page, which the server's own gate then judges. This is the browser's
// rule, not the server's, so it lives here.
//
// Chromium writes a path's bytes as themselves except:
//   - escaped as "%XX" (upper-case hex): the control bytes 0x00-0x1F, space,
//     '"', '<', '>', '^', '`', '{', '|', '}', DEL and every byte of 128 or
//     above (so UTF-8 text goes out byte by byte);
//   - '\' becomes '/', as in every special scheme's path;
//   - '?' ends the path (the query follows) and '#' ends the URL's request
//     part (the fragment is never sent);
//   - "%XX" as written is kept, except that an escaped letter, digit, '-',
//     '.', '_' or '~' is decoded; a '%' that starts no escape is kept;
//   - "." and ".." segments are resolved, never rising above "/".
// Everything else is sent as written: among them "!", "'", "(", ")", "*",
// "[", "]", which the gate's canonical form escapes, so a name holding one
// is requested in a form the gate refuses.
#pragma once

#include <string>
#include <string_view>

namespace pack {

// The request path for `reference` (no scheme, no authority) resolved
// against the game page at "/": begins with "/", no query, no fragment.
std::string chromiumRequestPath(std::string_view reference);

}  // namespace pack
