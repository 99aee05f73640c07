#include <unistd.h>

#include <string>

#include "platform/alert.h"

namespace platform {

void alert(const std::string& /*caption*/, const std::string& text) {
  // A terminal has no caption to put it in; the line speaks for itself.
  // One write, so that the line is not interleaved with other output.
  const std::string line = text + "\n";
  [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
}

}  // namespace platform
