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
constexpr int kIconId = 0x14;
constexpr auto kBoxAppearLimit = std::chrono::seconds(20);

struct BoxSeen {
  bool shown = false;
  std::wstring text;
  bool hasIcon = false;
  bool hasCancel = false;
};

// Runs alert on a thread of its own, reads the box it shows, and presses OK.
BoxSeen showAndDismiss(const std::string& text) {
  std::future<void> shown =
      std::async(std::launch::async, [&text] { alert(text); });
  BoxSeen seen;
  const auto deadline = std::chrono::steady_clock::now() + kBoxAppearLimit;
  HWND box = nullptr;
  // No event tells another thread that a message box is up: look for it,
  // until alert returns without one (no display) or the limit passes.
  while (std::chrono::steady_clock::now() < deadline) {
    box = ::FindWindowW(L"#32770", L"MarrowFields");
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
  seen.hasIcon = ::GetDlgItem(box, kIconId) != nullptr;
  seen.hasCancel = ::GetDlgItem(box, IDCANCEL) != nullptr;
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(shown.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "alert did not return after OK";
  return seen;
}

TEST(WindowsAlert, ShowsAnErrorBoxCaptionedMarrowFields) {
  const std::string text =
      "Could not run the bundled game engine (exit status 3). \xc3\xbc";
  const BoxSeen seen = showAndDismiss(text);
  if (!seen.shown) {
    GTEST_SKIP() << "MessageBoxW returned at once: Wine has no display "
                    "(run under Xvfb to see the box)";
  }
  EXPECT_EQ(seen.text, *toWide(text));
  EXPECT_TRUE(seen.hasIcon);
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
