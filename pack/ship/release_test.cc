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
  // Joining "a" and "b" gives "a/b" or "a\b", so the character at index 1 is this system's
  // separator. With '/' the replacement changes nothing.
  const char separator = platform::joinPath("a", "b")[1];
  std::replace(path.begin(), path.end(), '/', separator);
  return path;
}

// Settings that pass every check, filled in by position: the order here must follow the members of
// InstallerSettings. The cases below start from a copy and spoil one field.
InstallerSettings good() {
  return {"Seed Field & Co", "Field & Furrow", "2.5.1", "(c) 2026", "", "", ""};
}

// Each case changes a single field of good(), so an error that starts with that field's key can
// only come from the change. The unchanged settings are the first case: were they refused, no
// other result would mean anything.
TEST(InstallerSettingsTest, RefusesWhatTheScriptOrWindowsCannotCarry) {
  struct Case {
    InstallerSettings settings;
    std::string want;  // the start of the error; empty: accepted
  };
  // Takes a fresh good() on each call, so no change leaks from one case into the next.
  auto with = [](auto change) {
    InstallerSettings s = good();
    change(s);
    return s;
  };
  // The accepted cases sit beside the limits: 65535 is the largest version part, and 1.65536 is
  // refused; 2.5.1 passes while one part or five do not. The UTF-8 bytes c3 a9 are a valid letter,
  // while a lone ff is not UTF-8. Device names are refused in lower case (com1) and with an
  // extension (NUL.txt), as Windows reserves those too.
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
      // Only the key at the start is compared, so the wording after it can change without touching
      // this table.
      EXPECT_TRUE(s.message().starts_with(c.want))
          << c.settings.product << " / " << c.settings.publisher << " / "
          << c.settings.version << ": " << s.message();
    }
  }
}

TEST(InstallerSettingsTest, EntriesTheInstallerCannotCarry) {
  EXPECT_EQ(entryProblem("game/seed.be1612385f.png"), "");
  EXPECT_EQ(entryProblem("runtime/Release/locales/en-US.pak"), "");
  // An empty answer means no problem, so each of these must give some text; which text is left
  // open. The two spellings of Uninstall.exe show that the name is matched without regard to
  // letter case, and CON.js that an extension does not free a device name.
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
  // A small install tree in which Data.json and data.json are the only pair that clashes. It needs
  // a file system that keeps both names apart, or the second would not be a file of its own.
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
  // Both names are looked for with their folder and in this order, so the message must point to
  // the exact pair and not only report that there is one.
  EXPECT_NE(s.message().find("game/Data.json and game/data.json differ only"),
            std::string::npos)
      << s.message();
  // The code is compared with kNotFound instead of just testing for failure: an error of another
  // kind while looking would not prove that the path is absent.
  EXPECT_EQ(platform::exists(plan.setupExe).code(), platform::Code::kNotFound);
  EXPECT_EQ(platform::exists(plan.setupExe + ".build0").code(),
            platform::Code::kNotFound);
}

// The script is checked as text, without makensis. Folders are listed before what they hold, which
// is the order installing needs; removal has to turn the folders round.
TEST(InstallerScriptTest, InstallsEachFileAndRemovesExactlyThoseDeepestFirst) {
  // Each entry is a path, whether it is a folder, and its size in bytes. The sizes add up to 2048
  // + 100 + 1000 = 3148 bytes, a little over 3 KB, which MF_SIZE_KB below must give as 4, rounded
  // up.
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
  // A Windows version resource holds four numbers, so the three parts of 2.5.1 are filled up with
  // a zero.
  EXPECT_NE(s.find("!define MF_VI_VERSION \"2.5.1.0\"\n"), std::string::npos);
  EXPECT_NE(s.find("!define MF_SIZE_KB \"4\"\n"), std::string::npos);
  EXPECT_NE(s.find("!define MF_SIGN\n"), std::string::npos);
  // An optional image that is not set must leave no define at all, not an empty one. Searching for
  // "_IMAGE" covers the finish and the header image at once.
  EXPECT_EQ(s.find("MF_ICON"), std::string::npos);
  EXPECT_EQ(s.find("_IMAGE"), std::string::npos);
  InstallerSettings artwork = good();
  artwork.finishImage = "art/finish.bmp";
  artwork.headerImage = "art/header.bmp";
  const std::string withArt = releaseScript(artwork, entries, false, false);
  // The line break follows the name directly: the define is a bare switch, and the configured path
  // is not its value.
  EXPECT_NE(withArt.find("!define MF_FINISH_IMAGE\n"), std::string::npos);
  EXPECT_NE(withArt.find("!define MF_HEADER_IMAGE\n"), std::string::npos);
  // SetOutPath is expected only where a file follows in a new folder: runtime holds no file of its
  // own, so it gets CreateDirectory alone. The payload sources are written with '/', the paths on
  // the player's disk with '\'.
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
  // Files go first, then folders in the reverse of their listing: runtime\Release before runtime,
  // then game. RMDir without /r removes only an empty folder, so a parent taken before its child
  // would stay behind, and a folder where the player has kept something is left alone.
  const std::string remove =
      "!macro MF_REMOVE_FILES\n"
      "  Delete \"$INSTDIR\\MarrowFields.exe\"\n"
      "  Delete \"$INSTDIR\\game\\index.html\"\n"
      "  Delete \"$INSTDIR\\runtime\\Release\\cefclient.exe\"\n"
      "  RMDir \"$INSTDIR\\runtime\\Release\"\n"
      "  RMDir \"$INSTDIR\\runtime\"\n"
      "  RMDir \"$INSTDIR\\game\"\n"
      "!macroend\n";
  // Each macro is matched whole, from its first line to !macroend, so an added, missing or
  // reordered line fails the test.
  EXPECT_NE(s.find(install), std::string::npos) << s;
  EXPECT_NE(s.find(remove), std::string::npos) << s;
}

