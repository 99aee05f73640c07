// The file-system services the launcher needs: whole-file reads, exclusive
// creation, directory creation with parents, and existence tests. Paths are
// UTF-8; the Windows implementation converts them to UTF-16.
//
// All functions are thread-safe. Errors carry the system's own message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/handle.h"
#include "platform/status.h"

namespace platform {

// Joins path components with the platform's separator.
std::string joinPath(std::string_view directory, std::string_view name);

// The directory part of a path ("" when it has none).
std::string parentPath(std::string_view path);

// `path` as seen from the directory `base`, with "." parts, repeated
// separators, trailing separators and "name/.." pairs taken out by their
// spelling alone (no link is looked at). An absolute path is taken as it
// is; on Windows one that begins with a single separator keeps the drive
// or share of `base`, and every separator becomes a backslash.
std::string resolvePath(std::string_view base, std::string_view path);

// Reads the whole file. kNotFound when the file, or a directory on its
// path, does not exist; any other failure keeps its own code.
Result<std::string> readWholeFile(const std::string& path);

// Whether an entry exists, following links; the kind of entry is not
// looked at. An error when the system cannot tell (for example access
// denied); kNotFound when it does not exist.
Status exists(const std::string& path);

// Tests that the path names a directory, following links, as a process
// start needs it for its working directory. The error's message is the
// system's text alone (kNotFound, or kNotDirectory for another kind of
// entry), for the caller to put after what it was doing.
Status isDirectory(const std::string& path);

// Creates the directory and its missing parents with the given permission
// bits (ignored on Windows). An existing directory is success; an existing
// entry of another kind, there or on the way, is kNotDirectory.
Status createDirectories(const std::string& path, int mode);

// A file opened for writing by createExclusive. Closes on destruction,
// ignoring the result; call close() to learn it.
class WriteFile {
 public:
  WriteFile() = default;

  Status write(std::string_view data);
  // Waits until what was written is on the disk, not only in the system's
  // cache, so that a rename that follows never names a file whose bytes a
  // power cut could still take.
  Status flush();
  Status close();

 private:
  friend Result<WriteFile> createExclusive(const std::string&, int);
  explicit WriteFile(std::intptr_t handle) : handle_(handle) {}
  FileHandle handle_;
};

// Creates a new file for writing; kExists when any entry of that name is
// there already. The permission bits apply on POSIX only.
Result<WriteFile> createExclusive(const std::string& path, int mode);

}  // namespace platform
