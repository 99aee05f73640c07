/*
 * Creates one directory and removes whole trees, leaving the system calls to the native functions,
 * removeFile and listDirectory. removeTree works depth first: it empties a directory by calling
 * itself on each entry, then removes the directory, and stops at the first failure.
 */
#include "platform/dir.h"

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/native.h"

namespace platform {

Status createDirectory(const std::string& path, int mode) {
  return native::makeDirectory(path, mode);
}

Status removeTree(const std::string& path) {
  Result<EntryKind> kind = entryKind(path);
  if (!kind.ok()) {
    return kind.status().code() == Code::kNotFound ? Status() : kind.status();
  }
  // Tested before the directory case, so that what a link points to is never listed or emptied.
  if (*kind == EntryKind::kLink) return native::removeLink(path);
  if (*kind != EntryKind::kDirectory) return removeFile(path);
  Result<std::vector<DirEntry>> names = listDirectory(path);
  if (!names.ok()) return names.status();
  for (const DirEntry& entry : *names) {
    if (!entry.exact) {
      return Status(Code::kOther,
                    "remove " + path + ": it holds a name with no UTF-8 form");
    }
    Status removed = removeTree(joinPath(path, entry.name));
    if (!removed.ok()) return removed;
  }
  return native::removeDirectory(path);
}

}  // namespace platform
