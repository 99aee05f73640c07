// Listing a directory and the few whole-file changes the studio tool makes
// while it assembles and archives an install, and the launcher while it
// records its port: a copy that keeps the modification time, a removal, a
// rename over an existing file and one that never replaces. Paths are
// UTF-8; the Windows implementation converts them to UTF-16.
//
// All functions are thread-safe. Errors carry the system's own message.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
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

// Gives `to` the content of the file `from` as a second name for the same
// file (a hard link) where the file system allows it, else as a copy made
// by copyFile. kExists when `to` is there.
Status linkOrCopyFile(const std::string& from, const std::string& to);

// Removes a file (not a directory).
Status removeFile(const std::string& path);

// Makes one directory whose parent exists, with the permission bits
// (ignored on Windows); kExists when an entry of that name is there.
Status createDirectory(const std::string& path, int mode);

// Removes the entry and, when it is a directory, all it holds; an absent
// entry is success. A link is never followed: on POSIX it is removed as
// itself; on Windows a link or junction stops the removal with an error and
// stays, since Wine removes what a directory link points to.
Status removeTree(const std::string& path);

// A new, empty directory of this process's own (mode 0700 on POSIX) in the
// system's folder for temporary files, its name beginning with `prefix`.
Result<std::string> createTempDirectory(std::string_view prefix);

// Sets the modification time of a file or directory, to the second.
Status setModifiedTime(const std::string& path, std::chrono::sys_seconds time);

// Renames `from` to `to`, replacing a file already there.
Status replaceFile(const std::string& from, const std::string& to);

// Renames `from` to `to` where no entry of that name exists, in one step:
// kExists when one does, and then nothing changes. Of two processes that
// give different files the same new name at once, exactly one succeeds.
Status renameNew(const std::string& from, const std::string& to);

// The absolute form of an existing path, with links resolved where the
// system's own call does so (POSIX realpath; Windows GetFullPathNameW).
Result<std::string> fullPath(const std::string& path);

}  // namespace platform
