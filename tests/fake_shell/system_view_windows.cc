#include <windows.h>

#include <cwchar>
#include <string>

#include "tests/fake_shell/system_view.h"

namespace e2e {
namespace {

std::string toUtf8(const wchar_t* text, int length) {
  if (length == 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr,
                        nullptr);
  return out;
}

std::string fileType(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
  switch (::GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return "char";
    case FILE_TYPE_DISK:
      return "disk";
    case FILE_TYPE_PIPE:
      return "pipe";
    default:
      return "unknown";
  }
}

}  // namespace

std::optional<std::string> rawCommandLine() {
  const wchar_t* line = ::GetCommandLineW();
  return toUtf8(line, static_cast<int>(std::wcslen(line)));
}

std::vector<std::string> environmentEntries() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    entries.push_back(toUtf8(entry, static_cast<int>(std::wcslen(entry))));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

std::vector<std::string> standardHandles() {
  return {fileType(STD_INPUT_HANDLE), fileType(STD_OUTPUT_HANDLE),
          fileType(STD_ERROR_HANDLE)};
}

std::vector<std::string> otherHandles() { return {}; }

}  // namespace e2e
