/*
 * Carries out directory and file operations through the wide-character Win32 calls and reports
 * failures as Status values. Paths arrive as narrow strings and are converted by toWide first; one
 * that cannot be converted ends in badName before any system call is made. Otherwise a failing
 * call's GetLastError number goes through systemErrorStatus, which picks the code callers test,
 * such as kExists. The functions share no state, and linkOrCopyFile falls back on copyFile when a
 * hard link cannot be made.
 */
#include <windows.h>

#include <optional>
#include <string>

#include "platform/dir.h"
#include "platform/error_windows.h"
#include "platform/fs.h"
#include "platform/handle_windows.h"
#include "platform/native.h"
#include "platform/unicode_windows.h"

namespace platform {
namespace {

// No system call has failed at this point, so GetLastError would hold a stale number;
// ERROR_INVALID_NAME is supplied instead and becomes Code::kInvalid.
Status badName(std::string_view what, const std::string& path) {
  return systemErrorStatus(std::string(what) + " " + path, ERROR_INVALID_NAME);
}

}  // namespace

// Returns the entries in the order the file system gives them, unsorted. An error part way through
// discards what was gathered, so a caller never takes a partial list for a whole one.
Result<std::vector<DirEntry>> listDirectory(const std::string& path) {
  std::optional<std::wstring> wide = toWide(path);
  if (!wide) return badName("open the directory", path);
  if (!wide->empty() && wide->back() != L'\\' && wide->back() != L'/') {
    *wide += L'\\';
  }
  *wide += L'*';
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(wide->c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    return systemErrorStatus("open the directory " + path, ::GetLastError());
  }
  std::vector<DirEntry> out;
  DWORD error = ERROR_SUCCESS;
  do {
    const std::wstring_view name = data.cFileName;
    // In a do-while, continue jumps to the condition, so FindNextFileW still advances to the next
    // entry.
    if (name == L"." || name == L"..") continue;
    DirEntry entry{toUtf8(name), true};
    // An unpaired surrogate has no UTF-8 form: the converted name is
    // another one.
    const std::optional<std::wstring> back = toWide(entry.name);
    // False tells the caller that entry.name does not lead back to this entry.
    entry.exact = back && *back == name;
    out.push_back(std::move(entry));
  } while (::FindNextFileW(find, &data));
  // Read before FindClose, which may overwrite the thread's last error. The loop ends on any
  // failure of FindNextFileW, and only ERROR_NO_MORE_FILES means that the listing is complete.
  error = ::GetLastError();
  ::FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    return systemErrorStatus("read the directory " + path, error);
  }
  return out;
}

Status copyFile(const std::string& from, const std::string& to) {
  const std::optional<std::wstring> source = toWide(from);
  if (!source) return badName("open", from);
  const std::optional<std::wstring> target = toWide(to);
  if (!target) return badName("create", to);
  // CopyFileW keeps the modification time; TRUE: never replace.
  if (!::CopyFileW(source->c_str(), target->c_str(), TRUE)) {
    return systemErrorStatus("copy " + from + " to " + to, ::GetLastError());
  }
  return Status();
}

// An existing target is not among the errors that lead to a copy, so it comes back as kExists,
// just as copyFile would report it. After a successful link both names share one file, and a later
// write through either shows in both.
Status linkOrCopyFile(const std::string& from, const std::string& to) {
  const std::optional<std::wstring> source = toWide(from);
  if (!source) return badName("open", from);
  const std::optional<std::wstring> target = toWide(to);
  if (!target) return badName("create", to);
  if (::CreateHardLinkW(target->c_str(), source->c_str(), nullptr)) {
    return Status();
  }
  const DWORD error = ::GetLastError();
  // Another volume, a file system without hard links (FAT), or too many.
  if (error == ERROR_NOT_SAME_DEVICE || error == ERROR_INVALID_FUNCTION ||
      error == ERROR_NOT_SUPPORTED || error == ERROR_TOO_MANY_LINKS ||
      error == ERROR_ACCESS_DENIED) {
    return copyFile(from, to);
  }
  return systemErrorStatus("link " + from + " to " + to, error);
}

Status removeFile(const std::string& path) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide) return badName("remove", path);
  if (!::DeleteFileW(wide->c_str())) {
    return systemErrorStatus("remove " + path, ::GetLastError());
  }
  return Status();
}

