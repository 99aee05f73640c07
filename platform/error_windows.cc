/*
 * Turns Win32 and Winsock error numbers into the platform's Status. codeFromSystemError picks the
 * code that callers branch on, systemErrorText fetches the system's message as UTF-8, and
 * systemErrorStatus joins both behind the caller's description. The number is an argument, so
 * callers must read GetLastError before another call replaces it.
 */
#include "platform/error_windows.h"

#include <winsock2.h>
// After winsock2.h, so that it does not bring in the old winsock.h.
#include <windows.h>

#include <string>
#include <utility>

#include "platform/unicode_windows.h"

namespace platform {

// One switch serves both families because Winsock numbers start at 10000 and do not collide with
// the Win32 ones listed.
Code codeFromSystemError(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
      return Code::kNotFound;
    case ERROR_ACCESS_DENIED:
    case WSAEACCES:
      return Code::kAccessDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Code::kExists;
    case WSAEADDRINUSE:
    case ERROR_ADDRESS_ALREADY_ASSOCIATED:
      return Code::kAddressInUse;
    case WSAETIMEDOUT:
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT:
      return Code::kTimeout;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case ERROR_BROKEN_PIPE:
      return Code::kClosed;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case WSAEINVAL:
      return Code::kInvalid;
    case ERROR_DIRECTORY:
      return Code::kNotDirectory;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NONPAGED_SYSTEM_RESOURCES:
    case ERROR_PAGED_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
    case WSAEMFILE:
    case WSAENOBUFS:
      return Code::kNoResources;
    default:
      return Code::kOther;
  }
}

std::string systemErrorText(unsigned long error) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // buffer, hence the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as
  // %1 as they are, since no arguments are passed for them.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text;
  if (length > 0 && buffer != nullptr) text = std::wstring_view(buffer, length);
  // Messages end in CR LF, some in spaces before it; the sentence's own
  // period stays, it is part of the system's text.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' ||
                           text.back() == L' ' || text.back() == L'\t')) {
    text.remove_suffix(1);
  }
  std::string out = toUtf8(text);
  // Freed only after the conversion, because text is a view into this buffer.
  if (buffer != nullptr) ::LocalFree(buffer);
  // Covers a failed lookup as well as a message that was nothing but white space.
  if (out.empty()) return "system error " + std::to_string(error);
  return out;
}

Status systemErrorStatus(std::string_view what, unsigned long error) {
  std::string message(what);
  message += ": ";
  message += systemErrorText(error);
  return Status(codeFromSystemError(error), std::move(message));
}

}  // namespace platform
