// Assembling a studio's install folder as the launcher expects it, and
// writing it as a reproducible zip.
#pragma once

#include <string>
#include <vector>

#include "pack/check.h"
#include "platform/status.h"

namespace pack {

struct InstallPlan {
  std::string gameDir;
  std::string runtimeDir;  // the browser shell's folder: Release/cefclient.exe
  std::string outDir;      // new or empty
  std::string launcher;    // the launcher program to copy
};

// Lays out outDir: the launcher under its own file name, "game" with the
// files `report` (the check of gameDir) says are served, and "runtime", a
// copy of runtimeDir. Modification times are kept, since the browser reads
// them. Refuses a non-empty outDir and a runtime without
// Release/cefclient.exe, and writes nothing outside outDir. `notes` gets one
// line per entry of the game left out.
platform::Status assembleInstall(const InstallPlan& plan, const Report& report,
                                 std::vector<std::string>& notes);

// Writes the folder as a zip whose bytes depend only on its content: entries
// sorted by path, every time set to `epoch` (seconds), permissions 0755 for
// folders and programs and 0644 for other files, no owner. `epoch` < 0
// takes the newest modification time in the folder.
platform::Status writeArchive(const std::string& folder, const std::string& zip,
                              long long epoch);

}  // namespace pack
