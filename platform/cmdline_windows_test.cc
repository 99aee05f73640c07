/*
 * Round-trips the shared quoting cases through the system's own parser. buildCommandLine writes a
 * line, splitBySystem hands it to CommandLineToArgvW and converts the pieces back to UTF-8, and
 * the test compares them with the program and arguments it began with. Each case goes alone first,
 * then all in one line, under a program path without spaces and one with.
 */
#include <windows.h>
// After windows.h, whose types it uses.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/cmdline.h"
#include "platform/cmdline_test_cases.h"
#include "platform/unicode_windows.h"

namespace platform {
namespace {

// The system's own split of a command line, argv[0] included.
std::vector<std::string> splitBySystem(const std::string& line) {
  std::vector<std::string> out;
  const std::optional<std::wstring> wide = toWide(line);
  if (!wide) {
    ADD_FAILURE() << "command line holds a NUL";
    return out;
  }
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(wide->c_str(), &count);
  if (argv == nullptr) {
    ADD_FAILURE() << "CommandLineToArgvW failed: " << ::GetLastError();
    return out;
  }
  // Each piece is copied out before LocalFree, which releases the strings along with the pointer
  // array, as CommandLineToArgvW puts both in one block.
  for (int i = 0; i < count; ++i) out.push_back(toUtf8(argv[i]));
  ::LocalFree(argv);
  return out;
}

TEST(BuildCommandLine, CommandLineToArgvWSplitsItBackExactly) {
  const std::string programs[] = {
      "C:\\Games\\mf.exe",
      "C:\\Program Files\\MarrowFields\\runtime\\Release\\cefclient.exe",
  };
  std::vector<std::string> all;
  for (const QuoteCase& c : kQuoteCases) all.emplace_back(c.argument);
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    for (const std::string& argument : all) {
      SCOPED_TRACE(argument);
      const std::vector<std::string> want = {program, argument};
      EXPECT_EQ(splitBySystem(buildCommandLine(program, {argument})), want);
    }
    // All at once: no argument's quoting may leak into its neighbours.
    std::vector<std::string> want = {program};
    want.insert(want.end(), all.begin(), all.end());
    EXPECT_EQ(splitBySystem(buildCommandLine(program, all)), want);
  }
}

}  // namespace
}  // namespace platform
