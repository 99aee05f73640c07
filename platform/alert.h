// Shows a start-up failure to the player and blocks until it is dismissed:
// an error message box with the caller's caption on Windows; the text alone
// on one line of standard error elsewhere.
#pragma once

#include <string>

namespace platform {

void alert(const std::string& caption, const std::string& text);

}  // namespace platform
