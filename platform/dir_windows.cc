#include <windows.h>

#include <optional>
#include <string>

#include "platform/dir.h"
#include "platform/error_windows.h"
#include "platform/unicode_windows.h"

namespace platform {
namespace {

Status badName(std::string_view what, const std::string& path) {
  return systemErrorStatus(std::string(what) + " " + path, ERROR_INVALID_NAME);
}

}  // namespace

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
    if (name == L"." || name == L"..") continue;
    DirEntry entry{toUtf8(name), true};
    // An unpaired surrogate has no UTF-8 form: the converted name is
    // another one.
    const std::optional<std::wstring> back = toWide(entry.name);
    entry.exact = back && *back == name;
    out.push_back(std::move(entry));
  } while (::FindNextFileW(find, &data));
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

Status removeFile(const std::string& path) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide) return badName("remove", path);
  if (!::DeleteFileW(wide->c_str())) {
    return systemErrorStatus("remove " + path, ::GetLastError());
  }
  return Status();
}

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

Result<std::string> fullPath(const std::string& path) {
  const std::optional<std::wstring> wide = toWide(path.empty() ? "." : path);
  if (!wide) return badName("resolve", path);
  std::wstring out(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = ::GetFullPathNameW(
        wide->c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n == 0) return systemErrorStatus("resolve " + path, ::GetLastError());
    if (n < out.size()) {
      out.resize(n);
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
