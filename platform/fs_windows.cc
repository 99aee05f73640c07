/*
 * Implements paths, whole-file reads, existence checks, directory creation and exclusive file
 * creation on Win32 calls. The path functions work on spelling alone and share rootLength, so that
 * neither a parent nor a ".." cuts into a drive or share. The functions that reach the system
 * first widen the path with toWide, and a path it can't convert is reported as ERROR_INVALID_NAME.
 * A file made by createExclusive is owned by the WriteFile it returns, which refuses to write or
 * flush once closed.
 */
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error_windows.h"
#include "platform/fs.h"
#include "platform/handle_windows.h"
#include "platform/native.h"
#include "platform/unicode_windows.h"

namespace platform {
namespace {

// Lets others read, write, rename or delete the file while a handle here is open; without it their
// calls would fail with a sharing violation.
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the part of the path that parentPath never removes: "C:\",
// "C:", "\", "\\server\share\" or "\\?\C:\".
std::size_t rootLength(std::string_view path) {
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    std::size_t start = 2;
    // "\\?\" and "\\.\" name a device or volume in their next component.
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') &&
        isSeparator(path[3])) {
      start = 4;
      // In "\\?\C:\long" the colon is at index 5 and the separator at 6, so the root is the first
      // 7 characters.
      if (path.size() >= 6 && path[5] == ':') {
        return path.size() >= 7 && isSeparator(path[6]) ? 7 : 6;
      }
    }
    // A UNC root: the server and the share, then the separator after them.
    std::size_t end = start;
    // For "\\server\share\dir" the first pass stops at 8 and steps over the separator to 9. The
    // second stops on the separator at 14, and the return counts it, giving 15. Without anything
    // after the share, the root is all 14 characters.
    for (int part = 0; part < 2 && end < path.size(); ++part) {
      while (end < path.size() && !isSeparator(path[end])) ++end;
      if (part == 0 && end < path.size()) ++end;
    }
    return end < path.size() ? end + 1 : end;
  }
  if (path.size() >= 2 && path[1] == ':') {
    return path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
  }
  return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

std::string describe(const char* op, const std::string& path) {
  return std::string(op) + " " + path;
}

// The attributes of the entry, or of the target when it is a link; 0 or the
// system's error number.
DWORD followedAttributes(const std::wstring& path, DWORD* attributes) {
  DWORD found = ::GetFileAttributesW(path.c_str());
  if (found == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
  // GetFileAttributesW describes a link itself, so the target has to be opened to learn its
  // attributes. FILE_FLAG_BACKUP_SEMANTICS is what allows that open on a directory. A link whose
  // target is missing fails here, so it counts as absent.
  if ((found & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Opening without access rights resolves the link without needing
    // permission to read the target.
    KernelFileHandle target(::CreateFileW(path.c_str(), 0, kShareAll, nullptr,
                                          OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!target.valid()) return ::GetLastError();
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(target.get(), &info)) {
      return ::GetLastError();
    }
    found = info.dwFileAttributes;
  }
  *attributes = found;
  return ERROR_SUCCESS;
}

}  // namespace

std::string joinPath(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string out(directory);
  // "C:" names the current directory of drive C, so "C:name" is meant.
  const bool driveOnly = out.size() == 2 && out[1] == ':';
  if (!isSeparator(out.back()) && !driveOnly) out += '\\';
  out += name;
  return out;
}

std::string parentPath(std::string_view path) {
  const std::size_t root = rootLength(path);
  while (path.size() > root && isSeparator(path.back())) path.remove_suffix(1);
  // The cut moves back over the last name, then over all separators before it, and stops at the
  // root. "C:\a\\b" goes from 7 to 6 to 4 and gives "C:\a"; "C:\a" stops at 3 and gives "C:\".
  std::size_t cut = path.size();
  while (cut > root && !isSeparator(path[cut - 1])) --cut;
  while (cut > root && isSeparator(path[cut - 1])) --cut;
  return std::string(path.substr(0, std::max(cut, root)));
}

std::string resolvePath(std::string_view base, std::string_view path) {
  const std::size_t pathRoot = rootLength(path);
  std::string joined;
  // The root loses its trailing separator because the path brings its own: "C:\" and "\top" make
  // "C:\top". A base without a root adds nothing.
  if (pathRoot == 1) {
    // "\name": from the root of the base's drive or share.
    std::string_view root = base.substr(0, rootLength(base));
    while (!root.empty() && isSeparator(root.back())) root.remove_suffix(1);
    joined = std::string(root) + std::string(path);
  } else if (pathRoot > 0) {
    // A path with its own drive or share ignores the base, and so does "D:name", although it is
    // relative to that drive's current directory.
    joined = path;
  } else {
    joined = joinPath(base, path);
  }
  const std::size_t rootSize = rootLength(joined);
  std::string out = joined.substr(0, rootSize);
  // Only the root needs this, since the parts are joined with backslashes below.
  std::replace(out.begin(), out.end(), '/', '\\');
  // "C:" alone is not rooted: its current directory is unknown here, so "C:..\x" must keep its
  // "..".
  const bool rooted = !out.empty() && isSeparator(out.back());
  // These views point into joined, which must stay unchanged until out is built.
  std::vector<std::string_view> parts;
  std::string_view rest = std::string_view(joined).substr(rootSize);
  while (!rest.empty()) {
    std::size_t cut = 0;
    while (cut < rest.size() && !isSeparator(rest[cut])) ++cut;
    const std::string_view part = rest.substr(0, cut);
    rest.remove_prefix(cut < rest.size() ? cut + 1 : cut);
    if (part.empty() || part == ".") continue;
    // A ".." cancels only a real name before it. One that was kept can't be cancelled by the next,
    // so "..\.." stays two steps up.
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (part != ".." || !rooted) {
      parts.push_back(part);  // ".." above the root is the root
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

Result<std::string> readWholeFile(const std::string& path) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide)
    return systemErrorStatus(describe("open", path), ERROR_INVALID_NAME);
  KernelFileHandle file(::CreateFileW(wide->c_str(), GENERIC_READ, kShareAll,
                                      nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    return systemErrorStatus(describe("open", path), ::GetLastError());
  }
  std::string content;
  LARGE_INTEGER size = {};
  // The size only saves reallocations. The loop below decides where the file ends, so a failed
  // query or a file that changes size does no harm.
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    content.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char buffer[65536];
  // A successful ReadFile with zero bytes marks the end of the file. The handle closes itself on
  // each way out.
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      return systemErrorStatus(describe("read", path), ::GetLastError());
    }
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

Status exists(const std::string& path) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide)
    return systemErrorStatus(describe("stat", path), ERROR_INVALID_NAME);
  DWORD attributes = 0;
  if (DWORD error = followedAttributes(*wide, &attributes); error != 0) {
    return systemErrorStatus(describe("stat", path), error);
  }
  return Status();
}

// Unlike exists, this gives the system's reason without operation or path, so a caller can put its
// own words before it.
Status isDirectory(const std::string& path) {
  const std::optional<std::wstring> wide = toWide(path);
  DWORD attributes = 0;
  const DWORD error =
      wide ? followedAttributes(*wide, &attributes) : ERROR_INVALID_NAME;
  if (error != 0) {
    return Status(codeFromSystemError(error), systemErrorText(error));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // What CreateProcessW reports for a working directory that is a file.
    return Status(Code::kNotDirectory, systemErrorText(ERROR_DIRECTORY));
  }
  return Status();
}

namespace native {

// The mode has no effect here: with null security attributes the directory gets default security,
// inherited from its parent.
Status makeDirectory(const std::string& path, [[maybe_unused]] int mode) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide) {
    return systemErrorStatus(describe("mkdir", path), ERROR_INVALID_NAME);
  }
  if (!::CreateDirectoryW(wide->c_str(), nullptr)) {
    return systemErrorStatus(describe("mkdir", path), ::GetLastError());
  }
  return Status();
}

}  // namespace native

