// Listing a directory and the few whole-file changes the studio tool makes
// while it assembles and archives an install: a copy that keeps the
// modification time, a removal and a rename over an existing file. Paths
// are UTF-8; the Windows implementation converts them to UTF-16.
//
// All functions are thread-safe. Errors carry the system's own message.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

namespace platform {

struct DirEntry {
  std::string name;
  // False when the system's name has no UTF-8 form (Windows: UTF-16 with an
  // unpaired surrogate); `name` then holds U+FFFD in its place and names no
  // file.
  bool exact = true;
};

// The names in a directory, without "." and "..", in no particular order.
Result<std::vector<DirEntry>> listDirectory(const std::string& path);

// Copies an ordinary file to a new file (kExists when `to` is there),
// keeping its modification time; on POSIX also its permission bits.
Status copyFile(const std::string& from, const std::string& to);

// Removes a file (not a directory).
Status removeFile(const std::string& path);

// Renames `from` to `to`, replacing a file already there.
Status replaceFile(const std::string& from, const std::string& to);

// The absolute form of an existing path, with links resolved where the
// system's own call does so (POSIX realpath; Windows GetFullPathNameW).
Result<std::string> fullPath(const std::string& path);

}  // namespace platform
