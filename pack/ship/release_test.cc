// The installer's and the release config's own rules: what may reach the
// installer's script, and what a config may say. The installer itself, and
// the release command end to end, are tested under Wine (installer_test.py).
#include "pack/ship/release.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pack/ship/installer.h"
#include "platform/fs.h"
#include "platform/test_env.h"
#include "platform/test_temp_dir.h"

namespace pack {
namespace {

// A '/'-separated path as this system writes it.
std::string native(std::string path) {
  const char separator = platform::joinPath("a", "b")[1];
  std::replace(path.begin(), path.end(), '/', separator);
  return path;
}

InstallerSettings good() {
  return {"Seed Field & Co", "Field & Furrow", "2.5.1", "(c) 2026", ""};
}

TEST(InstallerSettingsTest, RefusesWhatTheScriptOrWindowsCannotCarry) {
  struct Case {
    InstallerSettings settings;
    std::string want;  // the start of the error; empty: accepted
  };
  auto with = [](auto change) {
    InstallerSettings s = good();
    change(s);
    return s;
  };
  const Case cases[] = {
      {good(), ""},
      {with([](auto& s) { s.version = "65535.0.0.1"; }), ""},
      {with([](auto& s) { s.product = "Seed \xc3\xa9t\xc3\xa9"; }), ""},
      // '$' would expand a define or the build machine's environment.
      {with([](auto& s) { s.product = "Seed${NSISDIR}"; }), "product:"},
      {with([](auto& s) { s.publisher = "A $%PATH% B"; }), "publisher:"},
      {with([](auto& s) { s.copyright = "\"quoted\""; }), "copyright:"},
      {with([](auto& s) { s.publisher = "two\nlines"; }), "publisher:"},
      {with([](auto& s) { s.product = "a/b"; }), "product:"},
      {with([](auto& s) { s.product = "..\\up"; }), "product:"},
      {with([](auto& s) { s.product = "Seed."; }), "product:"},
      {with([](auto& s) { s.product = "com1"; }), "product:"},
      {with([](auto& s) { s.product = "NUL.txt"; }), "product:"},
      {with([](auto& s) { s.product = ""; }), "product:"},
      {with([](auto& s) { s.product = std::string(65, 'x'); }), "product:"},
      {with([](auto& s) { s.product = "bad \xff utf8"; }), "product:"},
      {with([](auto& s) { s.publisher = ""; }), "publisher:"},
      {with([](auto& s) { s.version = "2"; }), "version:"},
      {with([](auto& s) { s.version = "1.2.3.4.5"; }), "version:"},
      {with([](auto& s) { s.version = "1.65536"; }), "version:"},
      {with([](auto& s) { s.version = "1..2"; }), "version:"},
      {with([](auto& s) { s.version = "1.2-beta"; }), "version:"},
  };
  for (const Case& c : cases) {
    platform::Status s = checkSettings(c.settings);
    if (c.want.empty()) {
      EXPECT_TRUE(s.ok()) << c.settings.product << ": " << s.message();
    } else {
      EXPECT_TRUE(s.message().starts_with(c.want))
          << c.settings.product << " / " << c.settings.publisher << " / "
          << c.settings.version << ": " << s.message();
    }
  }
}

TEST(InstallerSettingsTest, EntriesTheInstallerCannotCarry) {
  EXPECT_EQ(entryProblem("game/seed.be1612385f.png"), "");
  EXPECT_EQ(entryProblem("runtime/Release/locales/en-US.pak"), "");
  for (const char* bad :
       {"game/a$b.js", "game/a\"b", "game/a\\b", "game/x:y", "game/CON.js",
        "Uninstall.exe", "uninstall.EXE", "game/trailing.", "game/a\nb"}) {
    EXPECT_NE(entryProblem(bad), "") << bad;
  }
}

// Two names that differ only in letter case would be one file on the
// player's disk: refused before makensis runs, naming both, with nothing
// written.
TEST(InstallerSettingsTest, RefusesNamesThatDifferOnlyInLetterCase) {
  if (platform::runningUnderWine()) {
    GTEST_SKIP() << "Wine makes no two names that differ only in case; "
                    "archive_cross_test.sh gives the Windows build such names";
  }
  platform::TestTempDir dir;
  const std::string root = dir / "install";
  for (const char* folder : {"game", "runtime/Release"}) {
    ASSERT_TRUE(platform::createDirectories(
                    platform::joinPath(root, native(folder)), 0755)
                    .ok());
  }
  for (const char* file :
       {"MarrowFields.exe", "runtime/Release/cefclient.exe", "game/index.html",
        "game/Data.json", "game/data.json"}) {
    platform::writeNewFile(platform::joinPath(root, native(file)), "x", 0644);
  }
  InstallerPlan plan;
  plan.installDir = root;
  plan.setupExe = dir / "setup.exe";
  plan.settings = good();
  plan.toolDir = dir.path();
  platform::Status s = buildInstaller(plan);
  EXPECT_NE(s.message().find("game/Data.json and game/data.json differ only"),
            std::string::npos)
      << s.message();
  EXPECT_EQ(platform::exists(plan.setupExe).code(), platform::Code::kNotFound);
  EXPECT_EQ(platform::exists(plan.setupExe + ".build0").code(),
            platform::Code::kNotFound);
}

TEST(InstallerScriptTest, InstallsEachFileAndRemovesExactlyThoseDeepestFirst) {
  const std::vector<InstallEntry> entries = {
      {"MarrowFields.exe", false, 2048},
      {"game", true, 0},
      {"game/index.html", false, 100},
      {"runtime", true, 0},
      {"runtime/Release", true, 0},
      {"runtime/Release/cefclient.exe", false, 1000},
  };
  const std::string s = releaseScript(good(), entries, false, true);
  EXPECT_NE(s.find("!define MF_PRODUCT \"Seed Field & Co\"\n"),
            std::string::npos);
  EXPECT_NE(s.find("!define MF_VI_VERSION \"2.5.1.0\"\n"), std::string::npos);
  EXPECT_NE(s.find("!define MF_SIZE_KB \"4\"\n"), std::string::npos);
  EXPECT_NE(s.find("!define MF_SIGN\n"), std::string::npos);
  EXPECT_EQ(s.find("MF_ICON"), std::string::npos);
  const std::string install =
      "!macro MF_INSTALL_FILES\n"
      "  SetOutPath \"$INSTDIR\"\n"
      "  File \"payload/MarrowFields.exe\"\n"
      "  CreateDirectory \"$INSTDIR\\game\"\n"
      "  SetOutPath \"$INSTDIR\\game\"\n"
      "  File \"payload/game/index.html\"\n"
      "  CreateDirectory \"$INSTDIR\\runtime\"\n"
      "  CreateDirectory \"$INSTDIR\\runtime\\Release\"\n"
      "  SetOutPath \"$INSTDIR\\runtime\\Release\"\n"
      "  File \"payload/runtime/Release/cefclient.exe\"\n"
      "!macroend\n";
  const std::string remove =
      "!macro MF_REMOVE_FILES\n"
      "  Delete \"$INSTDIR\\MarrowFields.exe\"\n"
      "  Delete \"$INSTDIR\\game\\index.html\"\n"
      "  Delete \"$INSTDIR\\runtime\\Release\\cefclient.exe\"\n"
      "  RMDir \"$INSTDIR\\runtime\\Release\"\n"
      "  RMDir \"$INSTDIR\\runtime\"\n"
      "  RMDir \"$INSTDIR\\game\"\n"
      "!macroend\n";
  EXPECT_NE(s.find(install), std::string::npos) << s;
  EXPECT_NE(s.find(remove), std::string::npos) << s;
}

constexpr std::string_view kGood = R"({
  "game": "dist", "runtime": "cef", "launcher": "MarrowFields.exe",
  "product": "Seed Field", "publisher": "Field & Furrow", "version": "2.5.1",
  "output": "out",
  "sign": {"cert": "c.pem", "key": "k.pem", "password_env": "PASS",
           "timestamp": "http://ts.example"}
})";

