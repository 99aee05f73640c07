#include "platform/fs.h"

#include "platform/native.h"

namespace platform {

Status createDirectories(const std::string& path, int mode) {
  Status there = isDirectory(path);
  if (there.ok()) return Status();
  if (there.code() == Code::kNotDirectory) {
    return Status(Code::kNotDirectory,
                  "mkdir " + path + ": " + there.message());
  }
  const std::string parent = parentPath(path);
  if (!parent.empty() && parent != path) {
    Status made = createDirectories(parent, mode);
    if (!made.ok()) return made;
  }
  Status made = native::makeDirectory(path, mode);
  // Someone else may have made it since we looked; only a directory will
  // do. ("a/b/." style names also meet their existing parent here.)
  if (made.code() == Code::kExists && isDirectory(path).ok()) return Status();
  return made;
}

}  // namespace platform
