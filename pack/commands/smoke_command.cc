// An install's launcher, or the Linux launcher on a game folder as it is,
// run with a probe shell that loads the game in headless Chromium, and
// what the probe saw.
#include <string_view>

#include "http/text.h"
#include "pack/commands/commands.h"
#include "pack/smoke/smoke.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace pack {
namespace {

// Past a day a time-out means none.
constexpr std::uint64_t kMaxTimeoutSeconds = 86400;

// For cases in which the game was not judged: bad options, a tool not found, a run that gave no
// result. They end as kUsage, while a game that was tried and had problems ends as kRefused.
int cannot(std::string_view why) {
  err("marrowfields-pack smoke: " + std::string(why) + "\n");
  return kUsage;
}

// The probe's lines the studio reads: requests, problems as errors, notes
// and the summary; the shell's arguments are left out.
std::size_t printReport(std::string_view report) {
  std::size_t problems = 0;
  while (!report.empty()) {
    // Without a last line break find gives npos: substr then takes the rest, and the whole of it
    // is dropped below so that the loop ends.
    const std::size_t end = report.find('\n');
    const std::string_view line = report.substr(0, end);
    report.remove_prefix(end == std::string_view::npos ? report.size()
                                                       : end + 1);
    if (line.starts_with("argument ")) continue;
    if (line.starts_with("request ")) {
      // Cut by the length of the prefix, 8 for "request " and 9 for "problem: ", so "problem: x"
      // is printed as "error: x". A prefix and its number must change together.
      out(std::string(line.substr(8)) + "\n");
    } else if (line.starts_with("problem: ")) {
      ++problems;
      out("error: " + std::string(line.substr(9)) + "\n");
    } else {
      out(std::string(line) + "\n");
    }
  }
  return problems;
}

// parse collects operands apart from options, so the operand may stand last. It names an install
// or, with --game, a bare game folder.
constexpr Arg kArgs[] = {
    Arg::option("--timeout", "SECONDS"),
    Arg::flag("--online"),
    Arg::flag("--keep"),
    Arg::flag("--game").onNewLine(),
    Arg::option("--launcher", "LAUNCHER"),
    Arg::operand("OUT_DIR|GAME_DIR"),
};

int run(const Invocation& in) {
  SmokePlan plan;
  plan.online = in.has("--online");
  plan.keep = in.has("--keep");
  // Without the option, SmokePlan's own time-out stays.
  if (in.has("--timeout")) {
    const std::string text = in.value("--timeout");
    const std::optional<std::uint64_t> value = http::parseDigits(text);
    // 86400 is taken; 0 and 86401 are refused.
    if (!value || *value == 0 || *value > kMaxTimeoutSeconds) {
      return cannot("--timeout takes whole seconds, at most a day: " + text);
    }
    plan.pageTimeout = std::chrono::seconds(static_cast<long long>(*value));
  }
  if (in.has("--launcher") && !in.has("--game")) {
    return cannot("--launcher goes with --game; an install has its own");
  }
  platform::Result<std::string> self = platform::executablePath();
  if (!self.ok())
    return cannot("cannot find this program: " + self.status().message());
  // The Linux build's launcher and probe shell are built beside this tool.
  const std::string tools = platform::parentPath(*self);
  plan.probeShell = platform::joinPath(tools, "probe-shell");
  // Only one side is filled: game and launcher for a game folder, outDir for an install.
  if (in.has("--game")) {
    plan.game = in.operands[0];
    plan.launcher = in.has("--launcher")
                        ? in.value("--launcher")
                        : platform::joinPath(tools, "marrowfields");
  } else {
    plan.outDir = in.operands[0];
  }
  if (std::optional<std::string> chromium = platform::getEnv("CHROMIUM")) {
    plan.chromium = *chromium;
  }

  platform::Result<SmokeRun> run = runSmoke(plan);
  if (!run.ok()) return cannot(run.status().message());
  if (run->timedOut) {
    // With a page time-out of 30 s and a margin of 10 s this would name 40 s.
    out("error: timed out: the launcher had not ended after " +
        std::to_string((plan.pageTimeout + kSmokeMargin).count()) +
        " s (the page's time-out and " + std::to_string(kSmokeMargin.count()) +
        " s to start and stop); it was stopped\n");
  }
  const std::size_t problems = printReport(run->report);
  // An empty report is never clean: having no problem lines then means that nothing was looked at,
  // not that all was well.
  bool clean = !run->timedOut && problems == 0 && !run->report.empty();
  if (run->report.empty()) {
    out("error: the launcher never ran the probe shell to the end; its "
        "output:\n" +
        run->launcherOutput);
  } else if (run->launcherStatus != 0 && problems == 0) {
    // Reached only when no problem line explains the status; with problems reported, the run has
    // failed already and the launcher's output is not shown.
    clean = false;
    out("error: the launcher ended with status " +
        std::to_string(run->launcherStatus) + ":\n" + run->launcherOutput);
  }
  if (!run->workDir.empty()) {
    out("the launcher's copy, profile and logs are kept in " + run->workDir +
        "\n");
  }
  out(clean ? "smoke: the game loaded with no problem\n"
            : "smoke: the game had problems\n");
  return clean ? kOk : kRefused;
}

}  // namespace

// The summary carries its own line breaks, each with the six spaces that kContinued uses in the
// usage.
const Command kSmokeCommand{
    "smoke", kArgs,
    "start the install's launcher with headless Chromium (Linux) and\n"
    "      report every failed request, policy violation and console error;\n"
    "      --game: a game folder as it is, check's errors and all, with the\n"
    "      Linux launcher beside this tool or LAUNCHER",
    run};

}  // namespace pack
