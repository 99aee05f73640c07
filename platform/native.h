// What each system's implementation gives the parts of platform/ that are
// written once (fs.cc, process.cc). Not for use outside platform/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"

namespace platform::native {

// Makes one directory whose parent exists. "mkdir <path>: <system text>";
// kExists when an entry of that name is there already.
Status makeDirectory(const std::string& path, int mode);

// runProcess after its portable checks: the working directory, when not
// empty, is known to be a directory.
Result<std::uint32_t> startAndWait(const std::string& program,
                                   const std::vector<std::string>& args,
                                   const std::string& workingDirectory);

}  // namespace platform::native
