// Reading files for the static game files: the directory entry test that
// does not follow links, the system's device-name test, and an open file
// whose bytes can go to a socket without passing through our memory; and
// the bounded read of a small file that a local program may have replaced.
//
// Thread-safe functions; a ReadFile is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handle.h"
#include "platform/socket.h"
#include "platform/status.h"

namespace platform {

enum class EntryKind {
  kRegular,  // an ordinary file
  kDirectory,
  kLink,   // a symbolic link, junction or other reparse point
  kOther,  // a device, pipe, socket, ...
};

// The kind of the entry itself, links not followed. On Windows a file that
// data deduplication turned into a reparse point is kRegular.
Result<EntryKind> entryKind(const std::string& path);

// The kind of what the path names, links followed.
Result<EntryKind> statKind(const std::string& path);

// Whether the system takes this file name for a device (Windows:
// RtlIsDosDeviceName_U). False where the system has no such names.
bool isDeviceName(const std::string& name);

// The name as a Windows file system compares names, which ignores letter
// case: every UTF-16 unit upper-cased by the system's own table, so "É"
// and "é" meet but a letter outside the Basic Multilingual Plane keeps
// its case. Windows asks the system (RtlUpcaseUnicodeChar, the table its
// file systems fold by); POSIX, whose names keep their case, applies the
// C library's Unicode upper-case mapping to the same units in its place.
// A name that is not UTF-8 comes back as it is.
std::string foldNameCase(std::string_view name);

// The path and each of its leading parts, from the root (or drive) down to
// the path itself.
std::vector<std::string> pathPrefixes(const std::string& path);

// Reads a file that is expected to be small: at most maxBytes + 1 bytes,
// so that the caller can tell one that is too long. Only an ordinary file
// is read, and without waiting: a link in the file's own place (POSIX:
// not followed; Windows: a reparse point), a directory, a FIFO or a
// device is an error other than kNotFound, which stays for a file that
// is absent.
Result<std::string> readSmallFile(const std::string& path,
                                  std::size_t maxBytes);

// Which file an entry is, whatever the name it was reached by: POSIX the
// device and inode, Windows the volume serial and file index.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of the entry itself, links not followed.
Result<FileId> entryId(const std::string& path);

struct FileInfo {
  std::uint64_t size = 0;
  // To the second; nullopt when the system keeps no time for the file.
  std::optional<std::chrono::sys_seconds> modified;
  FileId id;
  // How many directory entries name the file (hard links); 1 for most.
  std::uint64_t links = 1;
};

// A file open for reading that other programs may go on reading, writing
// and deleting. Move-only; closes on destruction.
class ReadFile {
 public:
  // Opens an ordinary file only, and never waits to do it: kNotFound when
  // the file is missing or something else is there (a directory, a FIFO, a
  // device; on POSIX also a link, which is not followed); kAccessDenied
  // when reading is refused.
  static Result<ReadFile> open(const std::string& path);

  ReadFile() = default;

  // Size, modification time, identity and links, as the open itself found
  // them while it checked the file's kind: no further call.
  Result<FileInfo> info() const { return info_; }

  // Whether `name` is the open file's own name in its folder, compared as
  // its file system compares names. Windows: letter case aside, a file
  // reached through another name that the system also answers to (its 8.3
  // short name) or through a link has an own name that differs. POSIX: the
  // name an entry was opened by is its own.
  Result<bool> hasName(std::string_view name) const;

  // Whether the open file is the entry at `path`, links not followed.
  // Windows: decided from the open file alone when its own name is the
  // path's last part, letter case aside, since a folder holds one entry of
  // that name whatever its case, and no rename after the open can change
  // the answer; otherwise, and on POSIX, by the identity of the entry there
  // now.
  Result<bool> isEntry(const std::string& path) const;

  // Reads up to n bytes at the offset; 0 at the end of the file.
  Result<std::size_t> readAt(std::uint64_t offset, char* buffer, std::size_t n);

  std::intptr_t native() const { return handle_.get(); }

 private:
  ReadFile(std::intptr_t handle, const FileInfo& info)
      : handle_(handle), info_(info) {}
  FileHandle handle_;
  FileInfo info_;
};

// Sends `head`, then `length` bytes of the file from `offset`, to the
// socket, the file by the system's zero-copy path where it has one
// (sendfile). The head shares its packet with the file's first bytes
// (POSIX: held back by MSG_MORE for the sendfile that follows; Windows: one
// gathered send), so a small reply is one segment; with no file byte to
// follow it leaves at once. Fails when the file ends first or the peer goes
// away.
Status sendFileRange(Socket& socket, std::string_view head, ReadFile& file,
                     std::uint64_t offset, std::uint64_t length);

inline Status sendFileRange(Socket& socket, ReadFile& file,
                            std::uint64_t offset, std::uint64_t length) {
  return sendFileRange(socket, {}, file, offset, length);
}

}  // namespace platform
