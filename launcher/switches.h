// The launcher's command-line switches and the start URL the browser shell
// opens. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct Switches {
  bool offline = false;  // no upstream client: online calls stay local
  // "?experimental" once for every "--experimental", appended to the URL.
  std::string urlFlags;
};

// Reads the launcher's arguments (after the program name). A switch counts
// only when an argument is exactly "--offline" or "--experimental"; any
// other argument is ignored without a message, so a stray shortcut option
// never stops the game from starting.
Switches readSwitches(const std::vector<std::string>& args);

// "http://" + host + "/", host being the listener's "127.0.0.1:<port>".
std::string startURL(std::string_view host);

}  // namespace launcher
