#include <windows.h>

#include <optional>
#include <string>

#include "platform/alert.h"
#include "platform/unicode_windows.h"

namespace platform {

void alert(const std::string& caption, const std::string& text) {
  // Loaded now rather than linked: the program imports nothing from user32
  // otherwise, and most runs never show a box. The module stays loaded, as
  // user32 keeps state for the thread that showed a window.
  const HMODULE user32 = ::LoadLibraryW(L"user32.dll");
  if (user32 == nullptr) return;
  using MessageBoxFn = int(WINAPI*)(HWND, const wchar_t*, const wchar_t*, UINT);
  const FARPROC proc = ::GetProcAddress(user32, "MessageBoxW");
  if (proc == nullptr) return;
  // Through the generic function pointer type, which GCC lets any function
  // pointer type convert to without a cast-function-type warning.
  const auto messageBox =
      reinterpret_cast<MessageBoxFn>(reinterpret_cast<void (*)()>(proc));
  const std::optional<std::wstring> wide = toWide(text);
  const std::optional<std::wstring> wideCaption = toWide(caption);
  constexpr UINT kErrorBox = MB_OK | MB_ICONERROR;  // 0x10
  messageBox(nullptr, wide ? wide->c_str() : nullptr,
             wideCaption ? wideCaption->c_str() : nullptr, kErrorBox);
}

}  // namespace platform