TEST(ReleaseConfigTest, ReadsPathsAgainstTheConfigsFolder) {
  platform::Result<ReleaseConfig> c = parseReleaseConfig(kGood, "/studio/repo");
  ASSERT_TRUE(c.ok()) << c.status().message();
  EXPECT_EQ(c->game, native("/studio/repo/dist"));
  EXPECT_EQ(c->launcher, native("/studio/repo/MarrowFields.exe"));
  EXPECT_EQ(c->signing.key, native("/studio/repo/k.pem"));
  EXPECT_EQ(c->passwordEnv, "PASS");
  EXPECT_EQ(c->settings.publisher, "Field & Furrow");
  EXPECT_EQ(c->allow, "");

  c = parseReleaseConfig(
      R"({"game": "/abs/dist", "runtime": "../cef", "launcher": "l",
          "product": "P", "publisher": "Q", "version": "1.0", "output": "o"})",
      "/studio/repo");
  ASSERT_TRUE(c.ok()) << c.status().message();
  EXPECT_EQ(c->game, native("/abs/dist"));
  EXPECT_EQ(c->runtime, native("/studio/cef"));
  EXPECT_EQ(c->signing.cert, "");
}

TEST(ReleaseConfigTest, EachMistakeIsNamedByItsKey) {
  auto replace = [](std::string_view from, std::string_view to) {
    std::string text(kGood);
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {replace("\"output\"", "\"outptu\""), "outptu: unknown key"},
      {replace("\"output\"", "\"output\": \"a\", \"output\""),
       "output: given twice"},
      {replace("\"2.5.1\"", "2.5.1"), "not JSON"},
      {replace("\"2.5.1\"", "251"), "version: must be a string"},
      {replace("\"2.5.1\"", "\"2.5.x\""), "version:"},
      {replace("\"dist\"", "[\"dist\"]"), "game: must be a string"},
      {replace("\"dist\"", "\"\""), "game: an empty path"},
      {replace("\"game\": \"dist\",", ""), "game: missing"},
      {replace("\"PASS\"", "\"PASS; rm\""), "sign.password_env:"},
      {replace("\"password_env\"", "\"password\""), "sign.password: unknown"},
      {replace("\"http://ts.example\"", "\"ftp://x\""), "sign.timestamp:"},
      {replace("\"key\": \"k.pem\", ", ""), "sign.key: missing"},
      {replace("{\"cert\"", "[{\"cert\""), "not JSON"},
      {replace("\"Seed Field\"", "\"Seed$Field\""), "product:"},
      {"[1, 2]", "must be one JSON object"},
      {"", "not JSON"},
      {std::string(100, '[') + std::string(100, ']'), "not a release config"},
      {std::string(kMaxConfigBytes + 1, ' '), "larger than"},
  };
  for (const Case& c : cases) {
    platform::Result<ReleaseConfig> got = parseReleaseConfig(c.text, "/r");
    ASSERT_FALSE(got.ok()) << c.text.substr(0, 200);
    EXPECT_TRUE(got.status().message().starts_with(c.want))
        << c.want << " <- " << got.status().message();
  }
}

