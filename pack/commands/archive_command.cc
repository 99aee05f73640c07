// An install folder as a reproducible zip.
#include "http/text.h"
#include "pack/commands/commands.h"
#include "pack/ship/archive.h"
#include "platform/process.h"

namespace pack {
namespace {

constexpr Arg kArgs[] = {
    Arg::operand("OUT_DIR"),
    Arg::operand("ZIP"),
    Arg::flag("--force"),
};

int run(const Invocation& in) {
  ArchivePlan plan;
  plan.replace = in.has("--force");
  // Read by position: the order of kArgs decides which operand is the folder and which the zip.
  plan.folder = in.operands[0];
  plan.zip = in.operands[1];
  // An unset or empty variable leaves plan.epoch without a value; text that is not a number is
  // refused as wrong usage, so a mistyped time does not pass unnoticed.
  if (std::optional<std::string> text = platform::getEnv("SOURCE_DATE_EPOCH");
      text && !text->empty()) {
    plan.epoch = http::parseDigits(*text);
    if (!plan.epoch) {
      return usageError("SOURCE_DATE_EPOCH is not a number of seconds: " +
                        *text);
    }
  }
  platform::Status s = writeArchive(plan);
  if (!s.ok()) {
    err("marrowfields-pack: " + s.message() + "\n");
    return kRefused;
  }
  return kOk;
}

}  // namespace

const Command kArchiveCommand{
    "archive", kArgs,
    "write the install as a reproducible zip (times from\n"
    "      SOURCE_DATE_EPOCH, or the newest file's)",
    run};

}  // namespace pack
