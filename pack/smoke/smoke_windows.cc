#include "pack/smoke/smoke.h"

namespace pack {

// The smoke test needs the Linux launcher and Chromium beside it; on
// Windows, and under Wine, probe-shell.exe fetches the files instead.
platform::Result<SmokeRun> runSmoke(const SmokePlan&) {
  return platform::Status(
      platform::Code::kOther,
      "runs in the Linux build only; here, put probe-shell.exe in a copy of "
      "the install as runtime\\Release\\cefclient.exe and run its launcher "
      "(see docs/studio-guide.md)");
}

}  // namespace pack