// A config that parses, also the raw material of the mistakes further down: they search it for
// exact fragments, spacing included, so an edit here has to keep those fragments or change them
// there too.
constexpr std::string_view kGood = R"({
  "game": "dist", "runtime": "cef", "launcher": "MarrowFields.exe",
  "product": "Seed Field", "publisher": "Field & Furrow", "version": "2.5.1",
  "output": "out",
  "sign": {"cert": "c.pem", "key": "k.pem", "password_env": "PASS",
           "timestamp": "http://ts.example"}
})";

// Relative paths are joined to the folder given, absolute ones stay as they are, and ".." is
// worked out in the text: "../cef" from /studio/repo becomes /studio/cef. None of these folders
// has to exist.
TEST(ReleaseConfigTest, ReadsPathsAgainstTheConfigsFolder) {
  platform::Result<ReleaseConfig> c = parseReleaseConfig(kGood, "/studio/repo");
  ASSERT_TRUE(c.ok()) << c.status().message();
  EXPECT_EQ(c->game, native("/studio/repo/dist"));
  EXPECT_EQ(c->launcher, native("/studio/repo/MarrowFields.exe"));
  EXPECT_EQ(c->signing.key, native("/studio/repo/k.pem"));
  EXPECT_EQ(c->passwordEnv, "PASS");
  EXPECT_EQ(c->settings.publisher, "Field & Furrow");
  // A key left out must stay empty and not be resolved, or it would turn into the config's own
  // folder and look as if it had been set.
  EXPECT_EQ(c->allow, "");

  c = parseReleaseConfig(
      R"({"game": "/abs/dist", "runtime": "../cef", "launcher": "l",
          "product": "P", "publisher": "Q", "version": "1.0", "output": "o"})",
      "/studio/repo");
  ASSERT_TRUE(c.ok()) << c.status().message();
  EXPECT_EQ(c->game, native("/abs/dist"));
  EXPECT_EQ(c->runtime, native("/studio/cef"));
  EXPECT_EQ(c->signing.cert, "");
  // The smoke step runs unless turned off, with the launcher beside the
  // tool unless one is named.
  EXPECT_TRUE(c->smoke);
  EXPECT_EQ(c->smokeLauncher, "");

  c = parseReleaseConfig(
      R"({"game": "d", "runtime": "r", "launcher": "l", "product": "P",
          "publisher": "Q", "version": "1.0", "output": "o",
          "smoke_launcher": "build/marrowfields"})",
      "/studio/repo");
  ASSERT_TRUE(c.ok()) << c.status().message();
  // Naming a launcher does not touch the switch: smoke keeps its default of true.
  EXPECT_TRUE(c->smoke);
  EXPECT_EQ(c->smokeLauncher, native("/studio/repo/build/marrowfields"));
  c = parseReleaseConfig(
      R"({"game": "d", "runtime": "r", "launcher": "l", "product": "P",
          "publisher": "Q", "version": "1.0", "output": "o", "smoke": false})",
      "/studio/repo");
  ASSERT_TRUE(c.ok()) << c.status().message();
  EXPECT_FALSE(c->smoke);
}

