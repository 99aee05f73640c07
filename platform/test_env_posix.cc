/*
 * Changes the test process's environment through the C library, and answers the Wine question with
 * a constant no.
 */
#include <stdlib.h>

#include "platform/test_env.h"

namespace platform {

bool runningUnderWine() { return false; }

void setEnvironmentVariable(const std::string& name,
                            const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace platform
