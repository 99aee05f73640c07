// check [--json] [--allow FILE] GAME_DIR
#include "pack/check/check.h"
#include "pack/commands/commands.h"

namespace pack {

int checkCommand(const Args& args) {
  bool json = false;
  CheckOptions options;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--allow") {
      if (i + 1 == args.size()) return usageError("--allow needs a FILE");
      options.allowFile = args[++i];
    } else if (args[i].starts_with("--")) {
      return usageError("unknown option " + args[i]);
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.size() != 1) return usageError("check takes one GAME_DIR");
  platform::Result<Report> report = checkGame(rest[0], options);
  if (!report.ok()) {
    err("marrowfields-pack: " + report.status().message() + "\n");
    return kUsage;
  }
  out(json ? formatJson(*report) : formatText(*report));
  return report->errors() ? kRefused : kOk;
}

}  // namespace pack
