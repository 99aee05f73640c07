// HTTP dates.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace http {

using Seconds = std::chrono::sys_seconds;

// The preferred HTTP date format (IMF-fixdate), in GMT, to the second:
// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatHttpDate(std::chrono::system_clock::time_point time);

// Reads the three HTTP date formats: IMF-fixdate, the obsolete RFC 850
// form ("Sunday, 06-Nov-94 08:49:37 GMT") and the asctime form
// ("Sun Nov  6 08:49:37 1994"). nullopt for anything else.
std::optional<Seconds> parseHttpDate(std::string_view text);

}  // namespace http
