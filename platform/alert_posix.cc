#include <unistd.h>

#include <string>

#include "platform/alert.h"

namespace platform {

void alert(const std::string& text) {
  // One write, so that the line is not interleaved with other output.
  const std::string line = text + "\n";
  [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
}

}  // namespace platform
