/*
 * Checks the quoting rule against the shared case table, then the joining of a program and its
 * arguments into one line.
 */
#include "platform/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/cmdline_test_cases.h"

namespace platform {
namespace {

TEST(QuoteArgument, FollowsTheRuntimeSplittingRule) {
  for (const QuoteCase& c : kQuoteCases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(quoteArgument(c.argument), c.quoted);
  }
}

TEST(BuildCommandLine, QuotesProgramAndArgumentsAndJoinsWithSingleSpaces) {
  EXPECT_EQ(buildCommandLine("C:\\Games\\mf.exe", {}), "C:\\Games\\mf.exe");
  // The empty argument must appear as a pair of quotes, or it would vanish between the spaces; the
  // program is quoted for its space by the same rule as the arguments.
  EXPECT_EQ(
      buildCommandLine("C:\\Program Files\\MarrowFields\\cefclient.exe",
                       {"--url=http://127.0.0.1:51234/", "", "two words",
                        "--user-data-dir=C:\\Users\\Jo Do\\AppData\\Browser"}),
      "\"C:\\Program Files\\MarrowFields\\cefclient.exe\" "
      "--url=http://127.0.0.1:51234/ \"\" \"two words\" "
      "\"--user-data-dir=C:\\Users\\Jo Do\\AppData\\Browser\"");
}

}  // namespace
}  // namespace platform
