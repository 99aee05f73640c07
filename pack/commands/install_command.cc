// An install folder: the checked game, the browser shell and the
// launcher.
#include "pack/check/check.h"
#include "pack/commands/commands.h"
#include "pack/ship/install.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace pack {
namespace {

// The launcher used when --launcher is absent or empty: the build's launcher name in the folder of
// the running tool. If the tool can't find its own path, the bare name is returned, which is
// relative to the working directory.
std::string defaultLauncher() {
  platform::Result<std::string> self = platform::executablePath();
  if (!self.ok()) return MF_PACK_LAUNCHER_NAME;
  return platform::joinPath(platform::parentPath(*self), MF_PACK_LAUNCHER_NAME);
}

constexpr Arg kArgs[] = {
    Arg::operand("GAME_DIR"),       Arg::operand("RUNTIME_DIR"),
    Arg::operand("OUT_DIR"),        Arg::option("--launcher", "PATH"),
    Arg::option("--allow", "FILE"),
};

int run(const Invocation& in) {
  InstallPlan plan;
  CheckOptions options;
  // Set only when given, so that without --allow the default in CheckOptions stands.
  if (in.has("--allow")) options.allowFile = in.value("--allow");
  // parse has already matched the operand count to kArgs, so these three indexes exist, in the
  // table's order.
  plan.gameDir = in.operands[0];
  plan.runtimeDir = in.operands[1];
  plan.outDir = in.operands[2];
  plan.launcher = in.value("--launcher");
  if (plan.launcher.empty()) plan.launcher = defaultLauncher();

  platform::Result<Report> report = checkGame(plan.gameDir, options);
  if (!report.ok()) {
    err("marrowfields-pack: " + report.status().message() + "\n");
    return kUsage;
  }
  // Nothing has been written at this point, so a refused game leaves no half-made install folder.
  if (report->errors()) {
    out(formatText(*report));
    err("marrowfields-pack: not installed: the check found " +
        std::to_string(report->errors()) +
        (report->errors() == 1 ? " error" : " errors") +
        "; fix them, or name each in the allow file with its reason\n");
    return kRefused;
  }
  platform::Status s = assembleInstall(plan, *report);
  if (!s.ok()) {
    err("marrowfields-pack: " + s.message() + "\n");
    return kRefused;
  }
  for (const std::string& name : report->leftOut) {
    out(name + ": left out, the server never serves it\n");
  }
  // With 12 files served, 2 left out and 1 finding allowed, this reads "installed 12 game files
  // into OUT_DIR; 2 left out; 1 allowed findings". The last two parts vanish when their count is
  // zero.
  out("installed " + std::to_string(report->served.size()) +
      " game files into " + plan.outDir +
      (report->leftOut.empty()
           ? std::string()
           : "; " + std::to_string(report->leftOut.size()) + " left out") +
      (report->allowed()
           ? "; " + std::to_string(report->allowed()) + " allowed findings"
           : std::string()) +
      "\n");
  return kOk;
}

}  // namespace

const Command kInstallCommand{
    "install", kArgs,
    "assemble an install folder (refused when check finds errors)", run};

}  // namespace pack
