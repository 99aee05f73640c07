/*
 * Turns the launcher's arguments into a Switches value and a host into the page's address; joining
 * urlFlags to that address is left to the caller.
 */
#include "launcher/switches.h"

namespace launcher {

Switches readSwitches(const std::vector<std::string>& args) {
  Switches switches;
  for (const std::string& arg : args) {
    if (arg == "--offline") {
      switches.offline = true;
    } else if (arg == "--experimental") {
      switches.urlFlags += "?experimental";
    }
  }
  return switches;
}

std::string startURL(std::string_view host) {
  std::string url = "http://";
  url += host;
  url += '/';
  return url;
}

}  // namespace launcher
