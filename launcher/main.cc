// The process entry. Arguments are read where they are used, from the
// system, because on Windows only the UTF-16 command line is faithful.
#include "launcher/run.h"
#include "platform/alert.h"

int main() {
  const platform::Status result = launcher::run();
  if (!result.ok()) {
    platform::alert(result.message());
    return 1;
  }
  return 0;
}
