// archive OUT_DIR ZIP [--force]
#include "http/text.h"
#include "pack/commands/commands.h"
#include "pack/ship/archive.h"
#include "platform/process.h"

namespace pack {

int archiveCommand(const Args& args) {
  ArchivePlan plan;
  std::vector<std::string> rest;
  for (const std::string& a : args) {
    if (a == "--force") {
      plan.replace = true;
    } else if (a.starts_with("--")) {
      return usageError("unknown option " + a);
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 2) return usageError("archive takes OUT_DIR ZIP");
  plan.folder = rest[0];
  plan.zip = rest[1];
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

}  // namespace pack
