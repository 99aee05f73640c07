/*
 * Builds the install and profile paths by joining fixed names onto a given base. The profile
 * helpers chain: the result of profileDir goes into browserProfile, and that result into
 * browserCache.
 */
#include "launcher/paths.h"

#include "platform/fs.h"

namespace launcher {

using platform::joinPath;

InstallLayout installLayout(std::string_view executablePath) {
  InstallLayout layout;
  // The order matters: each later field is derived from one set before it.
  layout.installDir = platform::parentPath(executablePath);
  layout.gameDir = joinPath(layout.installDir, "game");
  layout.gamePage = joinPath(layout.gameDir, "index.html");
  layout.enginePath =
      joinPath(joinPath(joinPath(layout.installDir, "runtime"), "Release"),
               "cefclient.exe");
  layout.engineDir = platform::parentPath(layout.enginePath);
  return layout;
}

std::string profileDir(std::string_view appData) {
  return joinPath(appData, "MarrowFields");
}

std::string browserProfile(std::string_view profileDir) {
  return joinPath(profileDir, "Browser");
}

std::string browserCache(std::string_view browserProfile) {
  return joinPath(browserProfile, "Default");
}

}  // namespace launcher
