// marrowfields-pack: the studio's tool for shipping a web build with the
// launcher. Each subcommand is one row of the table below, its code in a
// file of its own.
#include <string>
#include <string_view>

#include "pack/commands/commands.h"
#include "platform/console.h"
#include "platform/process.h"

namespace pack {
namespace {

struct Command {
  std::string_view name;
  int (*run)(const Args&);
  std::string_view usage;  // the arguments, then what it does
};

constexpr Command kCommands[] = {
    {"check", checkCommand,
     "[--json] [--allow FILE] GAME_DIR\n"
     "      what the launcher's server does with each file of a web build"},
    {"install", installCommand,
     "GAME_DIR RUNTIME_DIR OUT_DIR [--launcher PATH] [--allow FILE]\n"
     "      assemble an install folder (refused when check finds errors)"},
    {"archive", archiveCommand,
     "OUT_DIR ZIP [--force]\n"
     "      write the install as a reproducible zip (times from\n"
     "      SOURCE_DATE_EPOCH, or the newest file's)"},
    {"installer", installerCommand,
     "OUT_DIR SETUP_EXE --product NAME --publisher NAME --version V\n"
     "      [--copyright TEXT] [--icon ICO] [--cert CERT --key KEY\n"
     "      [--timestamp URL]]\n"
     "      a per-user Windows installer of the install (needs makensis)"},
    {"release", releaseCommand,
     "CONFIG\n"
     "      check, install, sign, installer and archive from one config"},
    {"smoke", smokeCommand,
     "[--timeout SECONDS] [--online] [--keep] OUT_DIR\n"
     "      start the install's launcher with headless Chromium (Linux) and\n"
     "      report every failed request, policy violation and console error"},
};

std::string help() {
  std::string text = "usage:\n";
  for (const Command& c : kCommands) {
    text += "  marrowfields-pack " + std::string(c.name) + " " +
            std::string(c.usage) + "\n";
  }
  text +=
      "The allow file (GAME_DIR/../marrowfields-pack.allow, or --allow FILE)\n"
      "names findings that do not break the game, one a line:\n"
      "  PATH:LINE: NAME # REASON\n"
      "Exit status: 0 done (check: no errors), 1 refused (check: errors),\n"
      "2 wrong usage or a folder that cannot be read.\n";
  return text;
}

}  // namespace

void out(std::string_view text) {
  platform::writeText(platform::Stream::kOut, text);
}

void err(std::string_view text) {
  platform::writeText(platform::Stream::kErr, text);
}

int usageError(std::string_view problem) {
  err("marrowfields-pack: " + std::string(problem) +
      "\n(marrowfields-pack --help shows the usage)\n");
  return kUsage;
}

}  // namespace pack

int main() {
  pack::Args args = platform::commandLineArgs();
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    pack::out(pack::help());
    return pack::kOk;
  }
  if (args.empty()) {
    pack::err(pack::help());
    return pack::kUsage;
  }
  const std::string name = args[0];
  args.erase(args.begin());
  for (const pack::Command& c : pack::kCommands) {
    if (c.name == name) return c.run(args);
  }
  return pack::usageError("unknown command " + name);
}