void FileTraits::close(Native handle) {
  ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

void closeKernelHandle(void* handle) { ::CloseHandle(handle); }

Status WriteFile::write(std::string_view data) {
  if (!handle_.valid()) return Status::closed("write: file is closed");
  const HANDLE file = reinterpret_cast<HANDLE>(handle_.get());
  while (!data.empty()) {
    // WriteFile takes a 32-bit count, so larger data goes out in chunks of at most 1 GiB; 2.5 GiB
    // takes at least three calls. After a failure, the chunks already written stay in the file.
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(file, data.data(), chunk, &put, nullptr)) {
      return systemErrorStatus("write", ::GetLastError());
    }
    data.remove_prefix(put);
  }
  return Status();
}

Status WriteFile::flush() {
  if (!handle_.valid()) return Status::closed("flush: file is closed");
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(handle_.get()))) {
    return systemErrorStatus("flush", ::GetLastError());
  }
  return Status();
}

// Ownership is released before the close, so the destructor can't close the same handle again,
// even when CloseHandle fails. Closing twice is fine: the second call finds no handle and
// succeeds.
Status WriteFile::close() {
  if (!handle_.valid()) return Status();
  const HANDLE file = reinterpret_cast<HANDLE>(handle_.release());
  if (!::CloseHandle(file)) return systemErrorStatus("close", ::GetLastError());
  return Status();
}

// CREATE_NEW checks for the name and creates the file in one step, so of several processes trying
// the same path at most one succeeds.
Result<WriteFile> createExclusive(const std::string& path,
                                  [[maybe_unused]] int mode) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide)
    return systemErrorStatus(describe("open", path), ERROR_INVALID_NAME);
  // Not inheritable (no security attributes): a child started later must
  // not hold the file open.
  const HANDLE file =
      ::CreateFileW(wide->c_str(), GENERIC_WRITE, kShareAll, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Saved at once, because the attribute query below may overwrite the thread's last error.
    const DWORD error = ::GetLastError();
    // A directory of that name is refused as access denied; it is still an
    // existing entry.
    if (error == ERROR_ACCESS_DENIED &&
        ::GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES) {
      return systemErrorStatus(describe("open", path), ERROR_FILE_EXISTS);
    }
    return systemErrorStatus(describe("open", path), error);
  }
  return WriteFile(reinterpret_cast<std::intptr_t>(file));
}

}  // namespace platform
