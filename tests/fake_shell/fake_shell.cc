// A stand-in for the browser shell that the end-to-end tests install as
// runtime/Release/cefclient.exe. It reports how it was started, fetches the
// start URL like a browser's first request, and ends as the test asks.
//
// Controlled through the environment, which it inherits through the
// launcher:
//   MF_FAKE_SHELL_RECORD  file to write the record to (created anew)
//   MF_FAKE_SHELL_HOLD    a loopback port of the test: connect, say
//                         "running", and stay until the test hangs up
//   MF_FAKE_SHELL_EXIT    the exit status, decimal (default 0)
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "tests/fake_shell/record.h"
#include "tests/fake_shell/system_view.h"

namespace e2e {
namespace {

// Long enough for the slowest test machine, short enough that a shell
// whose test died does not linger.
constexpr std::chrono::seconds kFetchTimeout{20};
constexpr std::chrono::seconds kHoldTimeout{240};

std::optional<std::uint16_t> parsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string currentDirectory() {
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return "error: " + error.message();
  const std::u8string text = cwd.u8string();
  return std::string(text.begin(), text.end());
}

// GETs the --url the way a browser opens it and returns the status line.
std::string fetchStartUrl(const std::vector<std::string>& args) {
  constexpr std::string_view kFlag = "--url=http://127.0.0.1:";
  std::string_view url;
  for (const std::string& arg : args) {
    if (std::string_view(arg).substr(0, kFlag.size()) == kFlag) url = arg;
  }
  if (url.empty()) return "error: no loopback --url";
  const std::string_view authorityAndTarget = url.substr(kFlag.size());
  const std::size_t slash = authorityAndTarget.find('/');
  if (slash == std::string_view::npos) return "error: no path in --url";
  const std::optional<std::uint16_t> port =
      parsePort(authorityAndTarget.substr(0, slash));
  if (!port) return "error: bad port in --url";
  const std::string host = "127.0.0.1:" + std::to_string(*port);
  const std::string_view target = authorityAndTarget.substr(slash);

  platform::Result<platform::Socket> socket = platform::connectLoopback(*port);
  if (!socket.ok()) return "error: " + socket.status().message();
  const platform::Status sent = socket->sendAll(
      "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + host +
      "\r\nUser-Agent: fake-shell\r\nConnection: close\r\n\r\n");
  if (!sent.ok()) return "error: " + sent.message();
  const platform::Deadline deadline = platform::Clock::now() + kFetchTimeout;
  std::string reply;
  char buffer[4096];
  while (reply.find("\r\n") == std::string::npos) {
    platform::Result<std::size_t> got =
        socket->receive(buffer, sizeof buffer, deadline);
    if (!got.ok()) return "error: " + got.status().message();
    if (*got == 0) break;
    reply.append(buffer, *got);
  }
  const std::size_t end = reply.find("\r\n");
  if (end == std::string::npos) return "error: no status line: " + reply;
  return reply.substr(0, end);
}

// Tells the test the shell is up and stays until the test hangs up, so
// the test decides how long the launcher keeps running.
void hold(std::uint16_t port) {
  platform::Result<platform::Socket> socket = platform::connectLoopback(port);
  if (!socket.ok()) return;
  if (!socket->sendAll("running\n").ok()) return;
  const platform::Deadline deadline = platform::Clock::now() + kHoldTimeout;
  char buffer[64];
  for (;;) {
    platform::Result<std::size_t> got =
        socket->receive(buffer, sizeof buffer, deadline);
    if (!got.ok() || *got == 0) return;
  }
}

int runShell() {
  ShellRecord record;
  // Handles first, before this program opens anything of its own.
  record.standardHandles = standardHandles();
  record.otherHandles = otherHandles();
  record.args = platform::commandLineArgs();
  record.commandLine = rawCommandLine();
  record.workingDirectory = currentDirectory();
  record.environment = environmentEntries();
  record.fetch = fetchStartUrl(record.args);

  if (std::optional<std::string> path =
          platform::getEnv("MF_FAKE_SHELL_RECORD")) {
    platform::Result<platform::WriteFile> file =
        platform::createExclusive(*path, 0600);
    if (!file.ok()) return 90;
    if (!file->write(formatRecord(record)).ok()) return 91;
    if (!file->close().ok()) return 92;
  }
  if (std::optional<std::string> port =
          platform::getEnv("MF_FAKE_SHELL_HOLD")) {
    const std::optional<std::uint16_t> parsed = parsePort(*port);
    if (!parsed) return 93;
    hold(*parsed);
  }
  if (std::optional<std::string> status =
          platform::getEnv("MF_FAKE_SHELL_EXIT")) {
    // The full 32 bits, so the test can ask for Windows-sized codes.
    return static_cast<int>(std::strtoul(status->c_str(), nullptr, 10));
  }
  return 0;
}

}  // namespace
}  // namespace e2e

int main() { return e2e::runShell(); }
