#include <fcntl.h>
#include <locale.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/error_posix.h"
#include "platform/file.h"
#include "platform/small_file.h"

namespace platform {
namespace {

EntryKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

FileInfo infoOf(const struct stat& st) {
  FileInfo out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.id = {static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino)};
  out.modified =
      std::chrono::sys_seconds(std::chrono::seconds(st.st_mtim.tv_sec));
  out.links = static_cast<std::uint64_t>(st.st_nlink);
  return out;
}

// An ordinary file opened for reading and what its status said, or why
// not: `error` is the errno, or 0 when something else is there.
struct Ordinary {
  FileHandle fd;
  FileInfo info;
  int error = 0;
  std::string what() const {
    return error == 0 ? "not an ordinary file" : errnoText(error);
  }
};

// O_NOFOLLOW: a link in the file's place is refused, not followed.
// O_NONBLOCK: a FIFO or a device there opens at once instead of waiting
// for a writer or a carrier, and the kind test refuses it; O_NOCTTY: a
// terminal opened so never becomes ours.
//
// The flag stays set on the ordinary file, which saves every request a
// call: Linux's reads of an ordinary file do not look at it (a read or
// pread waits for the page cache whatever the flag; only RWF_NOWAIT asks
// otherwise) and sendfile does not pass it on from its input file. A file
// system that honours it after all (a FUSE daemon sees the open's flags)
// answers EAGAIN, and readers clear it then: see waitForData.
Ordinary openOrdinary(const std::string& path) {
  FileHandle fd(::open(
      path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return {FileHandle(), {}, errno};
  struct stat st = {};
  if (::fstat(static_cast<int>(fd.get()), &st) != 0) {
    return {FileHandle(), {}, errno};
  }
  if (!S_ISREG(st.st_mode)) return {FileHandle(), {}, 0};
  return {std::move(fd), infoOf(st), 0};
}

// After a read of an ordinary file opened by openOrdinary failed with
// EAGAIN: clears O_NONBLOCK, the only status flag the open set, so that
// the next read waits for the data. False when it was cleared already
// (`cleared`) or cannot be, and the EAGAIN is the read's error.
bool waitForData(int fd, bool& cleared) {
  if (cleared) return false;
  cleared = true;
  return ::fcntl(fd, F_SETFL, 0) == 0;
}

}  // namespace

Result<EntryKind> entryKind(const std::string& path) {
  struct stat info = {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errnoStatus("lstat " + path, errno);
  }
  return kindOf(info.st_mode);
}

Result<FileId> entryId(const std::string& path) {
  struct stat info = {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errnoStatus("lstat " + path, errno);
  }
  return FileId{static_cast<std::uint64_t>(info.st_dev),
                static_cast<std::uint64_t>(info.st_ino)};
}

Result<EntryKind> statKind(const std::string& path) {
  struct stat info = {};
  if (::stat(path.c_str(), &info) != 0) {
    return errnoStatus("stat " + path, errno);
  }
  return kindOf(info.st_mode);
}

bool isDeviceName(const std::string&) { return false; }

std::string foldNameCase(std::string_view name) {
  // C.UTF-8 ships with the C library; without it only ASCII letters fold.
  static const locale_t utf8 =
      ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xe  ? 3
                               : (lead >> 3) == 0x1e ? 4
                                                     : 0;
    if (length == 0 || i + length > name.size()) return std::string(name);
    auto point =
        static_cast<char32_t>(length == 1 ? lead : lead & (0x7f >> length));
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(name[i + k]);
      if ((next >> 6) != 0x2) return std::string(name);
      point = (point << 6) | (next & 0x3f);
    }
    constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kMinimum[length] || point > 0x10ffff ||
        (point >= 0xd800 && point <= 0xdfff)) {
      return std::string(name);
    }
    // One UTF-16 point at a time, as Windows folds: a letter past U+FFFF is
    // two units and keeps its case, and so does one whose capital would be.
    if (point < 0x80) {
      if (point >= 'a' && point <= 'z') point -= 'a' - 'A';
    } else if (point <= 0xffff && utf8 != static_cast<locale_t>(nullptr)) {
      const auto upper =
          static_cast<char32_t>(::towupper_l(static_cast<wint_t>(point), utf8));
      if (upper <= 0xffff) point = upper;
    }
    if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      out += static_cast<char>(0xc0 | (point >> 6));
      out += static_cast<char>(0x80 | (point & 0x3f));
    } else if (point < 0x10000) {
      out += static_cast<char>(0xe0 | (point >> 12));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (point & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (point >> 18));
      out += static_cast<char>(0x80 | ((point >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (point & 0x3f));
    }
    i += length;
  }
  return out;
}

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
  Ordinary opened = openOrdinary(path);
  if (opened.fd.valid()) return ReadFile(opened.fd.release(), opened.info);
  // A link put in the file's place after the entry test is refused as
  // missing, like anything else that is no file.
  if (opened.error == 0 || opened.error == ELOOP) {
    return Status(Code::kNotFound, "open " + path + ": " + opened.what());
  }
  return errnoStatus("open " + path, opened.error);
}

Result<bool> ReadFile::hasName(std::string_view) const { return true; }

Result<bool> ReadFile::isEntry(const std::string& path) const {
  Result<FileId> there = entryId(path);
  if (!there.ok()) return there.status();
  return *there == info_.id;
}

Result<std::size_t> ReadFile::readAt(std::uint64_t offset, char* buffer,
                                     std::size_t n) {
  const int fd = static_cast<int>(handle_.get());
  bool cleared = false;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN && waitForData(fd, cleared)) continue;
    return errnoStatus("read", errno);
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
  // The socket blocks, so an EAGAIN is the file's (see openOrdinary).
  bool cleared = false;
  while (length > 0) {
    // One call moves at most about 2 GiB.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
    const ssize_t sent =
        ::sendfile(fd, static_cast<int>(file.native()), &position, want);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN &&
          waitForData(static_cast<int>(file.native()), cleared)) {
        continue;
      }
      return errnoStatus("sendfile", errno);
    }
    if (sent == 0) return Status::other("sendfile: file ended early");
    length -= static_cast<std::uint64_t>(sent);
  }
  return Status();
}

Result<std::string> readSmallFile(const std::string& path,
                                  std::size_t maxBytes) {
  const Ordinary opened = openOrdinary(path);
  if (!opened.fd.valid()) {
    // A file where a directory of the path should be means the file we
    // want cannot exist either.
    if (opened.error == ENOTDIR) {
      return Status(Code::kNotFound, "open " + path + ": " + opened.what());
    }
    if (opened.error == 0) {
      return Status(Code::kOther, "open " + path + ": " + opened.what());
    }
    return errnoStatus("open " + path, opened.error);
  }
  struct stat st = {};
  const int fd = static_cast<int>(opened.fd.get());
  const std::uint64_t size =
      ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::string content(smallFileBuffer(size, maxBytes), '\0');
  std::size_t filled = 0;
  bool cleared = false;
  while (filled < content.size()) {
    const ssize_t got =
        ::read(fd, content.data() + filled, content.size() - filled);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
      if (filled == content.size()) growSmallFileBuffer(content, maxBytes);
      continue;
    }
    if (got == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN && waitForData(fd, cleared)) continue;
    return errnoStatus("read " + path, errno);
  }
  content.resize(filled);
  return content;
}

}  // namespace platform
