// Debian's mingw-w64 has no libarchive: the studio archives its install on
// its Linux build machine.
#include "pack/install.h"

namespace pack {

platform::Status writeArchive(const std::string&, const std::string&,
                              long long) {
  return platform::Status(platform::Code::kOther,
                          "archive is not part of the Windows build; run "
                          "marrowfields-pack archive on Linux");
}

}  // namespace pack
