/*
 * Lays out install folders under a fresh temporary root, runs the launcher there with a fake shell
 * as its engine, and reads back the record that shell leaves. A test makes an install and an
 * environment, then either launches and waits for the end, or starts with a hold. In the held case
 * the shell connects to the hold's loopback listener, whose port it gets through an environment
 * variable, so the test can act while both programs run. Paths are mostly passed around as UTF-8
 * strings and turned into filesystem paths for the file calls.
 */
#include "tests/e2e/launcher_fixture.h"

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include "platform/process.h"

namespace e2e {

namespace fs = std::filesystem;

namespace {

// The built programs, found from this test program's own folder with the
// relative paths the build gives it.
fs::path builtProgram(const char* relative) {
  platform::Result<std::string> self = platform::executablePath();
  // The empty path returned here is no regular file, so the assertions in SetUp stop the test.
  if (!self.ok()) return {};
  return (fromUtf8(self.value()).parent_path() / fromUtf8(relative))
      .lexically_normal();
}

}  // namespace

fs::path fromUtf8(const std::string& text) {
  // A u8string is read as UTF-8 on every system; a plain string would be taken in the native
  // narrow encoding, which on Windows may differ.
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string toUtf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string join(std::string dir, std::string_view name) {
  dir += pathSeparator();
  dir += name;
  return dir;
}

// An empty file gives an empty string and one that cannot be opened gives nullopt, so tests can
// tell the two apart.
std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, std::string_view content) {
  // Binary mode keeps a line feed as one byte on Windows, so contents can be compared exactly.
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::optional<std::uint16_t> urlPort(const ShellRecord& record) {
  constexpr std::string_view kPrefix = "--url=http://127.0.0.1:";
  if (record.args.empty()) return std::nullopt;
  std::string_view url = record.args[0];
  if (url.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  url.remove_prefix(kPrefix.size());
  unsigned port = 0;
  std::size_t digits = 0;
  while (digits < url.size() && url[digits] >= '0' && url[digits] <= '9') {
    port = port * 10 + static_cast<unsigned>(url[digits] - '0');
    ++digits;
  }
  if (digits == 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

ShellHold::ShellHold() {
  platform::Result<platform::Listener> opened =
      platform::Listener::openLoopback(0);
  if (opened.ok()) listener_ = std::move(opened).value();
}

bool ShellHold::waitRunning(platform::Deadline deadline) {
  // The one deadline covers both the accept and the reads below.
  if (!acceptBefore(deadline)) return false;
  std::string said;
  char buffer[64];
  // The line may arrive in pieces, so it is gathered up to its line feed; zero bytes means the
  // shell closed the connection first.
  while (said.find('\n') == std::string::npos) {
    platform::Result<std::size_t> got =
        shell_.receive(buffer, sizeof buffer, deadline);
    if (!got.ok() || *got == 0) return false;
    said.append(buffer, *got);
  }
  return said == "running\n";
}

bool ShellHold::shellConnected() {
  // A deadline of now makes this a poll. The shell is expected to stay silent after its "running"
  // line, so a timeout means the connection is still open, while a readable socket would mean it
  // has closed.
  platform::Result<platform::WaitResult> ready =
      shell_.waitReadable(platform::Clock::now());
  return ready.ok() && *ready == platform::WaitResult::kTimedOut;
}

// Listener::accept has no deadline of its own: a watchdog fires the
// wake-up when the deadline passes first.
bool ShellHold::acceptBefore(platform::Deadline deadline) {
  platform::Result<platform::Wakeup> wake = platform::Wakeup::create();
  if (!wake.ok() || !listener_.valid()) return false;
  std::mutex mutex;
  std::condition_variable accepted;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is checked under the lock, so an accept that finishes before this wait begins
    // is not missed. It returns false only when the deadline passed with done still unset.
    if (!accepted.wait_until(lock, deadline, [&] { return done; })) {
      wake->fire();
    }
  });
  platform::Result<platform::Socket> socket = listener_.accept(&*wake);
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  accepted.notify_all();
  // The watchdog uses this function's locals by reference, so it must end before any return below.
  watchdog.join();
  if (!socket.ok()) return false;
  shell_ = std::move(socket).value();
  return true;
}

void LauncherE2E::SetUp() {
  launcher_ = builtProgram(MF_E2E_LAUNCHER);
  fakeShell_ = builtProgram(MF_E2E_FAKE_SHELL);
  ASSERT_TRUE(fs::is_regular_file(launcher_)) << toUtf8(launcher_);
  ASSERT_TRUE(fs::is_regular_file(fakeShell_)) << toUtf8(fakeShell_);
  const ::testing::TestInfo* test =
      ::testing::UnitTest::GetInstance()->current_test_info();
  std::random_device random;
  // The random suffix keeps this run apart from folders that earlier runs left behind.
  const fs::path root =
      fs::temp_directory_path() / ("mf-e2e-" + std::string(test->name()) + "-" +
                                   std::to_string(random() % 1000000));
  fs::create_directories(root);
  // The launcher finds itself by its resolved path; compare with that.
  root_ = fs::canonical(root);
  // An empty folder of its own lets tests check that the launcher created nothing in its working
  // directory.
  cwd_ = makeDir("cwd");
}

void LauncherE2E::TearDown() {
  // Nothing here holds links, so removing the tree is safe under Wine.
  if (root_.empty()) return;
  // MF_E2E_KEEP keeps every test's folder for a look at the records.
  if (HasFailure() || platform::getEnv("MF_E2E_KEEP").has_value()) {
    std::printf("kept %s\n", toUtf8(root_).c_str());
    return;
  }
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string LauncherE2E::makeDir(const std::string& name) {
  // Normalizing also turns the slashes of a name such as "a/b" into the system's own separators,
  // so the text matches paths the programs report.
  const fs::path dir = (root_ / fromUtf8(name)).lexically_normal();
  fs::create_directories(dir);
  return toUtf8(dir);
}

std::string LauncherE2E::pathIn(const std::string& name) const {
  return toUtf8((root_ / fromUtf8(name)).lexically_normal());
}

LauncherE2E::Install LauncherE2E::makeInstall(const std::string& name,
                                              Engine engine, bool gamePage) {
  Install install;
  install.dir = makeDir(name);
  const fs::path dir = fromUtf8(install.dir);
  install.launcher = toUtf8(dir / launcher_.filename());
  fs::copy_file(launcher_, dir / launcher_.filename());
  install.engineDir = join(join(install.dir, "runtime"), "Release");
  // Filled in even when no engine is placed there, since tests build expected messages from it.
  install.enginePath = join(install.engineDir, "cefclient.exe");
  const fs::path engineDir = dir / "runtime" / "Release";
  fs::create_directories(engineDir);
  switch (engine) {
    case Engine::kFakeShell:
      fs::copy_file(fakeShell_, engineDir / "cefclient.exe");
      break;
    case Engine::kDirectory:
      // Gives the launcher an entry that exists under the engine's name but cannot be run.
      fs::create_directory(engineDir / "cefclient.exe");
      break;
    case Engine::kMissing:
      break;
  }
  fs::create_directories(dir / "game");
  if (gamePage) {
    writeFile(dir / "game" / "index.html",
              "<!doctype html><title>MarrowFields</title>\n");
  }
  return install;
}

Environment LauncherE2E::environment(const std::string& appData,
                                     const std::string& recordPath) {
  Environment env = currentEnvironment();
  setVariable(env, "AppData", appData);
  setVariable(env, "MF_FAKE_SHELL_RECORD", recordPath);
  // Values inherited from the test program's own environment must not reach the shell; a test that
  // wants either one sets it after this call.
  unsetVariable(env, "MF_FAKE_SHELL_HOLD");
  unsetVariable(env, "MF_FAKE_SHELL_EXIT");
  return env;
}

std::unique_ptr<LauncherProcess> LauncherE2E::start(
    const Install& install, const std::vector<std::string>& args,
    const Environment& env, std::optional<std::uint16_t> probePort,
    const std::string& rootsBundle) {
  return LauncherProcess::start(install.launcher, args, env, cwd_, probePort,
                                rootsBundle);
}

Outcome LauncherE2E::launch(const Install& install,
                            const std::vector<std::string>& args,
                            const Environment& env,
                            std::optional<std::uint16_t> probePort) {
  std::unique_ptr<LauncherProcess> process =
      start(install, args, env, probePort);
  if (process == nullptr) {
    ADD_FAILURE() << "could not start " << install.launcher;
    return {};
  }
  Outcome outcome = process->wait(platform::Clock::now() + kLaunchTimeout);
  // Running out of time marks the test failed but still returns the outcome, so the caller's own
  // checks run too.
  EXPECT_TRUE(outcome.ended) << "the launcher did not end in time";
  return outcome;
}

LauncherE2E::HeldLauncher LauncherE2E::startHeld(
    const Install& install, const std::vector<std::string>& args,
    Environment env, ShellHold& hold, const std::string& recordPath,
    const std::string& rootsBundle) {
  HeldLauncher held;
  if (hold.port() == 0) {
    ADD_FAILURE() << "no loopback port to hold the shell on";
    return held;
  }
  // Set on this function's own copy of the environment, so the caller's stays unchanged.
  setVariable(env, "MF_FAKE_SHELL_HOLD", std::to_string(hold.port()));
  held.process = start(install, args, env, std::nullopt, rootsBundle);
  if (held.process == nullptr) {
    ADD_FAILURE() << "could not start " << install.launcher;
    return held;
  }
  // Handed back in the result too, so the caller's final wait shares the same time limit.
  held.deadline = platform::Clock::now() + kLaunchTimeout;
  if (!hold.waitRunning(held.deadline)) {
    // The deadline of now adds no further waiting; it only collects what the launcher has reported
    // so far for the failure text.
    const Outcome outcome = held.process->wait(platform::Clock::now());
    ADD_FAILURE() << "the shell never came up; the launcher said: "
                  << outcome.message.value_or("nothing");
    return held;
  }
  // Read only after the shell has said it is running, which relies on the record being written
  // before that line is sent.
  const std::optional<ShellRecord> shell = readRecord(recordPath);
  if (!shell) {
    ADD_FAILURE() << "the shell left no record";
    return held;
  }
  const std::optional<std::uint16_t> port = urlPort(*shell);
  if (!port) {
    ADD_FAILURE() << "no loopback port in the shell's --url";
    return held;
  }
  // Set last, once every earlier step has succeeded; tests compare it with 0 to see whether the
  // start worked.
  held.port = *port;
  return held;
}

// A missing record is a normal answer, meaning the shell did not run, and adds no failure; one
// that exists but cannot be parsed fails the test.
std::optional<ShellRecord> LauncherE2E::readRecord(const std::string& path) {
  const std::optional<std::string> text = readFile(fromUtf8(path));
  if (!text) return std::nullopt;
  std::optional<ShellRecord> record = parseRecord(*text);
  EXPECT_TRUE(record.has_value()) << "malformed record " << path;
  return record;
}

}  // namespace e2e
