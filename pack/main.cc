// marrowfields-pack: the studio's tool for shipping a web build with the
// launcher.
//
//   check [--json] GAME_DIR
//   install GAME_DIR RUNTIME_DIR OUT_DIR [--launcher PATH]
//   archive OUT_DIR ZIP
//
// Exit status: 0 done (check: no errors), 1 refused (check: errors found),
// 2 wrong usage or a folder that cannot be read.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "pack/check.h"
#include "pack/install.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

constexpr int kOk = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

constexpr std::string_view kUsageText =
    "usage:\n"
    "  marrowfields-pack check [--json] GAME_DIR\n"
    "      what the launcher's server does with each file of a web build\n"
    "  marrowfields-pack install GAME_DIR RUNTIME_DIR OUT_DIR [--launcher "
    "PATH]\n"
    "      assemble an install folder (refused when check finds errors)\n"
    "  marrowfields-pack archive OUT_DIR ZIP\n"
    "      write the install as a reproducible zip (times from\n"
    "      SOURCE_DATE_EPOCH, or the newest file's)\n";

// Writes by length, since a string_view need not end in a null byte. The flush after each write
// keeps stdout and stderr text in the order it was printed when both go to the same terminal or
// log.
void print(std::FILE* to, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

// Returns kUsage itself, so a caller can report a bad command line and leave in a single return
// statement. With no problem given, just the usage text is printed.
int usage(std::string_view problem = {}) {
  if (!problem.empty())
    print(stderr, "marrowfields-pack: " + std::string(problem) + "\n");
  print(stderr, kUsageText);
  return kUsage;
}

int check(const std::vector<std::string>& args) {
  bool json = false;
  std::vector<std::string> rest;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
    } else if (a.starts_with("--")) {
      // Options may stand before or after the folder, so a folder whose name begins with "--" has
      // to be passed in another form, such as "./--game".
      return usage("unknown option " + a);
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 1) return usage("check takes one GAME_DIR");
  platform::Result<pack::Report> report = pack::checkGame(rest[0]);
  // A failed result means there is no report to read, which is kept apart from a report that lists
  // errors: the first exits 2, the second 1.
  if (!report.ok()) {
    print(stderr, "marrowfields-pack: " + report.status().message() + "\n");
    return kUsage;
  }
  print(stdout, json ? pack::formatJson(*report) : pack::formatText(*report));
  return report->errors() ? kRefused : kOk;
}

// Looks for the launcher in the folder this program runs from, whatever the working directory is.
// If that folder can't be determined, the bare file name is left as a relative path.
std::string defaultLauncher() {
  platform::Result<std::string> self = platform::executablePath();
  if (!self.ok()) return MF_PACK_LAUNCHER_NAME;
  return platform::joinPath(platform::parentPath(*self), MF_PACK_LAUNCHER_NAME);
}

int install(const std::vector<std::string>& args) {
  pack::InstallPlan plan;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--launcher") {
      if (i + 1 == args.size()) return usage("--launcher needs a PATH");
      // Stepping i here consumes the path, so it is not counted among the three folders. If the
      // option is repeated, the last one wins.
      plan.launcher = args[++i];
    } else if (args[i].starts_with("--")) {
      return usage("unknown option " + args[i]);
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.size() != 3)
    return usage("install takes GAME_DIR RUNTIME_DIR OUT_DIR");
  plan.gameDir = rest[0];
  plan.runtimeDir = rest[1];
  plan.outDir = rest[2];
  // Runs after parsing so that an explicit path takes precedence; an empty one counts as not
  // given.
  if (plan.launcher.empty()) plan.launcher = defaultLauncher();

  platform::Result<pack::Report> report = pack::checkGame(plan.gameDir);
  if (!report.ok()) {
    print(stderr, "marrowfields-pack: " + report.status().message() + "\n");
    return kUsage;
  }
  // Must come before assembleInstall, so that a build with errors is refused before assembly
  // starts.
  if (report->errors()) {
    print(stdout, pack::formatText(*report));
    print(stderr, "marrowfields-pack: not installed: the check found errors\n");
    return kRefused;
  }
  std::vector<std::string> notes;
  platform::Status s = pack::assembleInstall(plan, *report, notes);
  // Printed before the status is looked at, so notes gathered ahead of a failure still reach the
  // user.
  for (const std::string& note : notes) print(stdout, note + "\n");
  if (!s.ok()) {
    print(stderr, "marrowfields-pack: " + s.message() + "\n");
    return kRefused;
  }
  print(stdout, "installed " + std::to_string(report->served.size()) +
                    " game files into " + plan.outDir + "\n");
  return kOk;
}

int archive(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage("archive takes OUT_DIR ZIP");
  // -1 stands for "no time given", which no parsed value can equal because a minus sign is refused
  // below. A variable that is set but empty also leaves it at -1.
  long long epoch = -1;
  if (std::optional<std::string> text = platform::getEnv("SOURCE_DATE_EPOCH");
      text && !text->empty()) {
    epoch = 0;
    for (char c : *text) {
      // Past 10^15 seconds no zip can hold the time anyway.
      if (c < '0' || c > '9' || epoch > 100'000'000'000'000LL) {
        return usage("SOURCE_DATE_EPOCH is not a number of seconds: " + *text);
      }
      // The bound is tested before this step, so the largest result is 10^15 + 9, well within a
      // long long. For "120", epoch goes 1, 12, 120.
      epoch = epoch * 10 + (c - '0');
    }
  }
  platform::Status s = pack::writeArchive(args[0], args[1], epoch);
  if (!s.ok()) {
    print(stderr, "marrowfields-pack: " + s.message() + "\n");
    return kRefused;
  }
  return kOk;
}

}  // namespace

int main() {
  std::vector<std::string> args = platform::commandLineArgs();
  if (args.empty() || args[0] == "--help" || args[0] == "-h") return usage();
  // Copied before the erase, which moves the next argument into args[0]; the subcommands then see
  // just their own arguments.
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "check") return check(args);
  if (command == "install") return install(args);
  if (command == "archive") return archive(args);
  return usage("unknown command " + command);
}
