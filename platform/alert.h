// Shows a start-up failure to the player and blocks until it is dismissed:
// an error message box captioned "MarrowFields" on Windows; one line on
// standard error elsewhere.
#pragma once

#include <string>

namespace platform {

void alert(const std::string& text);

}  // namespace platform
