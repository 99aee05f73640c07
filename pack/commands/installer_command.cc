// installer OUT_DIR SETUP_EXE --product NAME --publisher NAME --version V
//     [--copyright TEXT] [--icon ICO] [--cert CERT --key KEY [--timestamp URL]]
#include <map>

#include "http/text.h"
#include "pack/commands/commands.h"
#include "pack/ship/installer.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace pack {

std::string toolDirectory() {
  platform::Result<std::string> self = platform::executablePath();
  return self.ok() ? platform::parentPath(*self) : std::string(".");
}

int installerCommand(const Args& args) {
  InstallerPlan plan;
  const std::map<std::string, std::string*> options = {
      {"--product", &plan.settings.product},
      {"--publisher", &plan.settings.publisher},
      {"--version", &plan.settings.version},
      {"--copyright", &plan.settings.copyright},
      {"--icon", &plan.settings.icon},
      {"--cert", &plan.signing.cert},
      {"--key", &plan.signing.key},
      {"--timestamp", &plan.signing.timestamp}};
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto option = options.find(args[i]);
    if (option != options.end()) {
      if (i + 1 == args.size()) return usageError(args[i] + " needs a value");
      *option->second = args[++i];
    } else if (args[i].starts_with("--")) {
      return usageError("unknown option " + args[i]);
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.size() != 2) return usageError("installer takes OUT_DIR SETUP_EXE");
  if (plan.signing.cert.empty() != plan.signing.key.empty()) {
    return usageError("--cert and --key go together");
  }
  if (plan.signing.cert.empty() && !plan.signing.timestamp.empty()) {
    return usageError("--timestamp needs --cert and --key");
  }
  if (platform::Status s = checkSettings(plan.settings); !s.ok()) {
    return usageError(s.message());
  }
  plan.installDir = rest[0];
  plan.setupExe = rest[1];
  plan.toolDir = toolDirectory();
  if (std::optional<std::string> text = platform::getEnv("SOURCE_DATE_EPOCH");
      text && !text->empty()) {
    const std::optional<std::uint64_t> epoch = http::parseDigits(*text);
    // Past 10^15 seconds no file time holds it anyway.
    if (!epoch || *epoch > 1'000'000'000'000'000ULL) {
      return usageError("SOURCE_DATE_EPOCH is not a number of seconds: " +
                        *text);
    }
    plan.epoch = static_cast<long long>(*epoch);
  }
  if (platform::Status s = buildInstaller(plan); !s.ok()) {
    err("marrowfields-pack: " + s.message() + "\n");
    return kRefused;
  }
  out("wrote " + plan.setupExe + "\n");
  return kOk;
}

}  // namespace pack
