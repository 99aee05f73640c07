#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/error_windows.h"
#include "platform/file.h"
#include "platform/handle_windows.h"
#include "platform/small_file.h"
#include "platform/unicode_windows.h"

namespace platform {
namespace {

// Data deduplication turns an ordinary file into a reparse point whose
// bytes the file system still reads back as the file's own.
constexpr DWORD kDedupReparseTag = 0x80000013;  // IO_REPARSE_TAG_DEDUP

// Seconds between 1601-01-01 (FILETIME's origin) and 1970-01-01.
constexpr long long kFileTimeToUnixSeconds = 11644473600LL;

Status invalidName(const std::string& what) {
  return systemErrorStatus(what, ERROR_INVALID_NAME);
}

HANDLE asHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

FileId idOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
              info.nFileIndexLow};
}

FileInfo infoOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileInfo out;
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
             info.nFileSizeLow;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;
  if (ticks != 0) {
    out.modified = std::chrono::sys_seconds(std::chrono::seconds(
        static_cast<long long>(ticks / 10000000) - kFileTimeToUnixSeconds));
  }
  out.id = idOf(info);
  out.links = info.nNumberOfLinks;
  return out;
}

// The last part of a path, after its last separator.
std::wstring_view lastPart(std::wstring_view path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

// Letter case ignored by the system's own table, as NTFS ignores it.
bool sameName(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The open file's path with each part spelled by its long name, whatever
// name the open used; no volume part, which would ask the mount manager.
Result<std::wstring> ownPath(HANDLE h) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(
        h, path.data(), static_cast<DWORD>(path.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
    if (n == 0) break;
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n);  // too small: n is the size needed
  }
  // File systems without normalized names still name the open file: the
  // names they hold are their own.
  std::vector<char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!::GetFileInformationByHandleEx(h, FileNameInfo, info,
                                      static_cast<DWORD>(buffer.size()))) {
    return systemErrorStatus("name", ::GetLastError());
  }
  return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

// Opens the entry itself: a link or junction is looked at, not followed.
// Attribute access only, so files others hold open are still seen.
Result<KernelFileHandle> openEntry(const std::string& path) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide) return invalidName("open " + path);
  KernelFileHandle h(::CreateFileW(
      wide->c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr));
  if (!h.valid()) return systemErrorStatus("open " + path, ::GetLastError());
  return h;
}

}  // namespace

Result<EntryKind> entryKind(const std::string& path) {
  Result<KernelFileHandle> opened = openEntry(path);
  if (!opened.ok()) return opened.status();
  const KernelFileHandle& h = *opened;
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return EntryKind::kOther;

  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (!::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag,
                                      sizeof tag)) {
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(h.get(), &info)) {
      return systemErrorStatus("stat " + path, ::GetLastError());
    }
    tag.FileAttributes = info.dwFileAttributes;
    tag.ReparseTag = 0;
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    const bool dedup = tag.ReparseTag == kDedupReparseTag &&
                       !(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!dedup) return EntryKind::kLink;
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return EntryKind::kDirectory;
  if (tag.FileAttributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
  return EntryKind::kRegular;
}

Result<FileId> entryId(const std::string& path) {
  Result<KernelFileHandle> opened = openEntry(path);
  if (!opened.ok()) return opened.status();
  const KernelFileHandle& h = *opened;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!::GetFileInformationByHandle(h.get(), &info)) {
    return systemErrorStatus("stat " + path, ::GetLastError());
  }
  return idOf(info);
}

Result<EntryKind> statKind(const std::string& path) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide) return invalidName("stat " + path);
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return systemErrorStatus("stat " + path, ::GetLastError());
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
  return EntryKind::kRegular;
}

bool isDeviceName(const std::string& name) {
  using IsDosDeviceName = ULONG(WINAPI*)(PCWSTR);
  // Not in any import library: ntdll exports it, and every Windows has it.
  static const IsDosDeviceName test = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr
               ? nullptr
               : reinterpret_cast<IsDosDeviceName>(reinterpret_cast<void*>(
                     ::GetProcAddress(ntdll, "RtlIsDosDeviceName_U")));
  }();
  const std::optional<std::wstring> wide = toWide(name);
  // Without the system's test, a candidate is taken for a device.
  if (test == nullptr || !wide) return true;
  return test(wide->c_str()) != 0;
}

std::string foldNameCase(std::string_view name) {
  using Upcase = WCHAR(WINAPI*)(WCHAR);
  // Exported by ntdll, in no import library, like the device-name test.
  static const Upcase upcase = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr
               ? nullptr
               : reinterpret_cast<Upcase>(reinterpret_cast<void*>(
                     ::GetProcAddress(ntdll, "RtlUpcaseUnicodeChar")));
  }();
  std::optional<std::wstring> wide = toWide(name);
  // Bytes that are not UTF-8 became U+FFFD, which would make two names one.
  if (!wide || toUtf8(*wide) != name) return std::string(name);
  for (wchar_t& unit : *wide) {
    if (upcase != nullptr) {
      unit = upcase(unit);
    } else if (unit >= L'a' && unit <= L'z') {
      unit = static_cast<wchar_t>(unit - L'a' + L'A');
    }
  }
  return toUtf8(*wide);
}

