#include "launcher/run.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/paths.h"
#include "launcher/shell_command.h"
#include "launcher/switches.h"
#include "platform/fs.h"
#include "upstream/https_client.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "server/game_server.h"
#include "http/server.h"
#include "server/listen.h"

namespace launcher {
namespace {

using platform::Code;
using platform::Result;
using platform::Status;

constexpr char kIncompleteInstall[] =
    "Extract the entire game archive before running MarrowFields.";
constexpr char kNoAppData[] = "%AppData% is not defined";
// Whatever made the listener fail (a second copy holding the port, a
// damaged port file), the player's remedy is the same, so the underlying
// error is not shown.
constexpr char kProfileBusy[] =
    "Could not open the game profile. Close any other copy of MarrowFields "
    "and try again.";

// Owner only: the profile holds the browser's cookies and storage.
constexpr int kProfileDirMode = 0700;

// Requests still running when the shell has gone get this long to finish.
constexpr std::chrono::seconds kStopGrace{2};

Status engineFailure(const std::string& why) {
  return Status(Code::kOther,
                "Could not run the bundled game engine (" + why + ").");
}

upstream::HttpsClientSettings upstreamSettings() {
  upstream::HttpsClientSettings settings;
  settings.userAgent = "MarrowFields-Launcher";
  settings.callTimeout = std::chrono::seconds(14);
  settings.tlsHandshakeTimeout = std::chrono::seconds(10);
  return settings;
}

// Runs `release` when the scope ends. Guards are declared in the order
// their resources are acquired, so C++ runs the releases in reverse.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F release) : release_(std::move(release)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { release_(); }

 private:
  F release_;
};

// The whole of `run` but the report of what the stop left behind, which
// goes to `requestsStillRunning`.
Status runLauncher(bool& requestsStillRunning) {
  // Everything is found relative to the launcher itself.
  Result<std::string> executable = platform::executablePath();
  if (!executable.ok()) return executable.status();

  const InstallLayout install = installLayout(*executable);

  // A player who runs the launcher from inside the archive viewer gets
  // here with neither file present; nothing may be created before this.
  if (!platform::exists(install.enginePath).ok() ||
      !platform::exists(install.gamePage).ok()) {
    return Status(Code::kNotFound, kIncompleteInstall);
  }

  const std::optional<std::string> appData = platform::getEnv("AppData");
  if (!appData.has_value() || appData->empty()) {
    return Status(Code::kNotFound, kNoAppData);
  }

  const std::string profile = profileDir(*appData);
  if (Status made = platform::createDirectories(profile, kProfileDirMode);
      !made.ok()) {
    return made;
  }

  // From here on the listener is ours, and its close is the last
  // release on every way out. The graceful stop closes it first, so this
  // close normally finds nothing to do.
  Result<platform::Listener> opened = server::listen(profile);
  if (!opened.ok()) return Status(Code::kOther, kProfileBusy);
  platform::Listener listener = std::move(opened).value();
  const ScopeExit closeListener([&listener] { listener.close(); });

  const std::string host = "127.0.0.1:" + std::to_string(listener.port());

  std::shared_ptr<upstream::HttpsClient> client =
      upstream::newHttpsClient(upstreamSettings());

  std::string url = startURL(host);

  // Offline mode is settled before the server starts, so no request
  // ever sees the client change.
  const Switches switches = readSwitches(platform::commandLineArgs());
  if (switches.offline) client.reset();
  url += switches.urlFlags;

  // The release of `gameServer` comes before the listener's.
  server::GameServer gameServer;
  gameServer.host = host;
  gameServer.root = install.gameDir;
  gameServer.client = std::move(client);
  const ScopeExit closeGameServer([&gameServer] { gameServer.close(); });

  // The server gets its own copy of the record. A server that failed
  // to start shows up as a page that does not load; the shell still runs,
  // and the stop below still ends it in order.
  http::Server httpServer(http::ServerSettings{},
                          std::make_shared<server::GameServer>(gameServer));
  (void)httpServer.start(listener);

  const std::string userDataDir = browserProfile(profile);
  const std::vector<std::string> args =
      shellArguments(url, userDataDir, browserCache(userDataDir));

  // No time limit: the shell runs as long as the player plays.
  const Result<std::uint32_t> ran =
      platform::runProcess(install.enginePath, args, install.engineDir);

  // Whatever the shell did, stop serving before anything is shown.
  // The deadline is a plain time point, so the first release, that of the
  // stop's timer, has nothing to free once this block ends.
  {
    const platform::Deadline stopDeadline = platform::Clock::now() + kStopGrace;
    requestsStillRunning =
        httpServer.shutdown(stopDeadline).code() == Code::kTimeout;
  }

  // The guards run before the caller sees this result, in reverse
  // order of declaration: `gameServer.close()`, then the listener's close.
  // So a message about the shell is shown with the port already closed.
  if (!ran.ok()) return engineFailure(ran.status().message());
  if (*ran != 0) return engineFailure(exitStatusText(*ran));
  return Status();
}

}  // namespace

RunOutcome run() {
  RunOutcome outcome;
  outcome.result = runLauncher(outcome.requestsStillRunning);
  return outcome;
}

}  // namespace launcher
