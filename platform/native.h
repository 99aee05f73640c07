// What each system's implementation gives the parts of platform/ that are
// written once (fs.cc, dir.cc, process.cc). Not for use outside platform/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/handle.h"
#include "platform/process.h"
#include "platform/status.h"

namespace platform::native {

// Makes one directory whose parent exists. "mkdir <path>: <system text>";
// kExists when an entry of that name is there already.
Status makeDirectory(const std::string& path, int mode);

// Removes an empty directory (never a link to one). "rmdir <path>:
// <system text>".
Status removeDirectory(const std::string& path);

// Removes a link or junction as itself. POSIX: unlink; Windows: an error,
// since Wine's calls remove what a link names instead.
Status removeLink(const std::string& path);

// launch after its portable checks: the working directory, when not empty,
// is known to be a directory. Fills in the child's id (POSIX), its process
// handle (Windows) and its job object (Windows, with ownGroup).
Status startChild(const LaunchOptions& options, std::intptr_t& id,
                  FileHandle& process, FileHandle& group);

}  // namespace platform::native