std::vector<std::string> pathPrefixes(const std::string& path) {
  std::vector<std::string> out;
  std::size_t from = 0;
  if (path.size() >= 3 && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/')) {
    out.push_back(path.substr(0, 3));  // the drive's root
    from = 3;
  } else if (path.starts_with("\\\\")) {
    // \\server\share\ is where a network path's directories begin.
    const std::size_t share = path.find_first_of("\\/", 2);
    const std::size_t end = share == std::string::npos
                                ? std::string::npos
                                : path.find_first_of("\\/", share + 1);
    if (end == std::string::npos) return {path};
    out.push_back(path.substr(0, end + 1));
    from = end + 1;
  }
  for (std::size_t i = from; i < path.size(); ++i) {
    if ((path[i] == '\\' || path[i] == '/') && i > from) {
      out.push_back(path.substr(0, i));
    }
  }
  if (!path.empty() && path.back() != '\\' && path.back() != '/') {
    out.push_back(path);
  }
  return out;
}

Result<ReadFile> ReadFile::open(const std::string& path) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide) return invalidName("open " + path);
  // Sharing everything: the game's files stay writable and deletable by
  // other programs (an updater, an editor) while we send them.
  KernelFileHandle h(::CreateFileW(
      wide->c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
      nullptr));
  if (!h.valid()) return systemErrorStatus("open " + path, ::GetLastError());
  // A pipe or a device that took the name after the entry test opens
  // without waiting (Wine opens a Linux FIFO so too) but would block a
  // read; only a file on a disk is served.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
    return Status(Code::kNotFound, "open " + path + ": not an ordinary file");
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!::GetFileInformationByHandle(h.get(), &info)) {
    return systemErrorStatus("stat " + path, ::GetLastError());
  }
  return ReadFile(reinterpret_cast<std::intptr_t>(h.release()), infoOf(info));
}

Result<bool> ReadFile::hasName(std::string_view name) const {
  const std::optional<std::wstring> wide = toWide(name);
  if (!wide) return false;
  Result<std::wstring> path = ownPath(asHandle(handle_.get()));
  if (!path.ok()) return path.status();
  return sameName(lastPart(*path), *wide);
}

Result<bool> ReadFile::isEntry(const std::string& path) const {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide) return false;
  Result<std::wstring> own = ownPath(asHandle(handle_.get()));
  if (!own.ok()) return own.status();
  if (sameName(lastPart(*own), lastPart(*wide))) return true;
  // Another name of the same file: a hard link.
  Result<FileId> there = entryId(path);
  if (!there.ok()) return there.status();
  return *there == info_.id;
}

Result<std::size_t> ReadFile::readAt(std::uint64_t offset, char* buffer,
                                     std::size_t n) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  if (!::ReadFile(asHandle(handle_.get()), buffer, want, &got, &at)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return std::size_t{0};
    return systemErrorStatus("read", error);
  }
  return static_cast<std::size_t>(got);
}

// TransmitFile is not used: client editions of Windows run at most two of
// them at once system-wide and queue the rest, so two media streams that
// the browser stopped reading would hold up every other file. A bounded
// buffer costs a copy but never waits on another connection: memory stays
// one piece per connection whatever the file's size.
Status sendFileRange(Socket& socket, std::string_view head, ReadFile& file,
                     std::uint64_t offset, std::uint64_t length) {
  constexpr std::size_t kChunkBytes = 256 * 1024;
  if (length == 0) return socket.sendAll(head);
  // No bigger than the file: a small file costs a small buffer.
  std::string buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunkBytes)),
      '\0');
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(length, buffer.size()));
    Result<std::size_t> got = file.readAt(offset, buffer.data(), want);
    if (!got.ok()) return got.status();
    if (*got == 0) return Status::other("read: file ended early");
    // The head goes with the first piece, in one gathered send.
    Status sent = socket.sendAll(head, std::string_view(buffer.data(), *got));
    if (!sent.ok()) return sent;
    head = {};
    offset += *got;
    length -= *got;
  }
  return Status();
}

Result<std::string> readSmallFile(const std::string& path,
                                  std::size_t maxBytes) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide) return invalidName("open " + path);
  // The entry itself: a link or junction in the file's place is opened as
  // what it is, and refused below. Opening a pipe or a device never waits;
  // reading one could.
  KernelFileHandle h(::CreateFileW(
      wide->c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return systemErrorStatus("open " + path, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info = {};
  if (::GetFileType(h.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return Status(Code::kOther, "open " + path + ": not an ordinary file");
  }
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
      info.nFileSizeLow;
  std::string content(smallFileBuffer(size, maxBytes), '\0');
  std::size_t filled = 0;
  while (filled < content.size()) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(
        std::min<std::size_t>(content.size() - filled, 1u << 20));
    if (!::ReadFile(h.get(), content.data() + filled, want, &got, nullptr)) {
      return systemErrorStatus("read " + path, ::GetLastError());
    }
    if (got == 0) break;
    filled += got;
    if (filled == content.size()) growSmallFileBuffer(content, maxBytes);
  }
  content.resize(filled);
  return content;
}

}  // namespace platform
