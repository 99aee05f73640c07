// The check of a game folder, as text, JSON or GitHub annotations.
#include "pack/check/check.h"
#include "pack/commands/commands.h"

namespace pack {
namespace {

constexpr Arg kArgs[] = {
    Arg::flag("--json"),
    Arg::option("--format", "text|json|github"),
    Arg::option("--allow", "FILE"),
    Arg::operand("GAME_DIR"),
};

int run(const Invocation& in) {
  std::string format = in.has("--json") ? "json" : "text";
  // Read after --json, so --format wins when both are given: "--json --format text" prints text.
  if (in.has("--format")) {
    format = in.value("--format");
    if (format != "text" && format != "json" && format != "github") {
      return usageError("--format takes text, json or github, not " + format);
    }
  }
  CheckOptions options;
  if (in.has("--allow")) options.allowFile = in.value("--allow");
  platform::Result<Report> report = checkGame(in.operands[0], options);
  // A check that could not run exits with 2, so that a CI job can tell it from a build with
  // errors, which exits with 1.
  if (!report.ok()) {
    err("marrowfields-pack: " + report.status().message() + "\n");
    return kUsage;
  }
  if (format == "json") {
    out(formatJson(*report));
  } else if (format == "github") {
    out(formatGithub(*report, in.operands[0]));
  } else {
    out(formatText(*report));
  }
  // errors() leaves out allowed findings, so a report with only warnings, suggestions or allowed
  // errors exits with 0.
  return report->errors() ? kRefused : kOk;
}

}  // namespace

const Command kCheckCommand{
    "check", kArgs,
    "what the launcher's server does with each file of a web build", run};

}  // namespace pack