// Each case makes one edit to kGood and expects the error to start with the key concerned, with
// its "sign." prefix when nested, or with the general complaint when the text fails as a whole.
TEST(ReleaseConfigTest, EachMistakeIsNamedByItsKey) {
  // Changes the first match only. A fragment no longer in kGood is reported here, and replace()
  // then throws std::out_of_range for the position npos. EXPECT is used because ASSERT cannot
  // return from a function that yields a value.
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
  // Neighbouring cases separate the stages. A bare 2.5.1 is no JSON number, so the syntax fails;
  // 251 is valid JSON of the wrong type; "2.5.x" has the right type and the wrong form. A hundred
  // nested brackets are valid JSON but far deeper than kMaxConfigDepth. The last text is blanks
  // only, one byte over the limit: the answer "larger than" instead of "not JSON" shows that the
  // size is judged first.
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
      {replace("\"output\": \"out\"",
               "\"output\": \"out\", \"smoke\": \"off\""),
       "smoke: must be true or false"},
      {replace(
           "\"output\": \"out\"",
           "\"output\": \"out\", \"smoke\": false, \"smoke_launcher\": \"m\""),
       "smoke_launcher: given while"},
      {replace("\"output\": \"out\"",
               "\"output\": \"out\", \"smoke_launcher\": 1"),
       "smoke_launcher: must be a string"},
      {"[1, 2]", "must be one JSON object"},
      {"", "not JSON"},
      {std::string(100, '[') + std::string(100, ']'), "not a release config"},
      {std::string(kMaxConfigBytes + 1, ' '), "larger than"},
  };
  for (const Case& c : cases) {
    platform::Result<ReleaseConfig> got = parseReleaseConfig(c.text, "/r");
    // The text is cut to 200 bytes so that the oversized case cannot flood the test's output.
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
  // The order of the checks shows in the messages. The used folder and the file fail for what is
  // already there, and the launcher's path is reported as no folder, not as an overlap. dist is
  // empty here, so it passes that check and is refused for the overlap; cef/out does not exist yet
  // and is refused for lying inside an input.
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
    // Built by hand, without the parser, so only the paths matter; the fields not set stay at
    // their defaults, with no images and no signing.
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

// A BMP as a paint program saves one: the file header, the bitmap's own
// header (40 bytes, or the old 12), no palette, rows padded to four bytes.
std::string bitmap(int width, int height, int bits = 24,
                   std::uint32_t headerBytes = 40,
                   std::uint32_t compression = 0) {
  std::string out;
  // Writes the low byte first, as BMP numbers are stored: put(314, 4) gives 3a 01 00 00.
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
  };
  // A negative height means that the rows run from the top down; the number of rows is its
  // magnitude.
  const std::size_t rows =
      static_cast<std::size_t>(height < 0 ? -height : height);
  // Each row is rounded up to whole 32-bit units. For 150 pixels of 24 bits, (3600 + 31) / 32 is
  // 113 units, or 452 bytes for 450 bytes of colour; 57 rows make 25764.
  const std::size_t pixels =
      (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) /
      32 * 4 * rows;
  out += "BM";
  put(static_cast<std::uint32_t>(14 + headerBytes + pixels), 4);
  put(0, 4);
  // The offset of the pixels, which follow the headers at once as there is no palette: 14 + 40 =
  // 54 for the usual header.
  put(14 + headerBytes, 4);
  put(headerBytes, 4);
  // The 12-byte header stores width and height in two bytes each and ends after the bit depth, so
  // it has no compression field.
  if (headerBytes == 12) {
    put(static_cast<std::uint32_t>(width), 2);
    put(static_cast<std::uint32_t>(height), 2);
    put(1, 2);
    put(static_cast<std::uint32_t>(bits), 2);
  } else {
    put(static_cast<std::uint32_t>(width), 4);
    // The cast keeps a negative height as its two's complement, so -314 is stored as c6 fe ff ff.
    put(static_cast<std::uint32_t>(height), 4);
    put(1, 2);
    put(static_cast<std::uint32_t>(bits), 2);
    put(compression, 4);
    // Only the first 34 bytes have been written by now. The rest of the header is zero-filled up
    // to the size it states, which is how one branch serves the 40-byte and the 124-byte header.
    out.resize(14 + headerBytes, '\0');
  }
  out.append(pixels, '\x5a');
  return out;
}

