// The whole life of the launcher: checks the install, prepares the profile,
// serves the game on the loopback port, runs the browser shell until the
// player closes it, then stops and releases everything. Main thread only.
#pragma once

#include "platform/status.h"

namespace launcher {

struct RunOutcome {
  // Success after a normal end of the browser shell, otherwise the
  // one-line message the player is to see.
  platform::Status result;
  // The stop's deadline passed with requests still being served. Their
  // threads may be inside libcurl or OpenSSL, whose global state the
  // process's exit handlers free: the process must then end without them.
  bool requestsStillRunning = false;
};

// Every resource `run` acquired is released before it returns, so the
// caller may show the message knowing the local port is already closed.
RunOutcome run();

}  // namespace launcher
