// Where the launcher finds the install and keeps the player's profile. Every
// path is derived from the launcher's own executable or from the per-user
// application-data directory; nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>

namespace launcher {

// The install folder as the archive lays it out.
struct InstallLayout {
  std::string installDir;  // the folder that holds the launcher
  std::string gameDir;     // the game's web build, served as the root
  std::string gamePage;    // "index.html" in gameDir; checked, never opened
  std::string enginePath;  // the browser shell program
  std::string engineDir;   // the shell's own folder, its working directory
};

// The layout around the launcher at `executablePath` (a full path).
InstallLayout installLayout(std::string_view executablePath);

// The launcher's per-user folder under the application-data directory.
std::string profileDir(std::string_view appData);

// The browser shell's profile ("--user-data-dir") inside profileDir.
std::string browserProfile(std::string_view profileDir);

// The browser shell's cache ("--cache-path") inside the browser profile.
std::string browserCache(std::string_view browserProfile);

}  // namespace launcher
