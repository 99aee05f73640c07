// The Microsoft C runtime's command-line rule: how an argument list is
// written into the one command line that CreateProcessW takes, so that the
// child's CommandLineToArgvW (or C runtime) splits it back exactly.
// Pure; used by the Windows process start and tested on every build.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One argument, quoted and escaped where the rule needs it.
std::string quoteArgument(std::string_view argument);

// The program path followed by the arguments, separated by single spaces.
std::string buildCommandLine(std::string_view program,
                             const std::vector<std::string>& args);

}  // namespace platform
