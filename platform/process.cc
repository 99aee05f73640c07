#include "platform/process.h"

#include "platform/fs.h"
#include "platform/native.h"

namespace platform {

Result<std::uint32_t> runProcess(const std::string& program,
                                 const std::vector<std::string>& args,
                                 const std::string& workingDirectory) {
  // Checked here so that the player reads which directory was wrong: the
  // child's own chdir could only report a failed exec, and CreateProcessW
  // an ERROR_DIRECTORY that names no directory.
  if (!workingDirectory.empty()) {
    Status usable = isDirectory(workingDirectory);
    if (!usable.ok()) {
      return Status(usable.code(),
                    "chdir " + workingDirectory + ": " + usable.message());
    }
  }
  return native::startAndWait(program, args, workingDirectory);
}

}  // namespace platform
