// End-to-end tests of the built launcher: each test lays out an install
// folder with a copy of the launcher, a game page and the fake browser
// shell, runs it with an environment of its own, and checks what the
// player and the shell would see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/testing/testing.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "tests/e2e/launcher_fixture.h"
#include "tests/e2e/launcher_process.h"
#include "tests/fake_shell/record.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kExtract =
    "Extract the entire game archive before running MarrowFields.";
const std::string kNoAppData = "%AppData% is not defined";
const std::string kProfileBusy =
    "Could not open the game profile. Close any other copy of MarrowFields "
    "and try again.";

std::string engineMessage(const std::string& why) {
  return "Could not run the bundled game engine (" + why + ").";
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    names.push_back(toUtf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The fifteen arguments the shell must get, written out independently of
// the launcher's own list.
std::vector<std::string> expectedArgs(const std::string& url,
                                      const std::string& appData) {
  const std::string browser = join(join(appData, "MarrowFields"), "Browser");
  return {
      "--url=" + url,
      "--user-data-dir=" + browser,
      "--cache-path=" + join(browser, "Default"),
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
}

// A port that was free a moment ago.
std::uint16_t freePort() {
  platform::Result<platform::Listener> probe =
      platform::Listener::openLoopback(0);
  return probe.ok() ? probe->port() : 0;
}

#define REQUIRE_VISIBLE_MESSAGES()                  \
  do {                                              \
    const std::string why = whyMessagesAreHidden(); \
    if (!why.empty()) GTEST_SKIP() << why;          \
  } while (false)

// A run in which the shell started, checked for the things every such run
// must show: the exact arguments and an answer from the local server.
void expectShellRan(const ShellRecord& record, const std::string& appData,
                    const std::string& urlTail) {
  const std::optional<std::uint16_t> port = urlPort(record);
  ASSERT_TRUE(port.has_value()) << (record.args.empty() ? "" : record.args[0]);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(*port) + "/" + urlTail;
  EXPECT_EQ(record.args, expectedArgs(url, appData));
  // Any reply means the local server was serving the start URL.
  EXPECT_EQ(record.fetch.substr(0, 9), "HTTP/1.1 ") << record.fetch;
}

TEST_F(LauncherE2E, IncompleteInstallStopsBeforeCreatingAnything) {
  REQUIRE_VISIBLE_MESSAGES();
  struct Case {
    const char* name;
    Engine engine;
    bool gamePage;
  };
  const Case cases[] = {
      {"engine missing", Engine::kMissing, true},
      {"game page missing", Engine::kFakeShell, false},
      {"both missing", Engine::kMissing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("install ") + c.name;
    const Install install = makeInstall(name, c.engine, c.gamePage);
    const std::string appData = makeDir(name + " appdata");
    const std::string recordPath = pathIn(name + " record");
    const std::vector<std::string> before = namesIn(fromUtf8(install.dir));
    const Outcome outcome =
        launch(install, {}, environment(appData, recordPath));
    EXPECT_EQ(outcome.exitCode, 1u);
    EXPECT_EQ(outcome.message, kExtract);
    EXPECT_TRUE(namesIn(fromUtf8(appData)).empty());
    EXPECT_EQ(namesIn(fromUtf8(install.dir)), before);
    EXPECT_TRUE(namesIn(fromUtf8(cwd_)).empty());
    EXPECT_FALSE(readFile(fromUtf8(recordPath)).has_value());
  }
}

TEST_F(LauncherE2E, DirectoryInTheEnginesPlacePassesTheCheckThenFails) {
  REQUIRE_VISIBLE_MESSAGES();
  const Install install = makeInstall("install", Engine::kDirectory);
  const std::string appData = makeDir("appdata");
  const Outcome outcome =
      launch(install, {}, environment(appData, pathIn("record")));
  EXPECT_EQ(outcome.exitCode, 1u);
  ASSERT_TRUE(outcome.message.has_value());
  // The system's own wording follows; it differs between systems.
  const std::string prefix =
      "Could not run the bundled game engine (fork/exec " + install.enginePath +
      ": ";
  EXPECT_EQ(outcome.message->substr(0, prefix.size()), prefix)
      << *outcome.message;
  EXPECT_GT(outcome.message->size(), prefix.size() + 2) << *outcome.message;
  EXPECT_EQ(outcome.message->substr(outcome.message->size() - 2), ").")
      << *outcome.message;
  // It got past the install check: the profile and its port exist.
  EXPECT_EQ(namesIn(fromUtf8(appData)),
            std::vector<std::string>{"MarrowFields"});
  EXPECT_TRUE(readFile(fromUtf8(join(join(appData, "MarrowFields"), "port")))
                  .has_value());
}

TEST_F(LauncherE2E, AppDataUnsetOrEmptyStopsBeforeCreatingAnything) {
  REQUIRE_VISIBLE_MESSAGES();
  const Install install = makeInstall("install");
  const std::vector<std::string> before = namesIn(fromUtf8(install.dir));
  struct Case {
    const char* name;
    std::optional<std::string> appData;
  };
  const Case cases[] = {{"unset", std::nullopt}, {"empty", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string recordPath = pathIn(std::string("record ") + c.name);
    Environment env = environment("unused", recordPath);
    if (c.appData) {
      setVariable(env, "AppData", *c.appData);
    } else {
      unsetVariable(env, "AppData");
    }
    const Outcome outcome = launch(install, {}, env);
    EXPECT_EQ(outcome.exitCode, 1u);
    EXPECT_EQ(outcome.message, kNoAppData);
    EXPECT_EQ(namesIn(fromUtf8(install.dir)), before);
    EXPECT_TRUE(namesIn(fromUtf8(cwd_)).empty());
    EXPECT_FALSE(readFile(fromUtf8(recordPath)).has_value());
  }
}

TEST_F(LauncherE2E, PortIsRecordedOnTheFirstRunAndReusedLater) {
  const Install install = makeInstall("install");
  const std::string appData = makeDir("appdata");
  const fs::path portFile =
      fromUtf8(join(join(appData, "MarrowFields"), "port"));

  // One run to its end; the port of its start URL, from which the shell
  // fetched the game page, so the port the launcher served on.
  const auto run = [&](const std::string& record) {
    const Outcome outcome =
        launch(install, {}, environment(appData, pathIn(record)));
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_EQ(outcome.message, std::nullopt);
    const std::optional<ShellRecord> shell = readRecord(pathIn(record));
    if (!shell) {
      ADD_FAILURE() << "the shell did not run";
      return std::optional<std::uint16_t>();
    }
    expectShellRan(*shell, appData, "");
    EXPECT_EQ(shell->fetch, "HTTP/1.1 200 OK");
    return urlPort(*shell);
  };

  const std::optional<std::uint16_t> port = run("record 1");
  ASSERT_TRUE(port.has_value());
  // Decimal digits, no sign, no leading zero, one line feed, nothing else;
  // readable by the player alone.
  const std::optional<std::string> recorded = readFile(portFile);
  EXPECT_EQ(recorded, std::to_string(*port) + "\n");
  if (const std::optional<unsigned> bits = permissionBits(toUtf8(portFile))) {
    EXPECT_EQ(*bits, 0600u);
  }

  EXPECT_EQ(run("record 2"), port);
  EXPECT_EQ(readFile(portFile), recorded);
}

// The small disk beside this program (scripts/small-disk.sh), when the run
// could mount one.
std::optional<std::string> smallDisk() {
  platform::Result<std::string> self = platform::executablePath();
  if (!self.ok()) return std::nullopt;
  const std::string disk = join(platform::parentPath(*self), "small-disk");
  if (!platform::exists(join(disk, "small-disk")).ok()) return std::nullopt;
  return disk;
}

// Writes to `path` until the disk is full.
void fill(const std::string& path) {
  platform::Result<platform::WriteFile> file =
      platform::createExclusive(path, 0600);
  ASSERT_TRUE(file.ok()) << file.status().message();
  const std::string block(4096, 'x');
  for (int i = 0; i < 1 << 20 && file->write(block).ok(); ++i) {
  }
  (void)file->close();
}

// A first start that cannot write its port file (the profile on a full
// disk) tells the player and leaves nothing in the profile that would
// stop a later start: once there is room, the next one records its port
// and runs. So does a start that finds the empty "port" an older
// launcher's failed write left.
TEST_F(LauncherE2E, FailedFirstWriteOfThePortLeavesTheNextStartFree) {
  const Install install = makeInstall("install");
  const auto runs = [&](const std::string& appData, const std::string& name) {
    const Outcome outcome =
        launch(install, {}, environment(appData, pathIn(name)));
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_EQ(outcome.message, std::nullopt);
    const std::optional<ShellRecord> shell = readRecord(pathIn(name));
    ASSERT_TRUE(shell.has_value()) << "the shell did not run";
    const std::optional<std::uint16_t> port = urlPort(*shell);
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(readFile(fromUtf8(join(join(appData, "MarrowFields"), "port"))),
              std::to_string(*port) + "\n");
  };

  const std::string olderRun = makeDir("older run appdata");
  fs::create_directories(fromUtf8(join(olderRun, "MarrowFields")));
  writeFile(fromUtf8(join(join(olderRun, "MarrowFields"), "port")), "");
  runs(olderRun, "record after the older run");

  REQUIRE_VISIBLE_MESSAGES();
  const std::optional<std::string> disk = smallDisk();
  if (!disk) GTEST_SKIP() << "no small disk to fill here (mounting needs root)";
  const std::string appData = join(*disk, "appdata");
  const std::string filler = join(*disk, "filler");
  std::error_code ignored;
  fs::remove_all(fromUtf8(appData), ignored);
  fs::remove(fromUtf8(filler), ignored);
  fs::create_directories(fromUtf8(appData));
  ASSERT_NO_FATAL_FAILURE(fill(filler));

  const Outcome full =
      launch(install, {}, environment(appData, pathIn("record on full disk")));
  EXPECT_EQ(full.exitCode, 1u);
  EXPECT_EQ(full.message, kProfileBusy);
  EXPECT_FALSE(readFile(fromUtf8(pathIn("record on full disk"))).has_value());
  EXPECT_EQ(namesIn(fromUtf8(join(appData, "MarrowFields"))),
            std::vector<std::string>{});

  fs::remove(fromUtf8(filler));
  runs(appData, "record with room");
  fs::remove_all(fromUtf8(appData), ignored);
}

TEST_F(LauncherE2E, SecondCopyFailsAtTheListenerWhileTheFirstRuns) {
  REQUIRE_VISIBLE_MESSAGES();
  const Install install = makeInstall("install");
  const std::string appData = makeDir("appdata");
  ShellHold hold;
  HeldLauncher first =
      startHeld(install, {}, environment(appData, pathIn("record first")), hold,
                pathIn("record first"));
  ASSERT_NE(first.port, 0);

  const Outcome second =
      launch(install, {}, environment(appData, pathIn("record second")));
  EXPECT_EQ(second.exitCode, 1u);
  EXPECT_EQ(second.message, kProfileBusy);
  EXPECT_FALSE(readFile(fromUtf8(pathIn("record second"))).has_value());

  // The first copy is untouched: its shell runs and its server answers.
  EXPECT_TRUE(first.process->running());
  EXPECT_TRUE(hold.shellConnected());
  EXPECT_TRUE(platform::connectLoopback(first.port).ok());

  hold.release();
  const Outcome firstEnd = first.process->wait(first.deadline);
  EXPECT_TRUE(firstEnd.ended);
  EXPECT_EQ(firstEnd.exitCode, 0u);
  EXPECT_EQ(firstEnd.message, std::nullopt);
}

// A local program put something else in the port file's place: the start
// stops at once with the profile message, and the entry stays as it was.
TEST_F(LauncherE2E, PortFileThatIsNoFileOrTooLongStopsTheStart) {
  REQUIRE_VISIBLE_MESSAGES();
  const Install install = makeInstall("install");
  enum class Kind { kFifo, kLinkToZero, kPadded };
  struct Case {
    const char* name;
    Kind kind;
  };
  const Case cases[] = {
      {"fifo", Kind::kFifo},
      {"link to dev zero", Kind::kLinkToZero},
      {"padded past the bound", Kind::kPadded},
  };
  const std::string padded = std::string(1 << 20, ' ') + "51234\n";
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string appData = makeDir(std::string(c.name) + " appdata");
    const std::string profile = join(appData, "MarrowFields");
    fs::create_directories(fromUtf8(profile));
    const std::string port = join(profile, "port");
    const fs::path portPath = fromUtf8(port);
    std::error_code error;
    switch (c.kind) {
      case Kind::kFifo:
        if (!makeFifo(port)) {
          skipped += " fifo";
          continue;
        }
        break;
      case Kind::kLinkToZero:
        fs::create_symlink("/dev/zero", portPath, error);
        // Wine's CreateSymbolicLinkW reports success and makes nothing.
        if (error || !fs::is_symlink(fs::symlink_status(portPath))) {
          skipped += " link";
          continue;
        }
        break;
      case Kind::kPadded:
        writeFile(portPath, padded);
        break;
    }
    const std::string recordPath = pathIn(std::string(c.name) + " record");
    const Outcome outcome =
        launch(install, {}, environment(appData, recordPath));
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exitCode, 1u);
    EXPECT_EQ(outcome.message, kProfileBusy);
    EXPECT_FALSE(readFile(fromUtf8(recordPath)).has_value());
    switch (c.kind) {
      case Kind::kFifo:
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(portPath)));
        break;
      case Kind::kLinkToZero:
        EXPECT_EQ(fs::read_symlink(portPath, error), fs::path("/dev/zero"));
        break;
      case Kind::kPadded:
        EXPECT_EQ(readFile(portPath), padded);
        break;
    }
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "no FIFO or link can be made here:" << skipped;
  }
}

TEST_F(LauncherE2E, SwitchesChangeOnlyTheStartUrl) {
  const Install install = makeInstall("install");
  const std::string appData = makeDir("appdata");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* urlTail;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"offline", {"--offline"}, ""},
      {"experimental twice",
       {"--experimental", "--experimental"},
       "?experimental?experimental"},
      {"offline then experimental",
       {"--offline", "--experimental"},
       "?experimental"},
      {"experimental then offline",
       {"--experimental", "--offline"},
       "?experimental"},
      {"look-alikes",
       {"--Offline", "-offline", "--offline=1", "--EXPERIMENTAL",
        "-experimental", "--experimental=1", "an argument with spaces", ""},
       ""},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string recordPath = pathIn("record " + std::to_string(++run));
    const Outcome outcome =
        launch(install, c.args, environment(appData, recordPath));
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_EQ(outcome.message, std::nullopt);
    const std::optional<ShellRecord> shell = readRecord(recordPath);
    ASSERT_TRUE(shell.has_value());
    // Exactly the fifteen: none of the launcher's own arguments.
    expectShellRan(*shell, appData, c.urlTail);
  }
}

