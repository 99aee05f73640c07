/*
 * Pins the UTF-8 and UTF-16 conversions and the mapping of Windows error numbers to Code and text.
 * Tables hold the plain cases, and their rows run under a SCOPED_TRACE that identifies the row
 * when an expectation fails.
 */
#include <winsock2.h>
// After winsock2.h, so that it does not bring in the old winsock.h.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/error_windows.h"
#include "platform/unicode_windows.h"

namespace platform {
namespace {

// Each row is checked in both directions. The last one is U+1F3AE: less 0x10000 it is 0xF3AE,
// whose upper ten bits 0x3C give d83c and lower ten 0x3AE give dfae.
TEST(Unicode, RoundTripsEveryPlane) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"", L""},
      {"C:\\Users\\Jo Do", L"C:\\Users\\Jo Do"},
      {"\xc3\xbc\xc3\x9f", L"\u00fc\u00df"},
      {"\xe6\x97\xa5\xe6\x9c\xac", L"\u65e5\u672c"},
      // Outside the basic plane: a surrogate pair in UTF-16.
      {"\xf0\x9f\x8e\xae", L"\xd83c\xdfae"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(toWide(c.utf8), c.utf16);
    EXPECT_EQ(toUtf8(c.utf16), c.utf8);
  }
}

TEST(Unicode, RefusesOnlyTheNulCharacter) {
  // The explicit length 3 keeps the NUL and the b, which a plain literal would lose.
  EXPECT_EQ(toWide(std::string("a\0b", 3)), std::nullopt);
  // Bytes that are not UTF-8 still convert, replaced.
  EXPECT_EQ(toWide("a\xff"
                   "b"),
            std::wstring(L"a\ufffdb"));
}

TEST(SystemError, MapsTheNumbersCallersBranchOn) {
  struct Case {
    unsigned long error;
    Code code;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, Code::kNotFound},
      {ERROR_PATH_NOT_FOUND, Code::kNotFound},
      {ERROR_BAD_NETPATH, Code::kNotFound},
      {ERROR_ACCESS_DENIED, Code::kAccessDenied},
      {ERROR_FILE_EXISTS, Code::kExists},
      {WSAEADDRINUSE, Code::kAddressInUse},
      {WSAECONNRESET, Code::kClosed},
      {ERROR_DIRECTORY, Code::kNotDirectory},
      {ERROR_SHARING_VIOLATION, Code::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(codeFromSystemError(c.error), c.code);
  }
}

TEST(SystemError, TextHasNoLineEndAndAFallback) {
  const std::string text = systemErrorText(ERROR_FILE_NOT_FOUND);
  // Ends the test here on empty text, since back() needs at least one character.
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  EXPECT_NE(text.back(), ' ');
  // A number no system has text for.
  EXPECT_EQ(systemErrorText(0x2fffffff), "system error 805306367");
  const Status status = systemErrorStatus("open C:\\x", ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(status.code(), Code::kNotFound);
  // Searching backwards from position 0 can match only there, so this checks the prefix.
  EXPECT_EQ(status.message().rfind("open C:\\x: ", 0), 0u);
}

}  // namespace
}  // namespace platform
