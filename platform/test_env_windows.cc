/*
 * Looks for Wine's own export in the loaded ntdll, and changes environment variables through the
 * wide Win32 call after converting from UTF-8.
 */
#include <windows.h>

#include "platform/test_env.h"
#include "platform/unicode_windows.h"

namespace platform {

bool runningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void setEnvironmentVariable(const std::string& name,
                            const std::optional<std::string>& value) {
  const std::optional<std::wstring> wideName = toWide(name);
  // A name or value that toWide refuses, such as one holding a NUL, leaves the environment
  // unchanged.
  if (!wideName) return;
  if (!value) {
    ::SetEnvironmentVariableW(wideName->c_str(), nullptr);
    return;
  }
  const std::optional<std::wstring> wideValue = toWide(*value);
  if (wideValue)
    ::SetEnvironmentVariableW(wideName->c_str(), wideValue->c_str());
}

}  // namespace platform
