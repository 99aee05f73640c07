#include "launcher/shell_command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace launcher {
namespace {

TEST(ShellArguments, FifteenInTheShellsOrder) {
  // Paths with spaces stay single arguments here; quoting them is the
  // process start's business.
  const std::vector<std::string> want = {
      "--url=http://127.0.0.1:51234/?experimental",
      "--user-data-dir=C:\\Users\\Zoë Doe\\MarrowFields\\Browser",
      "--cache-path=C:\\Users\\Zoë Doe\\MarrowFields\\Browser\\Default",
      "--use-views",
      "--hide-controls",
      "--hide-overlays",
      "--hide-top-menu",
      "--initial-show-state=maximized",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-sync",
      "--disable-extensions",
      "--disable-default-apps",
      "--autoplay-policy=no-user-gesture-required",
  };
  EXPECT_EQ(
      shellArguments("http://127.0.0.1:51234/?experimental",
                     "C:\\Users\\Zoë Doe\\MarrowFields\\Browser",
                     "C:\\Users\\Zoë Doe\\MarrowFields\\Browser\\Default"),
      want);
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