TEST_F(LauncherE2E, ShellStartsInItsFolderWithOurEnvironmentAndNullHandles) {
  const Install install = makeInstall("install");
  const std::string appData = makeDir("appdata");
  const std::string recordPath = pathIn("record");
  Environment env = environment(appData, recordPath);
  // Values that a careless copy of the environment would damage.
  setVariable(env, "MF_E2E_MARKER", "a=b; c \"d\" \xC3\xA9\\");
  setVariable(env, "MF_E2E_EMPTY", "");
  const Outcome outcome = launch(install, {"--offline"}, env);
  EXPECT_EQ(outcome.exitCode, 0u);
  EXPECT_EQ(outcome.message, std::nullopt);
  const std::optional<ShellRecord> shell = readRecord(recordPath);
  ASSERT_TRUE(shell.has_value());
  expectShellRan(*shell, appData, "");
  EXPECT_EQ(shell->workingDirectory, install.engineDir);

  Environment want = env;
  Environment got = shell->environment;
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);

  const std::string null = nullDeviceHandle();
  EXPECT_EQ(shell->standardHandles,
            (std::vector<std::string>{null, null, null}));
  // Above all not the listening socket, which would keep the port taken.
  EXPECT_EQ(shell->otherHandles, std::vector<std::string>{});
}

