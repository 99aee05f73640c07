#include <windows.h>

#include <string>

#include "platform/console.h"
#include "platform/unicode_windows.h"

namespace platform {

void writeText(Stream stream, std::string_view utf8) {
  const HANDLE handle = ::GetStdHandle(
      stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    // A console shows UTF-16 as it is; UTF-8 bytes it would read in the
    // console's code page. A NUL cannot be in a wide C string, but
    // WriteConsoleW takes a length, so the text goes in pieces around any.
    std::size_t at = 0;
    while (at < utf8.size()) {
      std::size_t end = utf8.find('\0', at);
      if (end == std::string_view::npos) end = utf8.size();
      const std::optional<std::wstring> wide =
          toWide(utf8.substr(at, end - at));
      std::wstring_view left = wide ? std::wstring_view(*wide) : L"";
      while (!left.empty()) {
        DWORD put = 0;
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(left.size(), 8192));
        if (!::WriteConsoleW(handle, left.data(), chunk, &put, nullptr) ||
            put == 0) {
          return;
        }
        left.remove_prefix(put);
      }
      at = end + 1;
    }
    return;
  }
  std::string_view left = utf8;
  while (!left.empty()) {
    DWORD put = 0;
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(left.size(), 1 << 20));
    if (!::WriteFile(handle, left.data(), chunk, &put, nullptr) || put == 0) {
      return;
    }
    left.remove_prefix(put);
  }
}

}  // namespace platform
