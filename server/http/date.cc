/*
 * Floors clock time to seconds, downwards even before 1970, then formats.
 */
#include "server/http/date.h"

namespace http {

std::string formatHttpDate(std::chrono::system_clock::time_point time) {
  return formatHttpDate(std::chrono::floor<std::chrono::seconds>(time));
}

}  // namespace http
