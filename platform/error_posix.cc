/*
 * Turns errno values into the platform's Status: codeFromErrno picks the code that callers branch
 * on, errnoText the words for people, and errnoStatus joins both. The number is passed as an
 * argument, so later calls that change errno do not affect the result.
 */
#include "platform/error_posix.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

namespace platform {

Code codeFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return Code::kNotFound;
    case EACCES:
    case EPERM:
      return Code::kAccessDenied;
    case EEXIST:
      return Code::kExists;
    case EADDRINUSE:
      return Code::kAddressInUse;
    case ETIMEDOUT:
      return Code::kTimeout;
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
      return Code::kClosed;
    case EINVAL:
    case ENAMETOOLONG:
      return Code::kInvalid;
    case ENOTDIR:
      return Code::kNotDirectory;
    case EISDIR:
      return Code::kIsDirectory;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
      return Code::kNoResources;
    // Values not listed, ELOOP and EAGAIN among them, stay distinguishable only by their text.
    default:
      return Code::kOther;
  }
}

std::string errnoText(int error) {
  // strerror_r comes in two flavours; the GNU one may return a static
  // string instead of filling the buffer, and both are thread-safe.
  char buffer[256] = {};
  const auto got = ::strerror_r(error, buffer, sizeof buffer);
  if constexpr (std::is_same_v<std::decay_t<decltype(got)>, char*>) {
    // The return copies the text into a std::string, so a pointer into the local buffer does not
    // outlive it.
    if (got != nullptr) return got;
  } else {
    if (got == 0) return buffer;
  }
  return "system error " + std::to_string(error);
}

Status errnoStatus(std::string_view what, int error) {
  std::string message(what);
  message += ": ";
  message += errnoText(error);
  return Status(codeFromErrno(error), std::move(message));
}

}  // namespace platform
