// Running another build tool (makensis, the signing script, this tool's own
// subcommands) to its end, its output going where ours goes, so the studio
// reads its messages in place.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace pack {

struct ToolRun {
  std::string program;  // looked up on PATH when it holds no '/'
  std::vector<std::string> args;
  std::string workingDirectory;  // empty: ours
  // Added to our environment, replacing a variable of the same name.
  std::vector<std::pair<std::string, std::string>> environment;
};

// Yields the exit status; an error when the program could not be started
// or ended by a signal. Not part of the Windows build, whose studio tool
// checks and assembles but leaves packaging to the Linux build machine.
platform::Result<int> runTool(const ToolRun& run);

}  // namespace pack