TEST_F(LauncherE2E, ProfilePathWithSpacesTravelsAsOneArgumentEach) {
  // Spaces and letters beyond ASCII in both the install folder and the
  // player's application-data folder.
  const Install install = makeInstall(
      "Marrow Fields \xC3\x9C"
      "ber");
  const std::string appData = makeDir("Users/Zo\xC3\xAB Doe/App Data");
  const std::string recordPath = pathIn("record");
  const Outcome outcome = launch(install, {}, environment(appData, recordPath));
  EXPECT_EQ(outcome.exitCode, 0u);
  EXPECT_EQ(outcome.message, std::nullopt);
  const std::optional<ShellRecord> shell = readRecord(recordPath);
  ASSERT_TRUE(shell.has_value());
  expectShellRan(*shell, appData, "");
  EXPECT_EQ(shell->workingDirectory, install.engineDir);

  if (shell->commandLine) {
    // What CreateProcessW was given, byte for byte: arguments with a space
    // in one pair of quotes, backslashes unchanged. (None of these ends in
    // a backslash or holds a quote, the cases that need escapes.)
    auto quoted = [](const std::string& arg) {
      if (arg.find(' ') == std::string::npos) return arg;
      std::string out(1, '"');
      out.append(arg).push_back('"');
      return out;
    };
    std::string want = quoted(install.enginePath);
    for (const std::string& arg : shell->args) {
      want += ' ';
      want += quoted(arg);
    }
    EXPECT_EQ(*shell->commandLine, want);
    EXPECT_NE(shell->commandLine->find(" \"--user-data-dir=" + appData),
              std::string::npos);
  }
}

