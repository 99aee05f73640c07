#include "pack/ship/run_tool.h"

namespace pack {

// Starts nothing: each call returns an error naming the program, so callers build unchanged and
// fail when run.
platform::Result<int> runTool(const ToolRun& run) {
  return platform::Status(platform::Code::kOther,
                          "running " + run.program +
                              " is not part of the Windows build; build "
                              "installers and releases on Linux");
}

}  // namespace pack