// The output folder is new or empty and shares no folder with the inputs,
// compared part by part, so a name that merely starts like an input's is
// no overlap.
TEST(ReleaseConfigTest, OutputIsNewOrEmptyAndApartFromTheInputs) {
  platform::TestTempDir dir;
  for (const char* folder : {"dist", "cef", "used", "empty"}) {
    ASSERT_TRUE(platform::createDirectories(dir / folder, 0700).ok());
  }
  platform::writeNewFile(dir / "MarrowFields.exe", "exe");
  platform::writeNewFile(platform::joinPath(dir / "used", "old"), "x");
  struct Case {
    std::string output;
    std::string want;  // the start of the error; empty: accepted
  };
  const Case cases[] = {
      {dir / "out", ""},
      {platform::joinPath(dir / "new", "deeper"), ""},
      {dir / "empty", ""},
      {dir / "distribution", ""},
      {dir / "used", "output: " + (dir / "used") + " is not empty"},
      {dir / "MarrowFields.exe",
       "output: " + (dir / "MarrowFields.exe") + " exists and is not a folder"},
      {dir / "dist", "output: " + (dir / "dist") + " overlaps the game"},
      {platform::joinPath(dir / "cef", "out"),
       "output: " + platform::joinPath(dir / "cef", "out") +
           " overlaps the runtime"},
      // Holding the inputs, it is never empty.
      {dir.path(), "output: " + dir.path() + " is not empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    ReleaseConfig config;
    config.game = dir / "dist";
    config.runtime = dir / "cef";
    config.launcher = dir / "MarrowFields.exe";
    config.output = c.output;
    platform::Status s = checkReleasePaths(config);
    if (c.want.empty()) {
      EXPECT_TRUE(s.ok()) << s.message();
    } else {
      EXPECT_TRUE(s.message().starts_with(c.want)) << s.message();
    }
  }
}

}  // namespace
}  // namespace pack
