/*
 * Starts the program through platform::launch, waits for it without a time limit, and turns a
 * failed start or a death by signal into an error that names the program. A nonzero exit status is
 * still a successful result, so the caller has to look at the number.
 */
#include "pack/ship/run_tool.h"
#include "platform/process.h"

namespace pack {

platform::Result<int> runTool(const ToolRun& run) {
  platform::LaunchOptions options;
  options.program = run.program;
  options.args = run.args;
  options.searchPath = true;
  options.workingDirectory = run.workingDirectory;
  for (const auto& [name, value] : run.environment) {
    options.environment.push_back({name, value});
  }
  options.stdio = platform::LaunchOptions::Stdio::kOurs;
  platform::Result<platform::Child> child = platform::launch(options);
  if (!child.ok()) {
    return platform::Status(
        child.status().code(),
        "cannot run " + run.program + ": " + child.status().message());
  }
  platform::Result<platform::ExitStatus> ended =
      child->wait(platform::kNoDeadline);
  if (!ended.ok()) return ended.status();
  // Checked before the code is returned, so that a killed tool cannot pass for one that exited.
  if (ended->signal != 0) {
    return platform::Status(platform::Code::kOther,
                            run.program + " ended by signal " +
                                std::to_string(ended->signal) + " (" +
                                platform::signalText(ended->signal) + ")");
  }
  return static_cast<int>(ended->code);
}

}  // namespace pack
