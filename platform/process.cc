#include "platform/process.h"

#include "platform/fs.h"
#include "platform/native.h"

namespace platform {

Result<Child> launch(const LaunchOptions& options) {
  // Checked here so that the player reads which directory was wrong: the
  // child's own chdir could only report a failed exec, and CreateProcessW
  // an ERROR_DIRECTORY that names no directory.
  if (!options.workingDirectory.empty()) {
    Status usable = isDirectory(options.workingDirectory);
    if (!usable.ok()) {
      return Status(usable.code(), "chdir " + options.workingDirectory + ": " +
                                       usable.message());
    }
  }
  Child child;
  child.program_ = options.program;
  child.ownGroup_ = options.ownGroup;
  Status started =
      native::startChild(options, child.id_, child.process_, child.group_);
  if (!started.ok()) return started;
  return child;
}

Result<std::uint32_t> runProcess(const std::string& program,
                                 const std::vector<std::string>& args,
                                 const std::string& workingDirectory) {
  LaunchOptions options;
  options.program = program;
  options.args = args;
  options.workingDirectory = workingDirectory;
  Result<Child> child = launch(options);
  if (!child.ok()) return child.status();
  Result<ExitStatus> ended = child->wait(kNoDeadline);
  if (!ended.ok()) return ended.status();
  if (ended->signal != 0) {
    return Status::other("signal: " + signalText(ended->signal));
  }
  return ended->code;
}

}  // namespace platform
