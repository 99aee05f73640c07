// The process entry. Arguments are read where they are used, from the
// system, because on Windows only the UTF-16 command line is faithful.
#include "launcher/run.h"
#include "platform/alert.h"
#include "platform/process.h"

namespace {

// Every message box the player sees carries the game's name.
constexpr char kAlertCaption[] = "MarrowFields";

}  // namespace

int main() {
  platform::ignoreSigpipe();
  const launcher::RunOutcome outcome = launcher::run();
  const int status = outcome.result.ok() ? 0 : 1;
  if (!outcome.result.ok()) {
    platform::alert(kAlertCaption, outcome.result.message());
  }
  // Request threads the stop left running end with the process, but not
  // after the exit handlers have torn down the libraries they are in.
  if (outcome.requestsStillRunning) platform::exitImmediately(status);
  return status;
}
