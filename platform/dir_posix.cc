/*
 * Implements the directory and file changes with POSIX calls, turning a failed call's errno into a
 * Status that names the action and the path. copyFile reads through ReadFile, writes through
 * writeAll, then sets mode and times, and unlinks its half-made target when a step fails.
 * linkOrCopyFile falls back on it where no hard link can be made, and renameNew falls back on link
 * and unlink where the no-replace flag is not supported. The native functions serve removeTree,
 * which finds out what an entry is before it calls them.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dir.h"
#include "platform/error_posix.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/native.h"

namespace platform {
namespace {

// Owns one descriptor and closes it when the scope ends. release gives it up and leaves -1, so
// that the destructor does not close a number that may have been handed out again since.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A write may take fewer bytes than asked, so each pass moves on by what was taken: of 65536 bytes
// with 40000 taken, 25536 go next. One interrupted by a signal before any byte went is repeated.
Status writeAll(int fd, const char* data, std::size_t size,
                const std::string& path) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errnoStatus("write " + path, errno);
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return Status();
}

}  // namespace

Result<std::vector<DirEntry>> listDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return errnoStatus("open the directory " + path, errno);
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    out.push_back(DirEntry{std::string(name), true});
  }
  // Kept now, since closedir may change errno.
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return errnoStatus("read the directory " + path, error);
  return out;
}

Status copyFile(const std::string& from, const std::string& to) {
  // Opened as the static files open a game file: a FIFO or a device put in
  // the file's place is refused at once instead of waiting for a writer.
  Result<ReadFile> source = ReadFile::open(from);
  if (!source.ok()) return source.status();
  const int in = static_cast<int>(source->native());
  struct stat info = {};
  if (::fstat(in, &info) != 0) return errnoStatus("stat " + from, errno);
  // O_EXCL makes an existing target fail here, before `fail` could unlink it, so a file that was
  // already there is never removed.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                info.st_mode & 07777));
  if (out.get() < 0) return errnoStatus("create " + to, errno);
  // The Status comes in already built from errno, so the close and unlink here cannot alter the
  // error reported.
  auto fail = [&](Status s) {
    ::close(out.release());
    ::unlink(to.c_str());
    return s;
  };
  // Through readAt, which knows what the open's O_NONBLOCK asks of a read.
  char buffer[65536];
  std::uint64_t offset = 0;
  for (;;) {
    Result<std::size_t> got = source->readAt(offset, buffer, sizeof buffer);
    if (!got.ok()) {
      return fail(Status(got.status().code(),
                         "read " + from + ": " + got.status().message()));
    }
    if (*got == 0) break;
    Status s = writeAll(out.get(), buffer, *got, to);
    if (!s.ok()) return fail(s);
    offset += *got;
  }
  // The umask may have narrowed the bits given to open.
  if (::fchmod(out.get(), info.st_mode & 07777) != 0) {
    return fail(errnoStatus("chmod " + to, errno));
  }
  // Set after the last write, which would otherwise leave the copy with the present time.
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (::futimens(out.get(), times) != 0) {
    return fail(errnoStatus("set the time of " + to, errno));
  }
  if (::close(out.release()) != 0) {
    ::unlink(to.c_str());
    return errnoStatus("close " + to, errno);
  }
  return Status();
}

Status linkOrCopyFile(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return Status();
  const int error = errno;
  // Another file system, or one without hard links, or too many of them.
  if (error == EXDEV || error == EPERM || error == EMLINK || error == ENOTSUP ||
      error == EOPNOTSUPP) {
    return copyFile(from, to);
  }
  return errnoStatus("link " + from + " to " + to, error);
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errnoStatus("remove " + path, errno);
  return Status();
}

Status replaceFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return errnoStatus("rename " + from + " to " + to, errno);
  }
  return Status();
}

Status renameNew(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return Status();
  }
  // EINVAL is what a file system without the flag gives, ENOSYS a kernel without the call. Another
  // error, EEXIST above all, is the real answer and must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS) {
    return errnoStatus("rename " + from + " to " + to, errno);
  }
  // A file system without the flag: a second name fails just as surely
  // when one is there, and the first then goes.
  if (::link(from.c_str(), to.c_str()) != 0) {
    return errnoStatus("rename " + from + " to " + to, errno);
  }
  return removeFile(from);
}

Result<std::string> createTempDirectory(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp needs the six X's at the end and writes its own
  // characters over them, so `pattern` then holds the real name.
  std::string pattern = joinPath(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp",
                                 std::string(prefix) + "XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) {
    return errnoStatus("make a temporary folder " + pattern, errno);
  }
  return pattern;
}

Status setModifiedTime(const std::string& path, std::chrono::sys_seconds time) {
  // Index 0 is the access time, which UTIME_OMIT leaves alone; index 1 is the modification time,
  // whose zeroed tv_nsec gives a whole second.
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(time.time_since_epoch().count());
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    return errnoStatus("set the time of " + path, errno);
  }
  return Status();
}

namespace native {

Status removeDirectory(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return errnoStatus("rmdir " + path, errno);
  return Status();
}

Status removeLink(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errnoStatus("remove " + path, errno);
  return Status();
}

}  // namespace native

Result<std::string> fullPath(const std::string& path) {
  // An empty path stands for the current directory, since realpath fails on one. The null second
  // argument makes realpath allocate the result, hence the free after the copy.
  char* resolved = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
  if (!resolved) return errnoStatus("resolve " + path, errno);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace platform