TEST_F(LauncherE2E, ShellExitStatusDecidesTheOutcome) {
  REQUIRE_VISIBLE_MESSAGES();
  const Install install = makeInstall("install");
  const std::string appData = makeDir("appdata");
  struct Case {
    const char* status;
    std::uint32_t exitCode;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"0", 0, std::nullopt},
      {"3", 1, engineMessage("exit status 3")},
      {"255", 1, engineMessage("exit status 255")},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string recordPath = pathIn("record " + std::to_string(++run));
    Environment env = environment(appData, recordPath);
    setVariable(env, "MF_FAKE_SHELL_EXIT", c.status);
    const Outcome outcome = launch(install, {}, env);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_TRUE(readRecord(recordPath).has_value());
  }
}

TEST_F(LauncherE2E, WideShellExitStatusesReadInDecimalThenHex) {
  if (!wideExitStatuses()) {
    GTEST_SKIP() << "POSIX exit statuses hold 8 bits; 65535 and 65536 exist "
                    "only on Windows";
  }
  REQUIRE_VISIBLE_MESSAGES();
  const Install install = makeInstall("install");
  const std::string appData = makeDir("appdata");
  struct Case {
    const char* status;
    std::string message;
  };
  const Case cases[] = {
      {"65535", engineMessage("exit status 65535")},
      {"65536", engineMessage("exit status 0x10000")},
      {"3221225477", engineMessage("exit status 0xc0000005")},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Environment env =
        environment(appData, pathIn("record " + std::to_string(++run)));
    setVariable(env, "MF_FAKE_SHELL_EXIT", c.status);
    const Outcome outcome = launch(install, {}, env);
    EXPECT_EQ(outcome.exitCode, 1u);
    EXPECT_EQ(outcome.message, c.message);
  }
}

