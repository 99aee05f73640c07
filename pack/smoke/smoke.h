// "marrowfields-pack smoke OUT_DIR": the assembled install's own launcher
// run with a probe shell that loads the game in headless Chromium, so that
// a studio sees before it ships what the player's first start would show:
// every failed or refused request, content security policy violation and
// console error. "smoke --game GAME_DIR" does the same for a game folder
// as it is, whatever check thinks of it, with the Linux launcher beside
// this tool (or --launcher's).
//
// Neither folder is ever changed: the launcher runs from a copy in a
// temporary folder (the game's files hard-linked where the file system
// allows), with probe-shell in place of the browser shell and a profile
// folder of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"

namespace pack {

// Beyond the page's time-out: the launcher's start, the browser's start
// and close, and the launcher's stop.
inline constexpr std::chrono::seconds kSmokeMargin{30};

struct SmokePlan {
  // Either an install made by "install", whose launcher and game are
  // used...
  std::string outDir;
  // ...or a game folder and the Linux launcher to serve it.
  std::string game;
  std::string launcher;
  std::string probeShell;  // the probe-shell program
  std::string chromium;    // the browser the probe runs
  std::chrono::seconds pageTimeout{30};
  bool online = false;  // without --offline: the built-in services
  bool keep = false;    // keep the temporary folder
};

struct SmokeRun {
  std::string report;          // the probe's report; empty when none came
  std::string launcherOutput;  // what the launcher wrote
  std::uint32_t launcherStatus = 0;
  bool timedOut = false;  // the launcher was killed at the time limit
  std::string workDir;    // the temporary folder, when it is kept
};

// Runs the launcher of plan.outDir (or plan.launcher on plan.game) as
// described above, for at most the page time-out plus time for the browser
// and the launcher to start and stop. An error when the run cannot be set
// up (no launcher in the install, no game folder, no probe shell); Linux
// only.
platform::Result<SmokeRun> runSmoke(const SmokePlan& plan);

}  // namespace pack
