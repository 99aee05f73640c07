// A per-user Windows installer and uninstaller for an assembled install
// folder, built with makensis from pack/ship/installer.nsi: no administrator
// rights, the player's local programs folder, Start-menu and desktop
// shortcuts, an entry in the list of programs, upgrade in place, and the
// player's data kept unless they ask.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace pack {

// What the player sees; the same values as the launcher's version resource.
struct InstallerSettings {
  std::string product;    // the folder, shortcut and entry name
  std::string publisher;  // the version resource's company
  std::string version;    // two to four numbers, as 2.5.1
  std::string copyright;  // optional
  std::string icon;       // optional .ico; empty: the installer's own
  // Optional BMP files in place of the stock artwork: the tall image of
  // the finish page (the welcome/finish image) and the pages' header.
  std::string finishImage;
  std::string headerImage;
};

// The sizes the installer's pages show the images at, in pixels.
inline constexpr int kFinishImageWidth = 164;
inline constexpr int kFinishImageHeight = 314;
inline constexpr int kHeaderImageWidth = 150;
inline constexpr int kHeaderImageHeight = 57;

// Why `bytes` is not a BMP the installer's pages show at width x height
// (its kind, its header, its size in pixels, a file cut short), or "".
std::string bitmapProblem(std::string_view bytes, int width, int height);

// Reads the images the settings name and checks each; the message begins
// with the setting's key ("finish_image: ...").
platform::Status checkImages(const InstallerSettings& settings);

// Empty cert: unsigned. The key's password, if any, comes from the signing
// script's own environment (MF_SIGN_PASSWORD_FILE).
struct Signing {
  std::string cert;
  std::string key;
  std::string timestamp;  // an RFC 3161 URL, or empty
};

struct InstallerPlan {
  std::string installDir;  // as `install` assembled it
  std::string setupExe;    // written, or replaced, when all went well
  InstallerSettings settings;
  Signing signing;
  std::string toolDir;   // holds installer.nsi and sign.sh
  long long epoch = -1;  // every file time in the installer; < 0: their own
};

// An entry of the install folder: a relative, '/'-separated path.
struct InstallEntry {
  std::string path;
  bool directory = false;
  std::uint64_t size = 0;
};

// Each message begins with the setting's name ("product: ...").
platform::Status checkSettings(const InstallerSettings& settings);

// Why a path of the install folder cannot go into the installer, or empty.
std::string entryProblem(std::string_view path);

// The release.nsh that the script includes: the settings as defines and
// the file lists as the two macros, `entries` sorted by path. The settings
// and every path must have passed the checks above, which keep out what
// the script language would read as its own ('$', '"', line breaks).
std::string releaseScript(const InstallerSettings& settings,
                          const std::vector<InstallEntry>& entries,
                          bool withIcon, bool signing);

// Lists the folder, writes the script and the payload into a work folder
// beside setupExe, runs makensis and signs the installer (and, through
// makensis, the uninstaller before it is packed). Writes nothing but that
// folder, which it removes, and setupExe.
platform::Status buildInstaller(const InstallerPlan& plan);

}  // namespace pack
