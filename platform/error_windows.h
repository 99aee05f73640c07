// Win32 and Winsock error numbers (GetLastError, WSAGetLastError) as
// platform::Status, mapped to our codes in this one place so that fs,
// process and socket code agree on what "not found" means. Windows only;
// no <windows.h> here (DWORD is unsigned long).
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform {

Code codeFromSystemError(unsigned long error);

// The system's message for `error` without its line end, or
// "system error <n>" when the system has none (Wine has no text for the
// Winsock and WinHTTP numbers).
std::string systemErrorText(unsigned long error);

// "<what>: <system text>" with the code for `error`.
Status systemErrorStatus(std::string_view what, unsigned long error);

}  // namespace platform
