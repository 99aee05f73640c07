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
//
// Exit status: 0 when every file answered 200, 1 when any did not, 2 when
// there was no start URL or the report could not be written. The launcher
// reports a non-zero status of its shell as its own failure.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "pack/probe.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

// Time enough to fetch a big game from a slow disk under Wine; the
// launcher waits for its shell without a limit, so this one is the bound.
constexpr std::chrono::seconds kProbeTimeout{120};

std::string reportPath() {
  if (std::optional<std::string> path = platform::getEnv("MF_PROBE_REPORT");
      path && !path->empty()) {
    return *path;
  }
  platform::Result<std::string> self = platform::executablePath();
  if (!self.ok()) return "probe-report.txt";
  return platform::joinPath(platform::parentPath(*self), "probe-report.txt");
}

bool writeReport(const std::string& path, const std::string& text) {
  const std::filesystem::path target(std::u8string(path.begin(), path.end()));
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return !out.fail();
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
  const pack::ProbeReport report =
      pack::probeGame(*start, args, platform::Clock::now() + kProbeTimeout);
  if (!writeReport(reportPath(), pack::formatProbeReport(report))) return 2;
  return report.failed() == 0 ? 0 : 1;
}

}  // namespace

int main() { return runProbe(); }