// Without MOVEFILE_COPY_ALLOWED a file is not moved to another volume, so both paths must be on
// the same one. MOVEFILE_WRITE_THROUGH holds the return back until the move has reached the disk.
Status replaceFile(const std::string& from, const std::string& to) {
  const std::optional<std::wstring> source = toWide(from);
  if (!source) return badName("rename", from);
  const std::optional<std::wstring> target = toWide(to);
  if (!target) return badName("rename to", to);
  if (!::MoveFileExW(source->c_str(), target->c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return systemErrorStatus("rename " + from + " to " + to, ::GetLastError());
  }
  return Status();
}

Status renameNew(const std::string& from, const std::string& to) {
  const std::optional<std::wstring> source = toWide(from);
  if (!source) return badName("rename", from);
  const std::optional<std::wstring> target = toWide(to);
  if (!target) return badName("rename to", to);
  // Without MOVEFILE_REPLACE_EXISTING an existing `to` fails the move.
  if (!::MoveFileExW(source->c_str(), target->c_str(),
                     MOVEFILE_WRITE_THROUGH)) {
    return systemErrorStatus("rename " + from + " to " + to, ::GetLastError());
  }
  return Status();
}

Result<std::string> createTempDirectory(std::string_view prefix) {
  std::wstring base(MAX_PATH + 1, L'\0');
  const DWORD n = ::GetTempPathW(static_cast<DWORD>(base.size()), base.data());
  // On success n leaves out the terminating null and is below the buffer size; a larger value is
  // the size that would have been needed.
  if (n == 0 || n >= base.size()) {
    return systemErrorStatus("find the temporary folder", ::GetLastError());
  }
  base.resize(n);
  const std::string folder = toUtf8(base);
  // The time and the process tell this folder from others'; a clash only
  // costs another try.
  const auto seed =
      static_cast<unsigned long long>(::GetTickCount64()) ^
      (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // Each attempt shifts the number by 7919: attempt 0 uses the seed itself, attempt 2 the seed
    // plus 15838.
    const std::string path = joinPath(
        folder, std::string(prefix) + std::to_string(seed + attempt * 7919u));
    Status made = createDirectory(path, 0700);
    // Only a name already taken is worth another try; a different failure, such as a missing
    // parent or refused access, would meet the next name too.
    if (made.code() != Code::kExists) {
      if (!made.ok()) return made;
      return path;
    }
  }
  return Status(Code::kExists,
                "make a temporary folder in " + folder + ": every name taken");
}

Status setModifiedTime(const std::string& path, std::chrono::sys_seconds time) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide) return badName("set the time of", path);
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a directory as well as a file, and
  // FILE_WRITE_ATTRIBUTES is all the access that SetFileTime needs.
  KernelFileHandle h(::CreateFileW(
      wide->c_str(), FILE_WRITE_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) {
    return systemErrorStatus("set the time of " + path, ::GetLastError());
  }
  // 100 ns intervals since 1601-01-01.
  constexpr long long kEpochDifference = 11'644'473'600LL;
  // Unix time 0 becomes 11,644,473,600 * 10,000,000 = 116,444,736,000,000,000 ticks. That does not
  // fit in 32 bits, hence the two halves below.
  const auto ticks = static_cast<unsigned long long>(
      (time.time_since_epoch().count() + kEpochDifference) * 10'000'000LL);
  FILETIME when;
  when.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffu);
  when.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  // The null pointers leave the creation and last access times as they are.
  if (!::SetFileTime(h.get(), nullptr, nullptr, &when)) {
    return systemErrorStatus("set the time of " + path, ::GetLastError());
  }
  return Status();
}

namespace native {

// RemoveDirectoryW takes only an empty directory, so the contents must be removed first.
Status removeDirectory(const std::string& path) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide) return badName("rmdir", path);
  if (!::RemoveDirectoryW(wide->c_str())) {
    return systemErrorStatus("rmdir " + path, ::GetLastError());
  }
  return Status();
}

// Makes no system call: it refuses every path with kOther, so a caller that meets a link must
// expect the entry to remain.
Status removeLink(const std::string& path) {
  return Status(Code::kOther, "remove " + path +
                                  ": a link or junction, left in place rather "
                                  "than risk removing what it points to");
}

}  // namespace native

// An empty path stands for the current directory. Links in the path are not resolved.
Result<std::string> fullPath(const std::string& path) {
  const std::optional<std::wstring> wide = toWide(path.empty() ? "." : path);
  if (!wide) return badName("resolve", path);
  std::wstring out(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = ::GetFullPathNameW(
        wide->c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n == 0) return systemErrorStatus("resolve " + path, ::GetLastError());
    // The count excludes the terminating null when the result fits and includes it when it does
    // not. A 300-character result first gives 301, the buffer grows to 301, and the second call
    // returns 300, which passes this test.
    if (n < out.size()) {
      out.resize(n);
      // GetFullPathNameW works on the text alone and succeeds for names that do not exist; this
      // call makes a missing path an error.
      if (::GetFileAttributesW(out.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return systemErrorStatus("resolve " + path, ::GetLastError());
      }
      return toUtf8(out);
    }
    out.assign(n, L'\0');
  }
  return Status(Code::kOther, "resolve " + path + ": the path keeps growing");
}

}  // namespace platform
