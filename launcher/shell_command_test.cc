#include "launcher/shell_command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace launcher {
namespace {

// Whatever a path holds, it stays one argument, whole and unquoted:
// quoting it for a command line is the process start's business, and a
// path split or quoted here would point the shell at another folder.
TEST(ShellArguments, TheStartUrlAndPathsStaySingleArguments) {
  struct Case {
    std::string_view name;
    std::string url, profile, cache;
  };
  const Case cases[] = {
      {"spaces and a non-ASCII letter", "http://127.0.0.1:51234/?experimental",
       "C:\\Users\\Zoë Doe\\MarrowFields\\Browser",
       "C:\\Users\\Zoë Doe\\MarrowFields\\Browser\\Default"},
      {"quotes, a trailing backslash, '=' and a switch's look",
       "http://127.0.0.1:1/", "C:\\\"quoted\" --x=1\\",
       "D:\\a=b\\ --disable-sync"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> args =
        shellArguments(c.url, c.profile, c.cache);
    ASSERT_EQ(args.size(), 15u);
    EXPECT_EQ(args[0], "--url=" + c.url);
    EXPECT_EQ(args[1], "--user-data-dir=" + c.profile);
    EXPECT_EQ(args[2], "--cache-path=" + c.cache);
  }
}

// The switches after the three, grouped by what they are for, in the
// order the shell expects them.
TEST(ShellArguments, FixedSwitchesKeepABareQuietMaximisedWindow) {
  const std::vector<std::string> args = shellArguments("u", "p", "c");
  const std::vector<std::string> fixed(args.begin() + 3, args.end());
  const std::vector<std::string> bareWindow = {
      "--use-views", "--hide-controls", "--hide-overlays", "--hide-top-menu"};
  const std::vector<std::string> maximised = {"--initial-show-state=maximized"};
  const std::vector<std::string> noFirstRunQuestions = {
      "--no-first-run", "--no-default-browser-check"};
  const std::vector<std::string> noBackgroundTraffic = {
      "--disable-background-networking", "--disable-sync",
      "--disable-extensions", "--disable-default-apps"};
  // The game's sounds start without a click first.
  const std::vector<std::string> soundAtOnce = {
      "--autoplay-policy=no-user-gesture-required"};
  std::vector<std::string> want;
  for (const auto* group : {&bareWindow, &maximised, &noFirstRunQuestions,
                            &noBackgroundTraffic, &soundAtOnce}) {
    want.insert(want.end(), group->begin(), group->end());
  }
  EXPECT_EQ(fixed, want);
}

TEST(ExitStatusText, DecimalUpTo65535ThenLowerCaseHex) {
  struct Case {
    std::uint32_t status;
    const char* want;
  };
  const Case cases[] = {
      {1, "exit status 1"},
      {3, "exit status 3"},
      {255, "exit status 255"},
      {256, "exit status 256"},
      {65535, "exit status 65535"},
      {65536, "exit status 0x10000"},
      {0xC0000005u, "exit status 0xc0000005"},  // access violation
      {0xFFFFFFFFu, "exit status 0xffffffff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(exitStatusText(c.status), c.want);
  }
}

}  // namespace
}  // namespace launcher
