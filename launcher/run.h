// The whole life of the launcher: checks the install, prepares the profile,
// serves the game on the loopback port, runs the browser shell until the
// player closes it, then stops and releases everything. Main thread only.
#pragma once

#include "platform/status.h"

namespace launcher {

// Success after a normal end of the browser shell, otherwise the one-line
// message the player is to see. Every resource `run` acquired is released
// before it returns, so the caller may show the message knowing the local
// port is already closed.
platform::Status run();

}  // namespace launcher
