// What the fake browser shell saw when the launcher started it, written by
// the shell to a file and read back by the end-to-end driver. The format is
// one "key value" line per item, with backslash, line feed and carriage
// return escaped, so arguments and environment values of any bytes survive.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct ShellRecord {
  std::vector<std::string> args;           // after the program name
  std::optional<std::string> commandLine;  // raw, where the system has one
  std::string workingDirectory;
  std::vector<std::string> environment;  // "NAME=value", in system order
  // What the standard input, output and error handles are ("/dev/null" or
  // the Windows file type "char").
  std::vector<std::string> standardHandles;
  // Descriptors open beyond the standard three (POSIX only): anything
  // here leaked from the launcher.
  std::vector<std::string> otherHandles;
  // The status line of the shell's GET of its --url, or "error: ...".
  std::string fetch;
};

std::string formatRecord(const ShellRecord& record);

// nullopt when a line is not in the format.
std::optional<ShellRecord> parseRecord(std::string_view text);

}  // namespace e2e
