// A per-user Windows installer of an install folder, made with makensis.
#include "http/text.h"
#include "pack/commands/commands.h"
#include "pack/ship/installer.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace pack {

// The folder of the running tool, where the installer and the release look for companion files
// such as sign.sh. It lies outside the unnamed namespace because release_command.cc calls it too.
// When the tool's own path is unknown it gives ".", the working directory.
std::string toolDirectory() {
  platform::Result<std::string> self = platform::executablePath();
  return self.ok() ? platform::parentPath(*self) : std::string(".");
}

namespace {

// The settings that the installer's own check words when missing are
// required; the signing options go together.
constexpr Arg kArgs[] = {
    Arg::operand("OUT_DIR"),
    Arg::operand("SETUP_EXE"),
    Arg::option("--product", "NAME").required(),
    Arg::option("--publisher", "NAME").required(),
    Arg::option("--version", "V").required(),
    Arg::option("--copyright", "TEXT").onNewLine(),
    Arg::option("--icon", "ICO"),
    Arg::option("--finish-image", "BMP").onNewLine(),
    Arg::option("--header-image", "BMP"),
    Arg::option("--cert", "CERT"),
    Arg::option("--key", "KEY").with("--cert"),
    Arg::option("--timestamp", "URL").within("--cert").onNewLine(),
};

int run(const Invocation& in) {
  InstallerPlan plan;
  plan.settings.product = in.value("--product");
  plan.settings.publisher = in.value("--publisher");
  plan.settings.version = in.value("--version");
  plan.settings.copyright = in.value("--copyright");
  plan.settings.icon = in.value("--icon");
  plan.settings.finishImage = in.value("--finish-image");
  plan.settings.headerImage = in.value("--header-image");
  plan.signing.cert = in.value("--cert");
  plan.signing.key = in.value("--key");
  plan.signing.timestamp = in.value("--timestamp");
  // Both checks come before any tool runs, so that bad settings or images end as a usage error; a
  // failure in buildInstaller ends as kRefused.
  if (platform::Status s = checkSettings(plan.settings); !s.ok()) {
    return usageError(s.message());
  }
  if (platform::Status s = checkImages(plan.settings); !s.ok()) {
    return usageError(s.message());
  }
  plan.installDir = in.operands[0];
  plan.setupExe = in.operands[1];
  plan.toolDir = toolDirectory();
  // Unset and empty mean the same: plan.epoch keeps its initial value.
  if (std::optional<std::string> text = platform::getEnv("SOURCE_DATE_EPOCH");
      text && !text->empty()) {
    // No value means that the text did not parse as digits. 1000000000000000 is still taken,
    // 1000000000000001 is refused.
    const std::optional<std::uint64_t> epoch = http::parseDigits(*text);
    // Past 10^15 seconds no file time holds it anyway.
    if (!epoch || *epoch > 1'000'000'000'000'000ULL) {
      return usageError("SOURCE_DATE_EPOCH is not a number of seconds: " +
                        *text);
    }
    // The bound of 10^15 lies well inside long long, so the cast cannot make a large value
    // negative, which build would read as no epoch given.
    plan.epoch = static_cast<long long>(*epoch);
  }
  if (platform::Status s = buildInstaller(plan); !s.ok()) {
    err("marrowfields-pack: " + s.message() + "\n");
    return kRefused;
  }
  out("wrote " + plan.setupExe + "\n");
  return kOk;
}

}  // namespace

const Command kInstallerCommand{
    "installer", kArgs,
    "a per-user Windows installer of the install (needs makensis)", run};

}  // namespace pack
