// A release from one config: check, install, smoke, sign, installer and
// archive, each run as a step of its own (this tool's own subcommands, the
// signing script), its output in place, stopping at the first that fails.
#include <chrono>
#include <cstdio>

#include "http/text.h"
#include "pack/commands/commands.h"
#include "pack/ship/release.h"
#include "pack/ship/run_tool.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace pack {
namespace {

using platform::joinPath;

// One child process of the release. The name is what the progress lines show and what skipReason
// compares, so the smoke step's name must change in both places together.
struct Step {
  std::string name;
  ToolRun run;
};

// Why a step of the config's is left out; empty when it runs.
std::string skipReason(const Step& step, const ReleaseConfig& c) {
  if (step.name == "smoke" && !c.smoke) return "\"smoke\": false in the config";
  return {};
}

// The Linux launcher the smoke step serves the game with.
std::string smokeLauncher(const ReleaseConfig& c, const std::string& self) {
  // The config's launcher wins; otherwise it is the file "marrowfields" in this tool's folder,
  // which run tests for before any step starts.
  if (!c.smokeLauncher.empty()) return c.smokeLauncher;
  return joinPath(platform::parentPath(self), "marrowfields");
}

// Builds the command lines and runs nothing. The order carries meaning: smoke judges the folder
// that install made, and sign changes the launcher in that folder before installer and archive
// read it. The list has five steps, or six with a certificate. "self" is this program, started
// again for its own subcommands; "tools" is the folder that holds sign.sh.
std::vector<Step> releaseSteps(const ReleaseConfig& c, const std::string& self,
                               const std::string& tools) {
  const std::string install = joinPath(c.output, "install");
  // Product Farm at version 2.5.1 gives Farm-2.5.1-setup.exe and Farm-2.5.1.zip, beside the
  // install folder in the output.
  const std::string base = c.settings.product + "-" + c.settings.version;
  std::vector<Step> steps;

  Step check{"check", {self, {"check"}, {}, {}}};
  if (!c.allow.empty())
    check.run.args.insert(check.run.args.end(), {"--allow", c.allow});
  check.run.args.push_back(c.game);
  steps.push_back(check);

  Step assemble{
      "install",
      {self,
       {"install", c.game, c.runtime, install, "--launcher", c.launcher},
       {},
       {}}};
  // The install subcommand checks the game again, so it needs the same allow file; without it,
  // findings allowed in the first step would stop this one.
  if (!c.allow.empty()) {
    assemble.run.args.insert(assemble.run.args.end(), {"--allow", c.allow});
  }
  steps.push_back(assemble);

  // The browser judges the install before anything is signed or packed:
  // its game, as the player's first start would load it.
  Step smoke{"smoke",
             {self,
              {"smoke", "--launcher", smokeLauncher(c, self), "--game",
               joinPath(install, "game")},
              {},
              {}}};
  steps.push_back(smoke);

  // The password settings go through the environment and not the command line. The sign step and
  // the installer step both get them, since the latter signs with the same certificate.
  std::vector<std::pair<std::string, std::string>> password;
  if (!c.passwordFile.empty()) {
    password.emplace_back("MF_SIGN_PASSWORD_FILE", c.passwordFile);
  }
  if (!c.passwordEnv.empty()) {
    password.emplace_back("MF_SIGN_PASSWORD_VAR", c.passwordEnv);
  }
  if (!c.signing.cert.empty()) {
    Step sign{
        "sign",
        {"bash",
         {joinPath(tools, "sign.sh"), joinPath(install, "MarrowFields.exe"),
          c.signing.cert, c.signing.key},
         {},
         password}};
    sign.run.environment.emplace_back("MF_SIGN_DESCRIPTION",
                                      c.settings.product);
    if (!c.signing.timestamp.empty()) {
      sign.run.args.insert(sign.run.args.end(),
                           {"--timestamp", c.signing.timestamp});
    }
    steps.push_back(sign);
  }

  Step installer{
      "installer",
      {self,
       {"installer", install, joinPath(c.output, base + "-setup.exe"),
        "--product", c.settings.product, "--publisher", c.settings.publisher,
        "--version", c.settings.version},
       {},
       password}};
  // An empty setting is left off, which the subcommand reads the same as an empty value. The calls
  // below must come before push_back, which copies the step into the list.
  auto add = [&](const char* option, const std::string& value) {
    if (!value.empty())
      installer.run.args.insert(installer.run.args.end(), {option, value});
  };
  add("--copyright", c.settings.copyright);
  add("--icon", c.settings.icon);
  add("--finish-image", c.settings.finishImage);
  add("--header-image", c.settings.headerImage);
  add("--cert", c.signing.cert);
  add("--key", c.signing.key);
  add("--timestamp", c.signing.timestamp);
  steps.push_back(installer);

  steps.push_back({"archive",
                   {self,
                    {"archive", install, joinPath(c.output, base + ".zip")},
                    {},
                    {}}});
  return steps;
}

int configError(const std::string& config, const std::string& message) {
  err("marrowfields-pack: " + config + ": " + message + "\n");
  return kUsage;
}

std::string seconds(std::chrono::steady_clock::time_point since) {
  const double s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - since)
          .count();
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

constexpr Arg kArgs[] = {Arg::operand("CONFIG")};

// The config, its paths, the epoch and the default smoke launcher are judged before the output
// folder is made, and a problem there ends as kUsage. Once steps run, a failure ends as kRefused.
int run(const Invocation& in) {
  const std::string& config = in.operands[0];
  // Links resolved first: the bounded read takes only the file itself.
  platform::Result<std::string> resolved = platform::fullPath(config);
  platform::Result<std::string> text =
      resolved.ok() ? platform::readSmallFile(*resolved, kMaxConfigBytes)
                    : platform::Result<std::string>(resolved.status());
  if (!text.ok()) {
    return configError(config, "cannot read: " + text.status().message());
  }
  platform::Result<std::string> base =
      platform::fullPath(platform::parentPath(config));
  if (!base.ok()) return configError(config, base.status().message());
  platform::Result<ReleaseConfig> parsed = parseReleaseConfig(*text, *base);
  if (!parsed.ok()) return configError(config, parsed.status().message());
  if (platform::Status s = checkReleasePaths(*parsed); !s.ok()) {
    return configError(config, s.message());
  }
  // The installer step refuses such a value too, but late; testing it here saves a run through
  // check, install and smoke that would end in a refusal.
  if (std::optional<std::string> epoch = platform::getEnv("SOURCE_DATE_EPOCH");
      epoch && !epoch->empty() && !http::parseDigits(*epoch)) {
    return configError(config, "SOURCE_DATE_EPOCH is not a number of seconds");
  }
  platform::Result<std::string> self = platform::executablePath();
  if (!self.ok()) return configError(config, self.status().message());
  // Tested only for the default path and only when smoke will run; otherwise the step would fail
  // after the install was assembled.
  if (parsed->smoke && parsed->smokeLauncher.empty()) {
    const std::string launcher = smokeLauncher(*parsed, *self);
    if (platform::Result<platform::EntryKind> kind =
            platform::statKind(launcher);
        !kind.ok() || *kind != platform::EntryKind::kRegular) {
      return configError(
          config, "smoke: no Linux launcher beside this tool (" + launcher +
                      "); name one with \"smoke_launcher\", or leave the "
                      "step out with \"smoke\": false");
    }
  }

  if (platform::Status made = platform::createDirectories(parsed->output, 0777);
      !made.ok()) {
    return configError(config, "output: cannot create " + parsed->output +
                                   ": " + made.message());
  }
  const std::vector<Step> steps = releaseSteps(*parsed, *self, toolDirectory());
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    // A skipped step still takes a number: with a certificate, smoke is 3/6 whether it runs or
    // not.
    const std::string skipped = skipReason(step, *parsed);
    out("release: " + std::to_string(i + 1) + "/" +
        std::to_string(steps.size()) + " " + step.name +
        (skipped.empty() ? "" : " skipped (" + skipped + ")") + "\n");
    if (!skipped.empty()) continue;
    const auto begin = std::chrono::steady_clock::now();
    platform::Result<int> status = runTool(step.run);
    // Either the tool could not be run or it ended with a status other than 0. Later steps are not
    // started, and what earlier steps made stays in the output.
    if (!status.ok() || *status != 0) {
      err("marrowfields-pack: release stopped at " + step.name + " (" +
          (status.ok() ? "exit status " + std::to_string(*status)
                       : status.status().message()) +
          ")\n");
      return kRefused;
    }
    out("release: " + step.name + " done in " + seconds(begin) + "\n");
  }
  out("release: " + parsed->settings.product + " " + parsed->settings.version +
      " in " + parsed->output + ", " + seconds(started) + "\n");
  return kOk;
}

}  // namespace

const Command kReleaseCommand{
    "release", kArgs,
    "check, install, smoke, sign, installer and archive from one config", run};

}  // namespace pack
