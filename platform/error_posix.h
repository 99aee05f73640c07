// errno values as platform::Status, mapped to our codes in this one place
// so that fs, process and socket code agree on what "not found" means.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform {

Code codeFromErrno(int error);

// "<what>: <system text>" with the code for `error`; for example
// "open /home/x/port: No such file or directory".
Status errnoStatus(std::string_view what, int error);

// The system's text for `error` alone ("No such file or directory").
std::string errnoText(int error);

}  // namespace platform
