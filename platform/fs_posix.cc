#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/error_posix.h"
#include "platform/fs.h"
#include "platform/native.h"

namespace platform {
namespace {

std::string describe(const char* op, const std::string& path) {
  return std::string(op) + " " + path;
}

// The path without trailing slashes, except that a root stays "/".
std::string_view trimTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string joinPath(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  // Sized once: the server joins a path for every file it serves.
  std::string out;
  out.reserve(directory.size() + 1 + name.size());
  out += directory;
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string parentPath(std::string_view path) {
  path = trimTrailingSlashes(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(trimTrailingSlashes(path.substr(0, slash)));
}

std::string resolvePath(std::string_view base, std::string_view path) {
  const std::string joined =
      path.starts_with('/') ? std::string(path) : joinPath(base, path);
  const bool absolute = joined.starts_with('/');
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (part != ".." || !absolute) {
      parts.push_back(part);  // ".." above the root is the root
    }
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

Result<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    Status status = errnoStatus(describe("open", path), error);
    // A file where a directory of the path should be means the file we
    // want cannot exist either.
    if (error == ENOTDIR) return status.withCode(Code::kNotFound);
    return status;
  }
  std::string content;
  struct stat info = {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  // Files under /proc report size 0, so read to the end whatever the size.
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      content.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) break;
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    return errnoStatus(describe("read", path), error);
  }
  ::close(fd);
  return content;
}

Status exists(const std::string& path) {
  struct stat info = {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    Status status = errnoStatus(describe("stat", path), error);
    if (error == ENOTDIR) return status.withCode(Code::kNotFound);
    return status;
  }
  return Status();
}

Status isDirectory(const std::string& path) {
  struct stat info = {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    // As for exists(): a file on the way means there is no such entry.
    return Status(error == ENOTDIR ? Code::kNotFound : codeFromErrno(error),
                  errnoText(error));
  }
  if (!S_ISDIR(info.st_mode)) {
    return Status(Code::kNotDirectory, errnoText(ENOTDIR));
  }
  return Status();
}

namespace native {

Status makeDirectory(const std::string& path, int mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    return errnoStatus(describe("mkdir", path), errno);
  }
  return Status();
}

}  // namespace native

void FileTraits::close(Native handle) { ::close(static_cast<int>(handle)); }

Status WriteFile::write(std::string_view data) {
  if (!handle_.valid()) return Status::closed("write: file is closed");
  while (!data.empty()) {
    const ssize_t put =
        ::write(static_cast<int>(handle_.get()), data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errnoStatus("write", errno);
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return Status();
}

Status WriteFile::flush() {
  if (!handle_.valid()) return Status::closed("flush: file is closed");
  if (::fsync(static_cast<int>(handle_.get())) != 0) {
    return errnoStatus("flush", errno);
  }
  return Status();
}

Status WriteFile::close() {
  if (!handle_.valid()) return Status();
  const int fd = static_cast<int>(handle_.release());
  // Linux releases the descriptor even when close fails, so it is never
  // retried (a retry could close a descriptor another thread just got).
  if (::close(fd) != 0) return errnoStatus("close", errno);
  return Status();
}

Result<WriteFile> createExclusive(const std::string& path, int mode) {
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd < 0) return errnoStatus(describe("open", path), errno);
  return WriteFile(fd);
}

}  // namespace platform
