#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/error_posix.h"
#include "platform/file.h"

namespace platform {
namespace {

EntryKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

}  // namespace

Result<EntryKind> entryKind(const std::string& path) {
  struct stat info = {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errnoStatus("lstat " + path, errno);
  }
  return kindOf(info.st_mode);
}

Result<EntryKind> statKind(const std::string& path) {
  struct stat info = {};
  if (::stat(path.c_str(), &info) != 0) {
    return errnoStatus("stat " + path, errno);
  }
  return kindOf(info.st_mode);
}

bool isDeviceName(const std::string&) { return false; }

std::vector<std::string> pathPrefixes(const std::string& path) {
  std::vector<std::string> out;
  if (path.starts_with('/')) out.push_back("/");
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/' && path[i - 1] != '/') out.push_back(path.substr(0, i));
  }
  if (!path.empty() && path.back() != '/') out.push_back(path);
  return out;
}

Result<ReadFile> ReadFile::open(const std::string& path) {
  // O_NOFOLLOW: a link put in place of the file after the entry test is
  // refused, not followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    const int error = errno;
    Status status = errnoStatus("open " + path, error);
    if (error == ELOOP) return Status(Code::kNotFound, status.message());
    return status;
  }
  return ReadFile(fd);
}

Result<FileInfo> ReadFile::info() const {
  struct stat st = {};
  if (::fstat(static_cast<int>(handle_.get()), &st) != 0) {
    return errnoStatus("fstat", errno);
  }
  FileInfo out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.modified =
      std::chrono::sys_seconds(std::chrono::seconds(st.st_mtim.tv_sec));
  out.regular = S_ISREG(st.st_mode);
  return out;
}

Result<std::size_t> ReadFile::readAt(std::uint64_t offset, char* buffer,
                                     std::size_t n) {
  for (;;) {
    const ssize_t got = ::pread(static_cast<int>(handle_.get()), buffer, n,
                                static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return errnoStatus("read", errno);
  }
}

Status sendFileRange(Socket& socket, std::string_view head, ReadFile& file,
                     std::uint64_t offset, std::uint64_t length) {
  // sendfile has no MSG_NOSIGNAL: a browser that goes away mid-file is
  // an error value only because the program ignores SIGPIPE from its start
  // (ignoreSigpipe).
  const int fd = static_cast<int>(socket.native());
  // Held back only with file bytes to come: the sendfile's last piece
  // pushes the head out with them. Without them the head would wait for a
  // next write that may never come.
  if (Status s = socket.sendAll(
          head, length > 0 ? Socket::Push::kMoreFollows : Socket::Push::kNow);
      !s.ok()) {
    return s;
  }
  auto position = static_cast<off_t>(offset);
  while (length > 0) {
    // One call moves at most about 2 GiB.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
    const ssize_t sent =
        ::sendfile(fd, static_cast<int>(file.native()), &position, want);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errnoStatus("sendfile", errno);
    }
    if (sent == 0) return Status(Code::kOther, "sendfile: file ended early");
    length -= static_cast<std::uint64_t>(sent);
  }
  return Status();
}

}  // namespace platform
