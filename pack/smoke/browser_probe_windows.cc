#include "pack/smoke/probe.h"

namespace pack {

// No browser runs beside the Windows build: there the probe fetches.
platform::Result<BrowserReport> probeInBrowser(const std::string&,
                                               const StartUrl&,
                                               const std::vector<std::string>&,
                                               std::chrono::seconds) {
  return platform::Status(
      platform::Code::kOther,
      "the browser probe runs in the Linux build only; unset MF_PROBE_BROWSER "
      "to fetch the files instead");
}

}  // namespace pack
