/*
 * Pins the start URL for one host and runs a table of argument lists through readSwitches. Each
 * row gives both expected fields, so a switch that disturbs the other field fails as well.
 */
#include "launcher/switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher {
namespace {

TEST(StartURL, IsTheLocalOriginWithARootPath) {
  EXPECT_EQ(startURL("127.0.0.1:51234"), "http://127.0.0.1:51234/");
}

TEST(ReadSwitches, MatchesWholeArgumentsOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool offline;
    const char* urlFlags;
  };
  const Case cases[] = {
      {"none", {}, false, ""},
      {"offline", {"--offline"}, true, ""},
      {"experimental", {"--experimental"}, false, "?experimental"},
      // Each occurrence counts, with nothing between the two flags.
      {"experimental twice",
       {"--experimental", "--experimental"},
       false,
       "?experimental?experimental"},
      {"both", {"--offline", "--experimental"}, true, "?experimental"},
      {"both reversed", {"--experimental", "--offline"}, true, "?experimental"},
      {"other letter case", {"--Offline", "--EXPERIMENTAL"}, false, ""},
      {"single dash", {"-offline", "-experimental"}, false, ""},
      {"with a value", {"--offline=1", "--experimental=yes"}, false, ""},
      {"prefix and suffix",
       {"--offline ", " --offline", "--offlin"},
       false,
       ""},
      {"unknown arguments around a switch",
       {"C:\\saves", "--offline", "--fullscreen"},
       true,
       ""},
      {"empty argument", {""}, false, ""},
  };
  for (const Case& c : cases) {
    // Puts the row's name into a failure message; EXPECT_EQ does not stop the loop, so one run can
    // report several rows.
    SCOPED_TRACE(c.name);
    const Switches switches = readSwitches(c.args);
    EXPECT_EQ(switches.offline, c.offline);
    EXPECT_EQ(switches.urlFlags, c.urlFlags);
    EXPECT_EQ(startURL("127.0.0.1:51234") + switches.urlFlags,
              std::string("http://127.0.0.1:51234/") + c.urlFlags);
  }
}

}  // namespace
}  // namespace launcher
