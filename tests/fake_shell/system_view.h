// What only the operating system can tell the fake shell about how it was
// started. One implementation per platform.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace e2e {

// The command line exactly as the parent wrote it; nullopt on POSIX, where
// a program receives its arguments as a vector.
std::optional<std::string> rawCommandLine();

// The whole environment, "NAME=value" entries in the system's order.
std::vector<std::string> environmentEntries();

// What standard input, output and error are: "/dev/null" or another link
// target on POSIX; the file type ("char", "disk", "pipe", "none") on
// Windows, where the null device is a character device.
std::vector<std::string> standardHandles();

// Descriptors beyond the standard three, with what they point at. Empty on
// Windows, which has no cheap way to list a process's own handles.
std::vector<std::string> otherHandles();

}  // namespace e2e
