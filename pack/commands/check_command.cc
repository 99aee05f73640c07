// The check of a game folder, as text or JSON.
#include "pack/check/check.h"
#include "pack/commands/commands.h"

namespace pack {
namespace {

constexpr Arg kArgs[] = {
    Arg::flag("--json"),
    Arg::option("--allow", "FILE"),
    Arg::operand("GAME_DIR"),
};

int run(const Invocation& in) {
  CheckOptions options;
  if (in.has("--allow")) options.allowFile = in.value("--allow");
  platform::Result<Report> report = checkGame(in.operands[0], options);
  if (!report.ok()) {
    err("marrowfields-pack: " + report.status().message() + "\n");
    return kUsage;
  }
  out(in.has("--json") ? formatJson(*report) : formatText(*report));
  return report->errors() ? kRefused : kOk;
}

}  // namespace

const Command kCheckCommand{
    "check", kArgs,
    "what the launcher's server does with each file of a web build", run};

}  // namespace pack
