// Text for a console program's standard output and error. A Windows
// console gets it through WriteConsoleW, so names outside ASCII read right
// whatever the console's code page; output that goes to a file or a pipe
// gets the UTF-8 bytes as they are, on every system.
//
// Thread-compatible: one writer per stream at a time.
#pragma once

#include <string_view>

namespace platform {

enum class Stream { kOut, kErr };

// Writes all of `utf8`; failures (a closed stream) are ignored, as for any
// console program's output.
void writeText(Stream stream, std::string_view utf8);

}  // namespace platform
