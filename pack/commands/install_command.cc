// install GAME_DIR RUNTIME_DIR OUT_DIR [--launcher PATH] [--allow FILE]
#include "pack/check/check.h"
#include "pack/commands/commands.h"
#include "pack/ship/install.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace pack {
namespace {

std::string defaultLauncher() {
  platform::Result<std::string> self = platform::executablePath();
  if (!self.ok()) return MF_PACK_LAUNCHER_NAME;
  return platform::joinPath(platform::parentPath(*self), MF_PACK_LAUNCHER_NAME);
}

}  // namespace

int installCommand(const Args& args) {
  InstallPlan plan;
  CheckOptions options;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--launcher" || args[i] == "--allow") {
      if (i + 1 == args.size()) return usageError(args[i] + " needs a value");
      (args[i] == "--launcher" ? plan.launcher : options.allowFile.emplace()) =
          args[i + 1];
      ++i;
    } else if (args[i].starts_with("--")) {
      return usageError("unknown option " + args[i]);
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.size() != 3) {
    return usageError("install takes GAME_DIR RUNTIME_DIR OUT_DIR");
  }
  plan.gameDir = rest[0];
  plan.runtimeDir = rest[1];
  plan.outDir = rest[2];
  if (plan.launcher.empty()) plan.launcher = defaultLauncher();

  platform::Result<Report> report = checkGame(plan.gameDir, options);
  if (!report.ok()) {
    err("marrowfields-pack: " + report.status().message() + "\n");
    return kUsage;
  }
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

}  // namespace pack
