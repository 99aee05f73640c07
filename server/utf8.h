// Whether a file name is valid UTF-8: the static files open no other name,
// and the studio's checker refuses the same names.
#pragma once

#include <string_view>

namespace server {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool validUtf8(std::string_view text);

}  // namespace server
