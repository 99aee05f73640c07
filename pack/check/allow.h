// The allow file: the studio's record of findings it has looked at and
// decided do not break its game, each with the reason. One line each:
//
//   PATH:LINE: NAME # REASON     a reference: the file, its line, and the
//                                name as the check shows it (the URL as
//                                written, or the file it resolves to)
//   PATH: NAME # REASON          a finding without a line: NAME is the
//                                entry itself (PATH again)
//
// Lines that are empty or begin with "#" are comments. NAME ends at the
// first " #"; the reason is required. PATH and NAME are compared byte for
// byte. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pack/check/report.h"
#include "platform/status.h"

namespace pack {

struct Allowance {
  std::string path;
  std::size_t line = 0;
  std::string name;
  std::string reason;
  std::size_t at = 0;  // its line in the allow file
};

// Far more than any studio writes by hand; bounds on what is read.
inline constexpr std::size_t kMaxAllowFileBytes = 1 << 20;
inline constexpr std::size_t kMaxAllowLineBytes = 4096;

// kInvalid, naming the line, for a line that is not in the form above or
// has no reason, and for a file or line over its bound.
platform::Result<std::vector<Allowance>> parseAllowFile(
    std::string_view text, std::string_view fileName);

// Marks each finding an allowance names; every allowance that names none
// becomes a warning about `allowFile` itself.
void applyAllowances(const std::vector<Allowance>& allowances,
                     std::string_view allowFile,
                     std::vector<Finding>& findings);

}  // namespace pack
