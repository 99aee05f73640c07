/*
 * Puts together the command-line arguments for the browser shell and turns its numeric exit status
 * into readable text. The two functions share no state, and each returns a new value built from
 * its parameters.
 */
#include "launcher/shell_command.h"

#include <cstdio>

namespace launcher {

std::vector<std::string> shellArguments(std::string_view startUrl,
                                        std::string_view browserProfile,
                                        std::string_view browserCache) {
  return {
      "--url=" + std::string(startUrl),
      "--user-data-dir=" + std::string(browserProfile),
      "--cache-path=" + std::string(browserCache),
      "--use-views",
      "--hide-controls",
      "--hide-overlays",
      "--hide-top-menu",
      "--initial-show-state=maximized",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-sync",
      "--disable-extensions",
      "--disable-default-apps",
      "--autoplay-policy=no-user-gesture-required",
  };
}

std::string exitStatusText(std::uint32_t status) {
  // The longest result is "exit status 0xffffffff", 22 characters plus the terminator, so 32 bytes
  // are enough.
  char buffer[32];
  if (status < 65536) {
    std::snprintf(buffer, sizeof buffer, "exit status %u",
                  static_cast<unsigned>(status));
  } else {
    std::snprintf(buffer, sizeof buffer, "exit status 0x%x",
                  static_cast<unsigned>(status));
  }
  return buffer;
}

}  // namespace launcher