// A bitmap passes when its size matches exactly, whatever its row order, and with each of the
// depths and header sizes accepted below; the same picture turned or doubled is refused.
TEST(InstallerImagesTest, TakesABmpOfThePagesSizeOnly) {
  struct Case {
    std::string name;
    std::string bytes;
    int width, height;
    std::string says;  // in the problem; empty: accepted
  };
  const std::string finish = bitmap(164, 314);
  // The PNG and JPEG literals contain a zero byte, where the conversion to std::string stops: only
  // the first 8 and 4 bytes arrive, so the kind must be told from those alone. One missing pixel
  // byte already counts as cut short. The cut at 30 bytes falls after the width, height and depth,
  // so a right size does not excuse an incomplete header.
  const Case cases[] = {
      {"finish image", finish, 164, 314, ""},
      {"header image", bitmap(150, 57), 150, 57, ""},
      {"rows from the top", bitmap(164, -314), 164, 314, ""},
      {"32 bits", bitmap(150, 57, 32), 150, 57, ""},
      {"8 bits", bitmap(150, 57, 8), 150, 57, ""},
      {"the old header", bitmap(150, 57, 24, 12), 150, 57, ""},
      {"the V5 header", bitmap(150, 57, 24, 124), 150, 57, ""},
      {"the header's size", bitmap(150, 57), 164, 314, "150x57 pixels"},
      {"turned", bitmap(314, 164), 164, 314, "314x164 pixels"},
      {"a retina size", bitmap(328, 628), 164, 314, "328x628 pixels"},
      {"PNG", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 164, 314, "(a PNG image)"},
      {"JPEG", "\xff\xd8\xff\xe0\0\x10JFIF", 164, 314, "(a JPEG image)"},
      {"text", "hello", 164, 314, "not a BMP file"},
      {"empty", "", 164, 314, "not a BMP file"},
      {"pixels cut short", finish.substr(0, finish.size() - 1), 164, 314,
       "cut short"},
      {"header cut short", finish.substr(0, 30), 164, 314, "cut short"},
      {"a PNG inside", bitmap(164, 314, 32, 40, 5), 164, 314, "a PNG inside"},
      {"an unknown header", bitmap(164, 314, 24, 200), 164, 314,
       "header Windows does not read"},
      {"7 bits", bitmap(164, 314, 7), 164, 314, "header Windows does not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string problem = bitmapProblem(c.bytes, c.width, c.height);
    if (c.says.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
      // Each refusal must also say what to do, with the size wanted and not the one found: the
      // 150x57 file offered as a finish image is answered with 164x314.
      EXPECT_NE(
          problem.find("save it as a 24-bit BMP of " + std::to_string(c.width) +
                       "x" + std::to_string(c.height)),
          std::string::npos)
          << problem;
    }
  }
}

// The config's keys: each image read from its path and refused by its key,
// before anything runs.
TEST(ReleaseConfigTest, ImagesAreRefusedByTheirKeyWhenOfTheWrongKindOrSize) {
  platform::TestTempDir dir;
  for (const char* folder : {"dist", "cef"}) {
    ASSERT_TRUE(platform::createDirectories(dir / folder, 0700).ok());
  }
  platform::writeNewFile(dir / "MarrowFields.exe", "exe");
  platform::writeNewFile(dir / "finish.bmp", bitmap(164, 314));
  platform::writeNewFile(dir / "header.bmp", bitmap(150, 57));
  platform::writeNewFile(dir / "art.png", "\x89PNG\r\n\x1a\n");
  platform::Result<ReleaseConfig> parsed = parseReleaseConfig(
      R"({"game": "dist", "runtime": "cef", "launcher": "MarrowFields.exe",
          "product": "P", "publisher": "Q", "version": "1.0", "output": "o",
          "finish_image": "finish.bmp", "header_image": "header.bmp"})",
      dir.path());
  ASSERT_TRUE(parsed.ok()) << parsed.status().message();
  EXPECT_EQ(parsed->settings.finishImage, dir / "finish.bmp");
  EXPECT_EQ(parsed->settings.headerImage, dir / "header.bmp");
  // The valid pair has to pass first, so that the refusals below can be put down to the images and
  // not to another path.
  platform::Status s = checkReleasePaths(*parsed);
  EXPECT_TRUE(s.ok()) << s.message();

  struct Case {
    std::string finish, header;
    std::string want;  // the start of the error
  };
  // In the first three cases one of the two images is right, so the key in the error must be that
  // of the wrong one. In the last the header is empty, meaning none, and the finish image does not
  // exist.
  const Case cases[] = {
      {dir / "header.bmp", dir / "header.bmp",
       "finish_image: " + (dir / "header.bmp") + ": 150x57 pixels"},
      {dir / "finish.bmp", dir / "finish.bmp",
       "header_image: " + (dir / "finish.bmp") + ": 164x314 pixels"},
      {dir / "finish.bmp", dir / "art.png",
       "header_image: " + (dir / "art.png") + ": not a BMP file (a PNG"},
      {dir / "none.bmp", "", "finish_image: no file at"},
  };
  for (const Case& c : cases) {
    // A copy for each case, so that the parsed config keeps its valid images for the next.
    ReleaseConfig config = *parsed;
    config.settings.finishImage = c.finish;
    config.settings.headerImage = c.header;
    s = checkReleasePaths(config);
    EXPECT_TRUE(s.message().starts_with(c.want))
        << c.want << " <- " << s.message();
  }
}

}  // namespace
}  // namespace pack
