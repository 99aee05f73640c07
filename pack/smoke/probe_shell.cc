// probe-shell: a stand-in for the browser shell, for a studio's CI where no
// browser runs (the Windows build under Wine). Placed in an install as
// runtime/Release/cefclient.exe, it is started by the launcher with the
// shell's own command line, fetches the start URL and every file the page
// refers to through the launcher, writes what each answer was, and ends,
// so that the launcher runs from start to stop without the real shell.
//
//   MF_PROBE_REPORT   where to write the report (by default
//                     probe-report.txt beside this program); under Wine a
//                     Windows path, such as Z:\tmp\probe-report.txt
//   MF_PROBE_BROWSER  (Linux) a Chromium to load the game in instead,
//                     headless, reporting every failed or refused request,
//                     content security policy violation and console error:
//                     what "marrowfields-pack smoke" runs
//   MF_PROBE_TIMEOUT  seconds the browser gets for the page (default 30)
//   MF_PROBE_LOG      (Linux) where the browser's own output goes
//
// Exit status: 0 when every file answered 200 (in the browser: nothing
// went wrong), 1 when not, 2 when there was no start URL, the browser
// could not be started or the report could not be written. The launcher
// reports a non-zero status of its shell as its own failure.
#include <chrono>
#include <optional>
#include <string>

#include "pack/smoke/probe.h"
#include "platform/dir.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

// Time enough to fetch a big game from a slow disk under Wine; the
// launcher waits for its shell without a limit, so this one is the bound.
constexpr std::chrono::seconds kProbeTimeout{120};
constexpr std::chrono::seconds kBrowserTimeout{30};
// Past a day a time-out means none.
constexpr long kMaxTimeoutSeconds = 86400;

std::chrono::seconds browserTimeout() {
  const std::optional<std::string> text = platform::getEnv("MF_PROBE_TIMEOUT");
  if (!text || text->empty() || text->size() > 6) return kBrowserTimeout;
  long value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return kBrowserTimeout;
    value = value * 10 + (c - '0');
  }
  if (value == 0 || value > kMaxTimeoutSeconds) return kBrowserTimeout;
  return std::chrono::seconds(value);
}

std::string reportPath() {
  if (std::optional<std::string> path = platform::getEnv("MF_PROBE_REPORT");
      path && !path->empty()) {
    return *path;
  }
  platform::Result<std::string> self = platform::executablePath();
  if (!self.ok()) return "probe-report.txt";
  return platform::joinPath(platform::parentPath(*self), "probe-report.txt");
}

// Written beside and renamed into place, so that a reader never sees half
// a report, and a report left from an earlier run is replaced.
bool writeReport(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  (void)platform::removeFile(part);
  platform::Result<platform::WriteFile> file =
      platform::createExclusive(part, 0644);
  if (!file.ok()) return false;
  const bool written = file->write(text).ok() && file->close().ok();
  if (!written || !platform::replaceFile(part, path).ok()) {
    (void)platform::removeFile(part);
    return false;
  }
  return true;
}

int runProbe() {
  const std::vector<std::string> args = platform::commandLineArgs();
  const std::optional<pack::StartUrl> start = pack::findStartUrl(args);
  if (!start) {
    std::string text = "no --url=http://127.0.0.1:PORT/ among the arguments\n";
    for (const std::string& arg : args) text += "argument " + arg + "\n";
    (void)writeReport(reportPath(), text);
    return 2;
  }
  if (std::optional<std::string> browser = platform::getEnv("MF_PROBE_BROWSER");
      browser && !browser->empty()) {
    platform::Result<pack::BrowserReport> seen =
        pack::probeInBrowser(*browser, *start, args, browserTimeout());
    if (!seen.ok()) {
      (void)writeReport(reportPath(),
                        "error: " + seen.status().message() + "\n");
      return 2;
    }
    if (!writeReport(reportPath(),
                     pack::formatBrowserReport(*start, args, *seen))) {
      return 2;
    }
    return seen->problemCount == 0 ? 0 : 1;
  }
  const pack::ProbeReport report =
      pack::probeGame(*start, args, platform::Clock::now() + kProbeTimeout);
  if (!writeReport(reportPath(), pack::formatProbeReport(report))) return 2;
  return report.failed() == 0 ? 0 : 1;
}

}  // namespace

int main() { return runProbe(); }
