/*
 * Converts between UTF-8 and UTF-16 with two calls each way, the first measuring the result and
 * the second filling a string of that size. Lengths are passed explicitly, so no terminator is
 * counted or written.
 */
#include "platform/unicode_windows.h"

#include <windows.h>

#include <climits>

namespace platform {

std::optional<std::wstring> toWide(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // Win32 rejects a length of zero, so empty text is answered here and not mistaken for a failure.
  if (text.empty()) return std::wstring();
  if (text.size() > INT_MAX) return std::nullopt;
  const int length = static_cast<int>(text.size());
  // Flags 0: invalid input is replaced rather than refused, as a path or a
  // message should still get through.
  const int needed =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), needed);
  return wide;
}

std::string toUtf8(std::wstring_view text) {
  // An oversized text or a failed call gives the same empty string as empty input.
  if (text.empty() || text.size() > INT_MAX) return std::string();
  const int length = static_cast<int>(text.size());
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length,
                                           nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string out(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), needed,
                        nullptr, nullptr);
  return out;
}

}  // namespace platform