TEST_F(LauncherE2E, ListenerIsClosedBeforeTheMessageShows) {
  REQUIRE_VISIBLE_MESSAGES();
  const Install install = makeInstall("install");
  const std::string appData = makeDir("appdata");
  // Record a port beforehand so the test knows where to knock.
  const std::uint16_t port = freePort();
  ASSERT_NE(port, 0);
  fs::create_directories(fromUtf8(join(appData, "MarrowFields")));
  writeFile(fromUtf8(join(join(appData, "MarrowFields"), "port")),
            std::to_string(port) + "\n");

  const std::string recordPath = pathIn("record");
  Environment env = environment(appData, recordPath);
  setVariable(env, "MF_FAKE_SHELL_EXIT", "3");
  const Outcome outcome = launch(install, {}, env, port);
  EXPECT_EQ(outcome.exitCode, 1u);
  EXPECT_EQ(outcome.message, engineMessage("exit status 3"));
  ASSERT_TRUE(outcome.portAnsweredDuringMessage.has_value())
      << "the message was never caught while pending";
  EXPECT_FALSE(*outcome.portAnsweredDuringMessage);

  // The same port did answer while the shell ran.
  const std::optional<ShellRecord> shell = readRecord(recordPath);
  ASSERT_TRUE(shell.has_value());
  EXPECT_EQ(urlPort(*shell), port);
  EXPECT_EQ(shell->fetch.substr(0, 9), "HTTP/1.1 ") << shell->fetch;
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The game's files as the shell fetches them from the launcher's own
// server: device names as the system sees them, entries that are no
// ordinary file, and a big file whole and by range.
TEST_F(LauncherE2E, GameFilesAsTheShellFetchesThem) {
  const Install install = makeInstall("install");
  const fs::path game = fromUtf8(install.dir) / "game";
  std::string big(8 * 1024 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < big.size(); i += 997) {
    big[i] = static_cast<char>('a' + i % 26);
  }
  writeFile(game / "level.9f.bin", big);
  fs::create_directory(game / "folder.js");
  std::error_code noLinks;
  fs::create_symlink(game / "index.html", game / "link.html", noLinks);
  const char* devices[] = {"CON.js", "nul.png", "LPT1.bin", "COM0.js"};
  for (const char* name : devices) {
    // Where the system takes the name for a device, no such file exists.
    if (!platform::isDeviceName(name)) writeFile(game / name, name);
  }

  const std::string appData = makeDir("appdata");
  ShellHold hold;
  HeldLauncher launcher =
      startHeld(install, {}, environment(appData, pathIn("record")), hold,
                pathIn("record"));
  ASSERT_NE(launcher.port, 0);

  const std::string host = "127.0.0.1:" + std::to_string(launcher.port);
  auto get = [&](const std::string& target, const std::string& headers = "") {
    platform::Result<platform::Socket> socket =
        platform::connectLoopback(launcher.port);
    EXPECT_TRUE(socket.ok());
    if (!socket.ok()) return http::testing::Response();
    return http::testing::roundTrip(*socket, "GET " + target +
                                                 " HTTP/1.1\r\nHost: " + host +
                                                 "\r\n" + headers + "\r\n");
  };

  const http::testing::Response page = get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(page.header("Content-Security-Policy").has_value());
  for (const char* name : devices) {
    SCOPED_TRACE(name);
    const http::testing::Response r = get(std::string("/") + name);
    EXPECT_EQ(r.status, platform::isDeviceName(name) ? 404 : 200);
  }
  EXPECT_EQ(get("/COM0.js").body, "COM0.js");
  EXPECT_EQ(get("/folder.js").status, 404);
  if (!noLinks) {
    EXPECT_EQ(get("/link.html").status, 404);
  }

  const http::testing::Response whole = get("/level.9f.bin");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Cache-Control"),
            "private, max-age=31536000, immutable");
  EXPECT_TRUE(whole.body == big) << whole.body.size() << " bytes";
  const std::size_t from = 3 * 1024 * 1024 + 1;
  const http::testing::Response part =
      get("/level.9f.bin", "Range: bytes=" + std::to_string(from) + "-\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == big.substr(from)) << part.body.size() << " bytes";

  hold.release();
  const Outcome end = launcher.process->wait(launcher.deadline);
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(end.exitCode, 0u);
}

}  // namespace
}  // namespace e2e
