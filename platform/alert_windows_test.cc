#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/alert.h"
#include "platform/unicode_windows.h"

namespace platform {
namespace {

// The dialog's control that holds the message text.
constexpr int kMessageTextId = 0xFFFF;
constexpr auto kBoxAppearLimit = std::chrono::seconds(20);

struct BoxSeen {
  bool shown = false;
  std::wstring text;
  bool errorIcon = false;
  bool hasCancel = false;
};

// Whether one of the box's static controls shows this icon (the control's
// number differs between Windows and Wine, so look at every one).
bool showsIcon(HWND box, HICON icon) {
  struct Search {
    HICON icon;
    bool found;
  } search = {icon, false};
  ::EnumChildWindows(
      box,
      [](HWND child, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
            reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0)) ==
                s->icon) {
          s->found = true;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A caption of the test's own: the box must carry whatever caption the
// caller gives.
constexpr char kCaption[] = "Alert test \xc3\xa9";
constexpr wchar_t kWideCaption[] = L"Alert test \u00e9";

// The message box that this thread shows, if it is up; other programs in
// the same Wine prefix (the launcher's own tests) show boxes too.
HWND boxOfThread(DWORD thread) {
  HWND found = nullptr;
  ::EnumThreadWindows(
      thread,
      [](HWND window, LPARAM param) -> BOOL {
        wchar_t className[16] = {};
        wchar_t caption[32] = {};
        ::GetClassNameW(window, className, 16);
        ::GetWindowTextW(window, caption, 32);
        if (std::wstring(className) == L"#32770" &&
            std::wstring(caption) == kWideCaption) {
          *reinterpret_cast<HWND*>(param) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Runs alert on a thread of its own, reads the box it shows, and presses OK.
BoxSeen showAndDismiss(const std::string& text) {
  std::promise<DWORD> threadId;
  std::future<DWORD> threadIdKnown = threadId.get_future();
  std::future<void> shown = std::async(std::launch::async, [&] {
    threadId.set_value(::GetCurrentThreadId());
    alert(kCaption, text);
  });
  const DWORD thread = threadIdKnown.get();
  BoxSeen seen;
  const auto deadline = std::chrono::steady_clock::now() + kBoxAppearLimit;
  HWND box = nullptr;
  // No event tells another thread that a message box is up: look for it,
  // until alert returns without one (no display) or the limit passes.
  while (std::chrono::steady_clock::now() < deadline) {
    box = boxOfThread(thread);
    if (box != nullptr) break;
    if (shown.wait_for(std::chrono::milliseconds(20)) ==
        std::future_status::ready) {
      return seen;
    }
  }
  if (box == nullptr) {
    ADD_FAILURE() << "no message box appeared";
    return seen;
  }
  seen.shown = true;
  wchar_t buffer[512] = {};
  ::GetDlgItemTextW(box, kMessageTextId, buffer, 512);
  seen.text = buffer;
  seen.errorIcon = showsIcon(box, ::LoadIconW(nullptr, IDI_ERROR));
  seen.hasCancel = ::GetDlgItem(box, IDCANCEL) != nullptr;
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(shown.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "alert did not return after OK";
  return seen;
}

TEST(WindowsAlert, ShowsAnErrorBoxWithTheCallersCaption) {
  const std::string text =
      "Could not run the bundled game engine (exit status 3). \xc3\xbc";
  const BoxSeen seen = showAndDismiss(text);
  if (!seen.shown) {
    GTEST_SKIP() << "MessageBoxW returned at once: Wine has no display "
                    "(run under Xvfb to see the box)";
  }
  EXPECT_EQ(seen.text, *toWide(text));
  EXPECT_TRUE(seen.errorIcon);
  EXPECT_FALSE(seen.hasCancel);  // MB_OK: the one button
}

TEST(WindowsAlert, TextWithANulCharacterShowsNoText) {
  const BoxSeen seen = showAndDismiss(std::string("before\0after", 12));
  if (!seen.shown) {
    GTEST_SKIP() << "MessageBoxW returned at once: Wine has no display "
                    "(run under Xvfb to see the box)";
  }
  EXPECT_EQ(seen.text, L"");
}

}  // namespace
}  // namespace platform
