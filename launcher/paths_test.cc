#include "launcher/paths.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"

namespace launcher {
namespace {

// Test paths are written with "/"; this turns them into the platform's form.
std::string native(std::string path) {
  const char separator = platform::joinPath("a", "b").at(1);
  for (char& c : path) {
    if (c == '/') c = separator;
  }
  return path;
}

TEST(InstallLayout, EverythingHangsOffTheLauncherFolder) {
  // Spaces and a dotted folder name must not confuse the directory split.
  const InstallLayout layout =
      installLayout(native("/Games/Marrow Fields v1.2/MarrowFields.exe"));
  EXPECT_EQ(layout.installDir, native("/Games/Marrow Fields v1.2"));
  EXPECT_EQ(layout.gameDir, native("/Games/Marrow Fields v1.2/game"));
  EXPECT_EQ(layout.gamePage,
            native("/Games/Marrow Fields v1.2/game/index.html"));
  EXPECT_EQ(layout.enginePath,
            native("/Games/Marrow Fields v1.2/runtime/Release/cefclient.exe"));
  EXPECT_EQ(layout.engineDir,
            native("/Games/Marrow Fields v1.2/runtime/Release"));
}

TEST(ProfilePaths, NestUnderAppDataTakenUnchanged) {
  // The variable's value is used as it is: no trimming, no normalising.
  const std::string appData = native("/Users/Zoë Doe/App Data ");
  const std::string profile = profileDir(appData);
  EXPECT_EQ(profile, native("/Users/Zoë Doe/App Data /MarrowFields"));
  const std::string browser = browserProfile(profile);
  EXPECT_EQ(browser, native("/Users/Zoë Doe/App Data /MarrowFields/Browser"));
  EXPECT_EQ(browserCache(browser),
            native("/Users/Zoë Doe/App Data /MarrowFields/Browser/Default"));
}

}  // namespace
}  // namespace launcher
