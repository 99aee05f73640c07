#include "pack/check/check.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "http/testing/testing.h"
#include "pack/check/allow.h"
#include "pack/check/names.h"
#include "pack/check/page_policy.h"
#include "pack/scan/chromium_path.h"
#include "pack/scan/references.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/test_env.h"
#include "platform/test_temp_dir.h"
#include "server/game_server.h"
#include "server/static_files.h"

namespace pack {
namespace {

// The folders that pack/make_fixtures.py wrote beside this program.
std::string fixture(const std::string& row) {
  platform::Result<std::string> self = platform::executablePath();
  EXPECT_TRUE(self.ok());
  return platform::joinPath(
      platform::joinPath(platform::parentPath(self.ok() ? *self : ""),
                         "fixtures"),
      row);
}

struct Want {
  std::string path;
  std::size_t line;
  Severity severity;
  std::string kind;
};

std::string describe(const std::vector<Finding>& findings) {
  std::string out;
  for (const Finding& f : findings) {
    out += f.path + ":" + std::to_string(f.line) + " " + f.kind + " (" +
           f.message + ")\n";
  }
  return out;
}

constexpr Severity E = Severity::kError;
constexpr Severity W = Severity::kWarning;
constexpr Severity S = Severity::kSuggestion;

TEST(Check, EveryFixtureGivesItsOneFinding) {
  struct Case {
    std::string row;
    std::vector<Want> want;
    bool linuxOnly = false;  // see the skip below
  };
  const Case cases[] = {
      {"clean", {}},
      {"subfolder", {{"assets/", 0, E, "subfolder"}}},
      {"outside-table", {{"notes.txt", 0, W, "extension"}}},
      {"no-extension", {{"README", 0, W, "extension"}}},
      {"upper-case", {{"logo.PNG", 0, E, "extension-case"}}},
      {"leading-dot", {{".env.js", 0, E, "leading-dot"}}},
      {"device-con", {{"CON.js", 0, E, "device"}}},
      {"device-nul", {{"nul.png", 0, E, "device"}}},
      {"device-lpt", {{"LPT1.bin", 0, E, "device"}}},
      {"not-device", {}},
      {"link", {{"link.js", 0, E, "link"}}, true},
      {"not-utf8", {{"bad\\xff.js", 0, E, "not-utf8"}}, true},
      {"escaping", {{"level(1).png", 0, E, "escaping"}}},
      {"fragment", {{"a#b.png", 0, E, "escaping"}}},
      {"percent", {{"100%.js", 0, E, "escaping"}}},
      {"big-one-dot", {{"music.mp3", 0, W, "uncached-large"}}},
      {"big-two-dots", {}},
      {"cross-origin", {{"index.html", 2, E, "cross-origin"}}},
      {"css-subfolder", {{"s.css", 1, E, "folder-reference"}}},
      {"missing-file", {{"index.html", 2, E, "missing-reference"}}},
      // What the build refers to is an error whatever the reason; the
      // entry's own "leave it out" warning would be wrong advice.
      {"refused-reference", {{"index.html", 2, E, "refused-reference"}}},
      // Emscripten's package, named in a plain string constant.
      {"referenced-data", {{"index.js", 1, E, "refused-reference"}}},
      // A refused format after a served one is never asked for.
      {"font-fallback", {{"s.css", 1, W, "unused-alternative"}}},
      {"eval-pixi", {{"app.js", 2, W, "eval"}}},
      {"json-atlas", {{"atlas.json", 1, E, "refused-reference"}}},
      {"service-worker",
       {{"app.js", 1, W, "service-worker"},
        {"sw.js", 2, E, "refused-reference"}}},
      {"no-index", {{"index.html", 0, E, "missing-index"}}},
      {"no-favicon", {{"favicon.ico", 0, S, "favicon"}}},
      {"named-icon", {}},
      {"touch-icon-only", {{"favicon.ico", 0, S, "favicon"}}},
      // The later name of each pair, naming both; "ß" has no capital.
      {"case-twins",
       {{"app.js", 0, E, "case-twin"},
        {"caf\xc3\xa9.json", 0, E, "case-twin"}}},
      // One round: the folder's error, and each file inside with its own.
      {"subfolder-files",
       {{"assets/", 0, E, "subfolder"},
        {"assets/Logo.PNG", 0, E, "extension-case"},
        {"assets/notes.txt", 0, W, "extension"},
        {"assets/s.css", 1, E, "folder-reference"},
        {"index.html", 2, E, "folder-reference"}}},
      // Named without their folder, the files are still the game's: an
      // error each, never "leave it out".
      {"loader-base-path",
       {{"assets/", 0, E, "subfolder"},
        {"game.1a2b3c4d.js", 3, E, "folder-reference"},
        {"game.1a2b3c4d.js", 3, E, "folder-reference"},
        {"game.1a2b3c4d.js", 4, E, "folder-reference"},
        {"game.1a2b3c4d.js", 4, E, "folder-reference"}}},
      // The engine takes the first format Chromium plays: .ogg first is an
      // error, .ogg after a served .mp3 only a warning.
      {"format-list",
       {{"game.1a2b3c4d.js", 2, E, "refused-reference"},
        {"game.1a2b3c4d.js", 3, W, "unused-alternative"}}},
      // levels.json and title.woff2 are found beside the page.
      {"page-base",
       {{"index.html", 2, E, "folder-reference"},
        {"js/", 0, E, "subfolder"},
        {"js/app.js", 1, E, "folder-reference"}}},
      {"public-decoder",
       {{"draco/", 0, E, "subfolder"},
        {"index.BX3kq9Lm.js", 2, E, "folder-reference"},
        {"index.BX3kq9Lm.js", 3, E, "folder-reference"}}},
      {"threads",
       {{"index.js", 2, E, "threads"},
        {"index.js", 3, E, "missing-reference"}}},
      {"two-dots-no-hash", {{"phaser.min.js", 0, W, "stale-name"}}},
      {"base-href", {{"index.html", 2, E, "ignored-base"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // Wine shows a link to a file as an ordinary file, and gives a name
    // that is not UTF-8 a form of its own: these rows hold on Linux.
    if (c.linuxOnly && platform::runningUnderWine()) continue;
    platform::Result<Report> report = checkGame(fixture(c.row));
    ASSERT_TRUE(report.ok()) << report.status().message();
    ASSERT_EQ(report->findings.size(), c.want.size())
        << describe(report->findings);
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const Finding& got = report->findings[i];
      EXPECT_EQ(got.path, c.want[i].path);
      EXPECT_EQ(got.line, c.want[i].line);
      EXPECT_EQ(got.severity, c.want[i].severity);
      EXPECT_EQ(got.kind, c.want[i].kind) << got.message;
    }
  }
}

// The fix a studio needs is in the message: the engine's, the bundler's,
// the service worker's.
TEST(Check, MessagesNameTheFix) {
  struct Case {
    std::string row;
    std::string kind;
    std::string says;
  };
  const Case cases[] = {
      {"eval-pixi", "eval", "import 'pixi.js/unsafe-eval'"},
      {"service-worker", "service-worker", "versioned cache name"},
      {"service-worker", "refused-reference", "rename it to .json"},
      {"referenced-data", "refused-reference", "locateFile"},
      {"subfolder-files", "subfolder", "build.assetsDir: ''"},
      {"subfolder-files", "folder-reference", "convert the sound to .mp3"},
      {"loader-base-path", "folder-reference",
       "names coin.ogg, the build's assets/coin.ogg"},
      {"loader-base-path", "folder-reference",
       "also, '.xml' is not a type the server sends: rename it to .bin"},
      // The tool is known, so its setting alone is named.
      {"public-decoder", "subfolder",
       "Vite copies public/ as it is, whatever build.assetsDir says: move "
       "the files of public/draco/ up into public/ itself; then change the "
       "path the code gives for them (a loader's path, or a decoder's: "
       "setDecoderPath('./'))"},
      {"public-decoder", "folder-reference", "loads files from /draco/"},
      {"threads", "threads",
       "the game page is not one: the launcher sends no "
       "Cross-Origin-Opener-Policy or Cross-Origin-Embedder-Policy, so "
       "SharedArrayBuffer does not exist"},
      {"threads", "threads",
       "; Emscripten: build without -pthread, -sPROXY_TO_PTHREAD and "
       "-sUSE_PTHREADS"},
      {"threads", "missing-reference", "index.worker.js"},
      {"two-dots-no-hash", "stale-name", "players go on running the old one"},
      {"case-twins", "case-twin", "App.js and app.js differ only in letter"},
      {"case-twins", "case-twin", "CAF\xc3\x89.json and caf\xc3\xa9.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row + " " + c.kind);
    platform::Result<Report> report = checkGame(fixture(c.row));
    ASSERT_TRUE(report.ok());
    bool found = false;
    for (const Finding& f : report->findings) {
      found = found ||
              (f.kind == c.kind && f.message.find(c.says) != std::string::npos);
    }
    EXPECT_TRUE(found) << describe(report->findings);
  }
}

// The device rows go through the system's own test where it has one (the
// Windows build, here under Wine): the message says which way it decided.
TEST(Check, DeviceNamesFollowTheSystemsTest) {
  for (const char* row : {"device-con", "device-nul", "device-lpt"}) {
    SCOPED_TRACE(row);
    platform::Result<Report> report = checkGame(fixture(row));
    ASSERT_TRUE(report.ok());
    ASSERT_EQ(report->findings.size(), 1u);
    const Finding& f = report->findings[0];
    const bool system = platform::isDeviceName(f.path);
    EXPECT_EQ(f.message.starts_with("Windows takes this name"), system)
        << f.message;
    if (platform::runningUnderWine()) {
      EXPECT_TRUE(system);
    }
  }
}

TEST(Check, DemoGameAndBundlerOutputHaveNoError) {
  for (const char* row : {"demo-install/game", "bundler"}) {
    SCOPED_TRACE(row);
    platform::Result<Report> report = checkGame(fixture(row));
    ASSERT_TRUE(report.ok()) << report.status().message();
    EXPECT_EQ(report->errors(), 0u) << describe(report->findings);
    EXPECT_GE(report->served.size(), 6u);
  }
  platform::Result<Report> bundler = checkGame(fixture("bundler"));
  ASSERT_TRUE(bundler.ok());
  // Source maps and licence notes are left beside a build; never served.
  std::set<std::string> warned;
  for (const Finding& f : bundler->findings) warned.insert(f.path);
  const std::set<std::string> neverServed{"chunk.77aa01e3.js.map",
                                          "main.4f3a2c1b.js.LICENSE.txt",
                                          "main.4f3a2c1b.js.map"};
  EXPECT_EQ(warned, neverServed);
  // What an install leaves out, and names.
  EXPECT_EQ(
      std::set<std::string>(bundler->leftOut.begin(), bundler->leftOut.end()),
      neverServed);
  for (const ServedFile& f : bundler->served) {
    if (f.name == "main.4f3a2c1b.js") {
      EXPECT_EQ(f.contentType, "text/javascript; charset=utf-8");
      EXPECT_TRUE(f.longLived);
    }
    if (f.name == "logo-5d6e7f80.png" || f.name == "index.html") {
      EXPECT_FALSE(f.longLived) << f.name;
    }
  }
}

TEST(Check, EveryFileAnInstallLeavesOutIsNamed) {
  platform::Result<Report> report = checkGame(fixture("subfolder-files"));
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->leftOut, (std::vector<std::string>{
                                 "assets/", "assets/Logo.PNG", "assets/bg.ogg",
                                 "assets/notes.txt", "assets/s.css"}));
}

TEST(Check, UnreadableFolderIsAnErrorNotAReport) {
  EXPECT_FALSE(checkGame(fixture("no-such-row")).ok());
  EXPECT_FALSE(
      checkGame(platform::joinPath(fixture("clean"), "index.html")).ok());
}

// The check and the server agree: every entry the check calls served is
// served by the server's own handler, through the gate, at the path a
// browser requests, and every other entry is not.
TEST(Check, ServerServesExactlyWhatTheCheckSaysItServes) {
  const char* rows[] = {
      "subfolder",   "outside-table", "no-extension", "upper-case",
      "leading-dot", "device-con",    "device-nul",   "device-lpt",
      "not-device",  "link",          "not-utf8",     "escaping",
      "fragment",    "percent",       "big-one-dot",  "bundler"};
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    const std::string dir = fixture(row);
    platform::Result<Report> report = checkGame(dir);
    ASSERT_TRUE(report.ok());
    std::set<std::string> served;
    for (const ServedFile& f : report->served) served.insert(f.name);

    auto gate = std::make_shared<server::GameServer>();
    http::testing::TestServer testServer(gate);
    gate->host = testServer.host();
    gate->root = dir;
    platform::Result<std::vector<platform::DirEntry>> names =
        platform::listDirectory(dir);
    ASSERT_TRUE(names.ok()) << names.status().message();
    for (const platform::DirEntry& e : *names) {
      const std::string& name = e.name;
      SCOPED_TRACE(displayName(name));
      // Stricter than this system's server on purpose: a name that only
      // some Windows versions take for a device.
      if (server::deviceCandidate(name) && !platform::isDeviceName(name)) {
        EXPECT_EQ(served.count(name), 0u);
        continue;
      }
      platform::Socket s = testServer.connect();
      const http::testing::Response r = http::testing::roundTrip(
          // The game page lives at "/"; "/index.html" redirects there.
          s, "GET " + (name == "index.html" ? "/" : chromiumRequestPath(name)) +
                 " HTTP/1.1\r\nHost: " + gate->host + "\r\n\r\n");
      EXPECT_EQ(r.status == 200, served.count(name) == 1) << r.status;
    }
  }
}

TEST(Check, TextAndJsonOutput) {
  platform::Result<Report> report = checkGame(fixture("refused-reference"));
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(formatText(*report),
            "favicon.ico: served as image/x-icon, fetched again on every "
            "load\n"
            "index.html: served as text/html; charset=utf-8, fetched again on "
            "every load\n"
            "index.html:2: error: refers to notes.txt, which the server does "
            "not serve: '.txt' is not a type the server sends; rename it to "
            ".bin and give the loader the new name: the server sends .bin as "
            "it is, and a loader reads the data whatever its name\n"
            "3 entries, 2 served; 1 error, 0 warnings, 0 allowed\n");
  const std::string json = formatJson(*report);
  EXPECT_TRUE(json.starts_with(
      "{\"entries\":3,\"errors\":1,\"warnings\":0,\"allowed\":0,"))
      << json;
  // CI can match on the referenced URL and the file, not on the words.
  EXPECT_NE(json.find("{\"path\":\"index.html\",\"line\":2,\"severity\":"
                      "\"error\",\"kind\":\"refused-reference\",\"url\":"
                      "\"notes.txt\",\"file\":\"notes.txt\","),
            std::string::npos)
      << json;
}

// Whatever a message or an allow file's reason quotes (a system's error
// text, a line of the allow file), the JSON stays JSON: escapes where JSON
// needs them, U+FFFD for a byte that is not UTF-8.
TEST(Check, JsonHoldsAnyTextAsJson) {
  Report report;
  Finding f;
  f.path = "index.html";
  f.kind = "unreadable";
  f.message = "cannot be read (\"a\\b\"\tc\x01)";
  f.allowed = "played \xff only";
  report.findings.push_back(f);
  const std::string json = formatJson(report);
  ASSERT_TRUE(json.ends_with("}\n")) << json;
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << json;
  EXPECT_EQ(parsed["findings"][0]["message"], f.message);
  EXPECT_EQ(parsed["findings"][0]["allowed"], "played \xef\xbf\xbd only");
  EXPECT_EQ(parsed["allowed"], 1);
}

// One fix, printed once with every place under it; JSON keeps each
// finding whole.
TEST(Check, FindingsThatShareAFixPrintItOnce) {
  platform::Result<Report> report = checkGame(fixture("public-decoder"));
  ASSERT_TRUE(report.ok());
  const std::string fix =
      "Vite copies public/ as it is, whatever build.assetsDir says: move the "
      "files of public/draco/ up into public/ itself; then change the path "
      "the code gives for them (a loader's path, or a decoder's: "
      "setDecoderPath('./'))";
  EXPECT_EQ(formatText(*report),
            "error, 3 places: " + fix +
                "\n"
                "  draco/: a folder: the game is one flat folder, and nothing "
                "inside a folder is served\n"
                "  index.BX3kq9Lm.js:2: loads files from /draco/ (the build's "
                "folder draco/), and the game is one flat folder: nothing "
                "inside a folder is served\n"
                "  index.BX3kq9Lm.js:3: names draco_wasm_wrapper.js, the "
                "build's draco/draco_wasm_wrapper.js (a loader that joins its "
                "folder to the name at run time asks for it there), and the "
                "game is one flat folder: nothing inside a folder is served\n"
                "favicon.ico: served as image/x-icon, fetched again on every "
                "load\n"
                "index.BX3kq9Lm.js: served as text/javascript; charset=utf-8, "
                "kept by the browser for a year\n"
                "index.html: served as text/html; charset=utf-8, fetched again "
                "on every load\n"
                "6 entries, 3 served; 3 errors, 0 warnings, 0 allowed\n");
  const std::string json = formatJson(*report);
  std::size_t fixes = 0;
  for (std::size_t at = json.find(fix); at != std::string::npos;
       at = json.find(fix, at + 1)) {
    ++fixes;
  }
  EXPECT_EQ(fixes, 3u) << json;
  // A fix of its own stays on its finding's line.
  platform::Result<Report> single = checkGame(fixture("two-dots-no-hash"));
  ASSERT_TRUE(single.ok());
  EXPECT_NE(formatText(*single).find("phaser.min.js: warning: kept by the "
                                     "browser for a year"),
            std::string::npos);
}

// A studio's CI shows each finding beside the file, in GitHub's workflow
// command form, with its escaping of the message and of the properties.
TEST(Check, GithubAnnotations) {
  Report report;
  report.entries = 2;
  Finding error;
  error.path = "a,b:c.js";
  error.line = 3;
  error.kind = "missing-reference";
  error.message = "100% gone\r\nreally";
  Finding folder;
  folder.path = "assets/";
  folder.severity = Severity::kWarning;
  folder.kind = "subfolder";
  folder.message = "w";
  Finding suggestion;
  suggestion.path = ".";
  suggestion.severity = Severity::kSuggestion;
  suggestion.kind = "favicon";
  suggestion.message = "s";
  Finding allowed = error;
  allowed.allowed = "decided";
  report.findings = {error, folder, suggestion, allowed};
  EXPECT_EQ(formatGithub(report, "dist/"),
            "::error file=dist/a%2Cb%3Ac.js,line=3,title=marrowfields-pack "
            "missing-reference::100%25 gone%0D%0Areally\n"
            "::warning file=dist/assets,title=marrowfields-pack subfolder::w\n"
            "::notice file=dist,title=marrowfields-pack favicon::s\n"
            "2 entries, 0 served; 1 error, 1 warning, 1 allowed\n");
}

// The page policy as the server sends it, read back for each kind of load.
TEST(PagePolicy, FollowsTheGamePagesPolicyText) {
  struct Case {
    LoadKind kind;
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {LoadKind::kScript, "app.js", true},
      {LoadKind::kScript, "/app.js", true},
      {LoadKind::kScript, "https://cdn.example/lib.js", false},
      {LoadKind::kScript, "//cdn.example/lib.js", false},
      {LoadKind::kScript, "HTTP://cdn.example/lib.js", false},
      {LoadKind::kScript, "blob:http://127.0.0.1/x", true},
      {LoadKind::kScript, "data:text/javascript,1",
       false},  // not in script-src
      {LoadKind::kStyle, "https://fonts.example/a.css", false},
      {LoadKind::kStyle, "data:text/css,a{}", false},
      {LoadKind::kOther, "data:image/png;base64,AA", true},
      {LoadKind::kOther, "blob:x", true},
      {LoadKind::kOther, "https://img.example/a.png", false},
      {LoadKind::kOther, "wss://coop.example/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(pagePolicyAllows(c.kind, c.url), c.allowed);
  }
  // script-src has no 'unsafe-eval': eval and new Function throw.
  EXPECT_FALSE(pagePolicyAllowsEval());
}

TEST(ChromiumRequestPath, EscapesLikeTheBrowser) {
  struct Case {
    std::string_view reference;
    std::string_view want;
  };
  const Case cases[] = {
      {"app.js", "/app.js"},
      {"./app.js", "/app.js"},
      {"../../app.js", "/app.js"},  // never above the root
      {"a/./b/../c.png", "/a/c.png"},
      {"/x.js?v=2#top", "/x.js"},
      {"", "/"},
      {"a b.png", "/a%20b.png"},
      {"caf\xc3\xa9.png", "/caf%C3%A9.png"},
      {"a\"<>^`{|}.js", "/a%22%3C%3E%5E%60%7B%7C%7D.js"},
      {"level(1)!*'[].png", "/level(1)!*'[].png"},  // sent as written
      {"a\\b.js", "/a/b.js"},
      {"%41%2e%7e.js", "/A.~.js"},  // unreserved escapes decoded
      {"%2F%20.js", "/%2F%20.js"},  // others kept as written
      {"100%.js", "/100%.js"},
      {"%2e%2e/x.js", "/x.js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(chromiumRequestPath(c.reference), c.want);
  }
}

}  // namespace
}  // namespace pack

namespace pack {
namespace {

// Each type a build holds and the server never sends, with the fix the
// check names for it.
TEST(Names, EveryRefusedTypeNamesItsFix) {
  struct Case {
    std::string_view name;
    std::string_view fix;  // a part of the fix text
  };
  const Case cases[] = {
      {"chime.ogg", "to .mp3"},
      {"chime.wav", "to .mp3"},
      {"chime.m4a", "to .mp3"},
      {"CHIME.OGG", "to .mp3"},
      {"tex.avif", "to .webp or .png"},
      {"logo.svg", "to .webp or .png"},
      {"anim.gif", "to .webp or .png"},
      {"photo.jpeg", "rename it to .jpg"},
      {"manifest.webmanifest", "rename it to .json"},
      {"font.woff", "to .woff2"},
      {"font.ttf", "to .woff2"},
      {"index.data",
       "var Module = { locateFile: (p) => p.endsWith('.data') ? "
       "p.replace(/\\.data$/, '.bin') : p };"},
      // Data a loader reads whatever its name: renamed, not converted.
      {"notes.txt", "rename it to .bin"},
      {"digits.xml", "rename it to .bin"},
      {"sky.hdr", "rename it to .bin"},
      {"tex.ktx2", "rename it to .bin"},
      {"map.tmj", "rename it to .json"},
      {"data.foo", "one of the types the server sends (.html .js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NameVerdict v = judgeName(c.name);
    EXPECT_FALSE(v.served());
    EXPECT_TRUE(v.neverSentType);
    EXPECT_NE(v.fix.find(c.fix), std::string::npos) << v.fix;
  }
  EXPECT_TRUE(judgeName("chime.mp3").served());
  EXPECT_EQ(kindWord(judgeName("Logo.PNG").kind), "extension-case");
  for (std::string_view tool :
       {"Vite build.assetsDir: ''", "assetModuleFilename", "Emscripten"}) {
    EXPECT_NE(folderFix().find(tool), std::string_view::npos) << tool;
  }
}

// Which names carry a bundler's hash: the two-dot rule keeps a name a
// year, and only a content hash makes that safe.
TEST(Names, ContentHashesAndTheFixForNamesWithout) {
  struct Case {
    std::string_view name;
    bool contentHash;  // between the dots
    bool hashed;       // anywhere a bundler puts one
  };
  const Case cases[] = {
      {"main.4f3a2c1b.js", true, true},
      {"app.BX3kq9Lm.js", true, true},
      {"music.1f2e.mp3", true, true},
      {"seed.deadbeefca.png", true, true},
      {"main.4f3a2c1b.js.map", true, true},
      {"phaser.min.js", false, false},
      {"index.worker.js", false, false},
      {"three.module.js", false, false},
      {"app.Bundle.js", false, false},
      {"logo.v2.png", false, false},
      {"index-DuAcujOO.js", false, true},
      {"sprite-55DNWN2R.png", false, true},
      {"press-start-2p-latin-400-normal-_wFEWmAB.woff2", false, true},
      {"a1b2c3d4e5f6a7b8c9d0.png", false, true},
      {"draco_decoder.wasm", false, false},
      {"main.js", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(contentHashName(c.name), c.contentHash);
    EXPECT_EQ(hashedName(c.name), c.hashed);
  }
  // The recognised tool's setting, and Emscripten's worker its own step.
  EXPECT_NE(staleNameFix({"Vite"}, "app.min.js").find("Vite build."),
            std::string::npos);
  EXPECT_EQ(staleNameFix({"Vite"}, "app.min.js").find("webpack"),
            std::string::npos);
  EXPECT_NE(staleNameFix({}, "phaser.min.js").find("one dot"),
            std::string::npos);
  EXPECT_NE(staleNameFix({"Emscripten"}, "index.worker.js").find("locateFile"),
            std::string::npos);
}

TEST(AllowFile, ReadsItsLinesAndRefusesWhatItCannotRead) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::string> got;  // "path|line|name|reason"
  };
  const Case cases[] = {
      {"# comment\n\n"
       "index.html:2: chime.ogg # the loader falls back to the mp3\r\n"
       "notes.txt: notes.txt  #  kept for the studio  \n"
       "a:b.js:7: x.png # a name with a colon\n",
       true,
       {"index.html|2|chime.ogg|the loader falls back to the mp3",
        "notes.txt|0|notes.txt|kept for the studio",
        "a:b.js|7|x.png|a name with a colon"}},
      {"index.html:2: chime.ogg\n", false, {}},    // no reason
      {"index.html:2: chime.ogg #\n", false, {}},  // an empty one
      {"index.html chime.ogg # why\n", false, {}},
      {"index.html:0: a.ogg # why\n", false, {}},
      {"x:1: " + std::string(5000, 'a') + " # why", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    platform::Result<std::vector<Allowance>> got =
        parseAllowFile(c.text, "studio.allow");
    ASSERT_EQ(got.ok(), c.ok) << got.status().message();
    if (!got.ok()) {
      EXPECT_TRUE(got.status().message().starts_with("studio.allow:"));
      continue;
    }
    std::vector<std::string> lines;
    for (const Allowance& a : *got) {
      lines.push_back(a.path + "|" + std::to_string(a.line) + "|" + a.name +
                      "|" + a.reason);
    }
    EXPECT_EQ(lines, c.got);
  }
  EXPECT_FALSE(
      parseAllowFile(std::string(kMaxAllowFileBytes + 1, '#'), "a").ok());
}

TEST(AllowFile, AllowsTheNamedFindingAndWarnsOfLinesThatMatchNothing) {
  platform::TestTempDir tmp;
  const std::string game = platform::joinPath(tmp.path(), "dist");
  ASSERT_TRUE(platform::createDirectories(game, 0755).ok());
  platform::writeNewFile(platform::joinPath(game, "index.html"),
                         "<!doctype html>\n<audio src=\"chime.ogg\"></audio>\n"
                         "<img src=\"missing.png\">\n",
                         0644);
  platform::writeNewFile(platform::joinPath(game, "chime.ogg"), "ogg", 0644);
  platform::writeNewFile(platform::joinPath(game, "favicon.ico"), "ico", 0644);
  const std::string allow = platform::joinPath(tmp.path(), kAllowFileName);
  platform::writeNewFile(
      allow,
      "index.html:2: chime.ogg # only played where .ogg plays\n"
      "index.html:3: other.png # stale\n",
      0644);

  // Found beside the game folder without being named.
  platform::Result<Report> report = checkGame(game);
  ASSERT_TRUE(report.ok()) << report.status().message();
  EXPECT_EQ(report->errors(), 1u);  // missing.png: not allowed
  EXPECT_EQ(report->allowed(), 1u);
  EXPECT_EQ(report->warnings(), 1u);
  const std::string text = formatText(*report);
  EXPECT_NE(text.find("index.html:2: allowed: refers to chime.ogg"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("(allowed: only played where .ogg plays)\n"),
            std::string::npos);
  EXPECT_NE(text.find(defaultAllowFile(game) +
                      ":2: warning: allows other.png in index.html:3, "
                      "which the check does not find"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("; 1 error, 1 warning, 1 allowed\n"), std::string::npos);
  EXPECT_NE(
      formatJson(*report).find("\"allowed\":\"only played where .ogg plays\""),
      std::string::npos);

  // A file that is named must be there and must read.
  CheckOptions missing;
  missing.allowFile = platform::joinPath(tmp.path(), "none.allow");
  EXPECT_FALSE(checkGame(game, missing).ok());
  const std::string bad = platform::joinPath(tmp.path(), "bad.allow");
  platform::writeNewFile(bad, "index.html:2: chime.ogg\n", 0644);
  CheckOptions noReason;
  noReason.allowFile = bad;
  platform::Result<Report> refused = checkGame(game, noReason);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.status().message().find("bad.allow:1: no reason"),
            std::string::npos)
      << refused.status().message();
}

}  // namespace
}  // namespace pack
