// marrowfields-pack install, end to end: the folder it assembles starts the
// real launcher, whose server then serves the game; and what it refuses.
#include <chrono>
#include <optional>
#include <utility>

#include "http/testing/testing.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/test_temp_dir.h"
#include "tests/e2e/launcher_fixture.h"

namespace e2e {
namespace {

// Paths start from the test program's own folder, so the tool and the fixtures are found whatever
// the working directory is.
std::string besideThisProgram(const char* relative) {
  platform::Result<std::string> self = platform::executablePath();
  EXPECT_TRUE(self.ok());
  return platform::resolvePath(platform::parentPath(self.ok() ? *self : ""),
                               relative);
}

bool isFile(const std::string& path) {
  platform::Result<platform::EntryKind> kind = platform::statKind(path);
  return kind.ok() && *kind == platform::EntryKind::kRegular;
}

// Only kNotFound counts. Another error, such as a folder that may not be read, must not pass for
// proof that nothing was written.
bool absent(const std::string& path) {
  return platform::exists(path).code() == platform::Code::kNotFound;
}

std::optional<std::chrono::sys_seconds> modified(const std::string& path) {
  platform::Result<platform::ReadFile> file = platform::ReadFile::open(path);
  if (!file.ok()) return std::nullopt;
  platform::Result<platform::FileInfo> info = file->info();
  return info.ok() ? info->modified : std::nullopt;
}

// Gives the tool's exit status. 255 stands for a tool that could not be run, a value that none of
// the tests here expects, so their own comparison fails too.
std::uint32_t pack(const std::vector<std::string>& args) {
  platform::Result<std::uint32_t> status =
      platform::runProcess(besideThisProgram(MF_E2E_PACK), args, "");
  EXPECT_TRUE(status.ok()) << status.status().message();
  return status.ok() ? *status : 255;
}

// The tool's exit status and what it wrote to its output and error.
std::pair<std::uint32_t, std::string> packOutput(
    const std::vector<std::string>& args, const std::string& file) {
  platform::LaunchOptions options;
  options.program = besideThisProgram(MF_E2E_PACK);
  options.args = args;
  options.stdio = platform::LaunchOptions::Stdio::kFile;
  options.outputFile = file;
  platform::Result<platform::Child> child = platform::launch(options);
  EXPECT_TRUE(child.ok()) << child.status().message();
  if (!child.ok()) return {255, ""};
  // The file is read only after the process has ended, when its output is complete.
  platform::Result<platform::ExitStatus> ended =
      child->wait(platform::kNoDeadline);
  EXPECT_TRUE(ended.ok()) << ended.status().message();
  platform::Result<std::string> text = platform::readSmallFile(file, 1 << 20);
  EXPECT_TRUE(text.ok()) << text.status().message();
  std::string out = text.ok() ? *text : "";
  std::erase(out, '\r');  // a Windows console's line ends
  return {ended.ok() ? ended->code : 255, out};
}

using PackInstall = LauncherE2E;

// Each command's arguments are read from its table, and the usage printed
// from the same table.
TEST_F(PackInstall, UsageComesFromEachCommandsTable) {
  // A complete installer command. Each case adds its options to a copy of it, so the added options
  // are the only thing wrong with the command line.
  const std::vector<std::string> signing = {
      "installer",   "out", "setup.exe", "--product", "P",
      "--publisher", "Q",   "--version", "1.0"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = signing;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Each case breaks one rule and keeps the others: the bare "--timestamp" comes with a
  // certificate and a key, so only its missing URL is left to report. In "check --json a b" the
  // option takes no value, which leaves two folders where one is allowed. The test makes none of
  // the named files, so the expected text also shows that arguments are judged before any path is
  // opened.
  const Case cases[] = {
      {with({"--cert", "c.pem"}), "--cert and --key go together"},
      {with({"--key", "k.pem"}), "--cert and --key go together"},
      {with({"--timestamp", "http://ts.example"}),
       "--timestamp needs --cert and --key"},
      {with({"--cert", "c.pem", "--key", "k.pem", "--timestamp"}),
       "--timestamp needs URL"},
      {{"check", "--allow"}, "--allow needs FILE"},
      {{"check", "--json", "a", "b"}, "check takes one GAME_DIR"},
      {{"check", "--format", "xml", "g"},
       "--format takes text, json or github, not xml"},
      {{"archive", "out", "out.zip", "--zip"}, "unknown option --zip"},
      {{"install", "game", "runtime"},
       "install takes GAME_DIR RUNTIME_DIR OUT_DIR"},
      {{"release"}, "release takes one CONFIG"},
      {{"smoke", "--keep"}, "smoke takes one OUT_DIR|GAME_DIR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    // The cases share one output file, so the exact comparison below also relies on each launch
    // starting that file afresh.
    const auto [status, text] = packOutput(c.args, pathIn("usage.txt"));
    EXPECT_EQ(status, 2u);
    EXPECT_EQ(text, "marrowfields-pack: " + c.says +
                        "\n(marrowfields-pack --help shows the usage)\n");
  }
  const auto [status, help] = packOutput({"--help"}, pathIn("help.txt"));
  EXPECT_EQ(status, 0u);
  EXPECT_NE(help.find("\n  marrowfields-pack check [--json] [--format "
                      "text|json|github] [--allow FILE] GAME_DIR\n"
                      "      what the launcher's server does"),
            std::string::npos)
      << help;
  // The inner brackets put --timestamp inside the --cert and --key group, the same dependency that
  // the first cases above test as errors.
  EXPECT_NE(help.find("\n  marrowfields-pack installer OUT_DIR SETUP_EXE "
                      "--product NAME --publisher NAME --version V\n"
                      "      [--copyright TEXT] [--icon ICO]\n"
                      "      [--finish-image BMP] [--header-image BMP] "
                      "[--cert CERT --key KEY\n"
                      "      [--timestamp URL]]\n      a per-user"),
            std::string::npos)
      << help;
}

TEST_F(PackInstall, AssembledFolderStartsTheLauncherAndServesTheGame) {
  // The launcher and the fake shell's runtime folder of a fixture install.
  const Install parts = makeInstall("parts");
  const std::string game = besideThisProgram("fixtures/bundler");
  const std::string out = pathIn("shipped");
  ASSERT_EQ(pack({"install", game, join(parts.dir, "runtime"), out,
                  "--launcher", parts.launcher}),
            0u);

  // The one added skips the separator: for "/t/L.exe" the parent "/t" has two characters, and the
  // name starts at index 3.
  const std::string launcherName =
      parts.launcher.substr(platform::parentPath(parts.launcher).size() + 1);
  EXPECT_TRUE(isFile(join(out, launcherName)));
  EXPECT_TRUE(
      isFile(join(join(join(out, "runtime"), "Release"), "cefclient.exe")));
  // What is never served is left out.
  EXPECT_TRUE(absent(join(join(out, "game"), "main.4f3a2c1b.js.map")));
  const std::optional<std::chrono::sys_seconds> time =
      modified(join(join(out, "game"), "index.html"));
  // modified() gives nullopt for a file it cannot open, and two nullopts compare equal, so the
  // time has to be there before the comparison means anything.
  ASSERT_TRUE(time.has_value());
  EXPECT_EQ(time, modified(join(game, "index.html")));

  // Filled in by hand with paths inside the shipped folder, so that the launcher which starts is
  // the copied one and not the fixture's original.
  Install install;
  install.dir = out;
  install.launcher = join(out, launcherName);
  install.engineDir = join(join(out, "runtime"), "Release");
  install.enginePath = join(install.engineDir, "cefclient.exe");
  ShellHold hold;
  HeldLauncher launcher =
      startHeld(install, {}, environment(makeDir("appdata"), pathIn("record")),
                hold, pathIn("record"));
  ASSERT_NE(launcher.port, 0);
  // Each request opens its own connection. A failed one gives a default Response, so the
  // expectations on status and headers fail as well instead of the test stopping here.
  auto get = [&](const std::string& target) {
    platform::Result<platform::Socket> socket =
        platform::connectLoopback(launcher.port);
    EXPECT_TRUE(socket.ok());
    if (!socket.ok()) return http::testing::Response();
    return http::testing::roundTrip(
        *socket, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                     std::to_string(launcher.port) + "\r\n\r\n");
  };
  const http::testing::Response page = get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("main.4f3a2c1b.js"), std::string::npos);
  const http::testing::Response script = get("/main.4f3a2c1b.js");
  EXPECT_EQ(script.status, 200);
  // 31536000 seconds are 365 days. The page asks for the script by this exact name, so the install
  // has to keep file names unchanged.
  EXPECT_EQ(script.header("Cache-Control"),
            "private, max-age=31536000, immutable");
  // Browsers compile WebAssembly while it streams in only when it comes with this type.
  EXPECT_EQ(get("/game.5e6f7a8b.wasm").header("Content-Type"),
            "application/wasm");
  // The requests have to come before this: once the hold is released, the launcher is expected to
  // end on its own, with status 0, by its deadline.
  hold.release();
  const Outcome end = launcher.process->wait(launcher.deadline);
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(end.exitCode, 0u);
}

TEST_F(PackInstall, RefusesABuildWithErrorsAndAFolderInUse) {
  const Install parts = makeInstall("parts");
  const std::string runtime = join(parts.dir, "runtime");
  // The check finds an error: nothing is made. Among them a file the game
  // refers to that the server never sends (Emscripten's package), which an
  // install must never drop silently.
  for (const char* row : {"escaping", "referenced-data", "subfolder-files"}) {
    SCOPED_TRACE(row);
    // Each row gets its own output folder, so one left behind by an earlier row cannot affect the
    // next. assembleInstall does not look at the report's errors, so this refusal has to come from
    // the tool before it calls it.
    const std::string refused = pathIn(std::string("refused-") + row);
    EXPECT_EQ(pack({"install",
                    besideThisProgram(("fixtures/" + std::string(row)).c_str()),
                    runtime, refused, "--launcher", parts.launcher}),
              1u);
    EXPECT_TRUE(absent(refused));
  }

  // A folder with anything in it is never written into.
  const std::string used = makeDir("used");
  platform::writeNewFile(join(used, "keep.txt"), "mine");
  EXPECT_EQ(pack({"install", besideThisProgram("fixtures/clean"), runtime, used,
                  "--launcher", parts.launcher}),
            1u);
  platform::Result<std::string> kept =
      platform::readWholeFile(join(used, "keep.txt"));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, "mine");
  platform::Result<std::vector<platform::DirEntry>> left =
      platform::listDirectory(used);
  ASSERT_TRUE(left.ok());
  // One entry means that neither the launcher nor a "game" or "runtime" folder was added beside
  // the kept file.
  EXPECT_EQ(left->size(), 1u);

  // A runtime folder without the shell, and usage errors.
  EXPECT_EQ(pack({"install", besideThisProgram("fixtures/clean"),
                  besideThisProgram("fixtures/clean"), pathIn("noshell"),
                  "--launcher", parts.launcher}),
            1u);
  // The game fixture stands in for a runtime with no Release/cefclient.exe. That test comes before
  // the output folder is created, so no empty folder is left either.
  EXPECT_TRUE(absent(pathIn("noshell")));
  EXPECT_EQ(pack({"install", "only-one"}), 2u);
  EXPECT_EQ(pack({"--help"}), 0u);
  EXPECT_EQ(pack({}), 2u);
  // A folder that cannot be checked ends with 2, like a usage error, which keeps 1 for a check
  // that ran and found errors.
  EXPECT_EQ(pack({"check", pathIn("no-such-folder")}), 2u);
  EXPECT_EQ(pack({"check", besideThisProgram("fixtures/clean")}), 0u);
  // The output format does not change the exit status, so a script that reads the JSON can still
  // go by it.
  EXPECT_EQ(pack({"check", "--json", besideThisProgram("fixtures/escaping")}),
            1u);
}

}  // namespace
}  // namespace e2e
