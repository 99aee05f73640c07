// UTF-8, used everywhere inside the program, and the UTF-16 of the wide
// Win32 calls. Windows only; no <windows.h> here, so any file may include it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// nullopt when the text holds a NUL character, which no zero-terminated
// Win32 string can carry. Bytes that are not UTF-8 become U+FFFD.
std::optional<std::wstring> toWide(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view text);

}  // namespace platform
