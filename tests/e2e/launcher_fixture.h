// What every end-to-end test program of the launcher shares: a folder of
// its own per test, installs laid out in it with a copy of the built
// launcher and the fake browser shell, the shell's record, and a way to
// keep the shell (and so the launcher's server) running while the test
// talks to it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"
#include "tests/e2e/launcher_process.h"
#include "tests/fake_shell/record.h"

namespace e2e {

// Generous: under Wine, several tests start programs at once.
inline constexpr std::chrono::seconds kLaunchTimeout{90};

std::filesystem::path fromUtf8(const std::string& text);
std::string toUtf8(const std::filesystem::path& path);

// `dir`, the platform's separator and `name`.
std::string join(std::string dir, std::string_view name);

std::optional<std::string> readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view content);

// The port of the shell's "--url=http://127.0.0.1:<port>/..." argument.
std::optional<std::uint16_t> urlPort(const ShellRecord& record);

// A loopback port of the test that a held fake shell connects to: it
// tells the test the shell is running, and the shell ends when the test
// hangs up.
class ShellHold {
 public:
  ShellHold();

  std::uint16_t port() const { return listener_.port(); }

  // Waits until the shell has connected and said it runs.
  bool waitRunning(platform::Deadline deadline);

  // Whether the shell still holds its end (it has not exited).
  bool shellConnected();

  void release() { shell_.close(); }

 private:
  bool acceptBefore(platform::Deadline deadline);

  platform::Listener listener_;
  platform::Socket shell_;
};

class LauncherE2E : public ::testing::Test {
 protected:
  enum class Engine { kFakeShell, kDirectory, kMissing };

  struct Install {
    std::string dir;
    std::string launcher;
    std::string engineDir;
    std::string enginePath;
  };

  void SetUp() override;
  void TearDown() override;

  std::string makeDir(const std::string& name);
  std::string pathIn(const std::string& name) const;

  Install makeInstall(const std::string& name,
                      Engine engine = Engine::kFakeShell, bool gamePage = true);

  // The test's own environment with AppData and the fake shell's record
  // file set.
  Environment environment(const std::string& appData,
                          const std::string& recordPath);

  // `rootsBundle`: see LauncherProcess::start.
  std::unique_ptr<LauncherProcess> start(
      const Install& install, const std::vector<std::string>& args,
      const Environment& env,
      std::optional<std::uint16_t> probePort = std::nullopt,
      const std::string& rootsBundle = {});

  Outcome launch(const Install& install, const std::vector<std::string>& args,
                 const Environment& env,
                 std::optional<std::uint16_t> probePort = std::nullopt);

  std::optional<ShellRecord> readRecord(const std::string& path);

  // A launcher whose shell runs until the test hangs up on `hold`.
  struct HeldLauncher {
    std::unique_ptr<LauncherProcess> process;
    platform::Deadline deadline;  // for everything the test waits on
    std::uint16_t port = 0;       // the port its server answers on
  };

  // Starts the launcher with its shell held by `hold`, and waits until the
  // shell runs and has recorded the start URL in `recordPath`. A failure
  // is reported to the test and leaves port 0.
  HeldLauncher startHeld(const Install& install,
                         const std::vector<std::string>& args, Environment env,
                         ShellHold& hold, const std::string& recordPath,
                         const std::string& rootsBundle = {});

  // Every test launches from this empty folder, so a profile created
  // relative to the working directory would show up here.
  std::string cwd_;
  std::filesystem::path root_;

 private:
  std::filesystem::path launcher_;
  std::filesystem::path fakeShell_;
};

}  // namespace e2e
