// Assembling a studio's install folder as the launcher expects it.
#pragma once

#include <string>
#include <vector>

#include "pack/check/report.h"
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
// them. Refuses a non-empty outDir, a runtime without Release/cefclient.exe
// and two names that differ only in letter case (a Windows disk keeps one),
// and writes nothing outside outDir. Reads every file as the server opens
// one, so a FIFO or a device put in a file's place fails at once, named.
// The caller refuses a report with errors first.
platform::Status assembleInstall(const InstallPlan& plan, const Report& report);

}  // namespace pack
