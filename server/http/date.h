// HTTP dates for the server: the shared reader and writer, and the reply's
// "Date" from the system clock.
#pragma once

#include <chrono>
#include <string>

#include "http/date.h"

namespace http {

// The clock's time to the second below it. A file time goes through the
// seconds overload instead: a nanosecond clock cannot hold every year.
std::string formatHttpDate(std::chrono::system_clock::time_point time);

}  // namespace http
