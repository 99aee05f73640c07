#include "launcher/run.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/paths.h"
#include "launcher/serving.h"
#include "launcher/shell_command.h"
#include "launcher/switches.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "server/listen.h"
#include "upstream/https_client.h"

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

Status engineFailure(const std::string& why) {
  return Status(Code::kOther,
                "Could not run the bundled game engine (" + why + ").");
}

// The shell would only find a page that never loads, so it is not started.
Status serverFailure(const std::string& why) {
  return Status(Code::kOther,
                "Could not start the game's local server (" + why + ").");
}

upstream::HttpsClientSettings upstreamSettings() {
  upstream::HttpsClientSettings settings;
  settings.userAgent = "MarrowFields-Launcher";
  settings.callTimeout = std::chrono::seconds(14);
  settings.tlsHandshakeTimeout = std::chrono::seconds(10);
  return settings;
}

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

  Result<platform::Listener> opened = server::listen(profile);
  if (!opened.ok()) return Status(Code::kOther, kProfileBusy);

  // Offline mode is settled before the client would be built, so offline
  // there is none (nor its pool's thread), and before the server starts,
  // so no request ever sees the client change.
  const Switches switches = readSwitches(platform::commandLineArgs());

  std::shared_ptr<upstream::HttpsClient> client;
  if (!switches.offline) client = upstream::newHttpsClient(upstreamSettings());

  // From here on `serving` owns the listener and the record, and releases
  // them in order on every way out.
  Serving serving(std::move(opened).value(), install.gameDir,
                  std::move(client));
  const std::string url = startURL(serving.host()) + switches.urlFlags;

  if (Status started = serving.start(); !started.ok()) {
    return serverFailure(started.message());
  }

  const std::string userDataDir = browserProfile(profile);
  const std::vector<std::string> args =
      shellArguments(url, userDataDir, browserCache(userDataDir));

  // No time limit: the shell runs as long as the player plays.
  const Result<std::uint32_t> ran =
      platform::runProcess(install.enginePath, args, install.engineDir);

  // Whatever the shell did, stop serving before anything is shown. The
  // record's close and the listener's follow as `serving` goes, before the
  // caller sees this result, so a message about the shell is shown with the
  // port already closed.
  requestsStillRunning = serving.stop();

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
