// Process services: where the running program lives, its environment and
// arguments, starting another program and waiting for it, and ending at
// once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/status.h"

namespace platform {

// The full path of the running executable, UTF-8.
Result<std::string> executablePath();

// The value of an environment variable; nullopt when it is unset.
std::optional<std::string> getEnv(const std::string& name);

// The program's own arguments, after the program name, UTF-8.
std::vector<std::string> commandLineArgs();

// How to start a child process. The child inherits no handle of ours but
// the standard ones its stdio mode names and those in `pass`, and starts
// with default signal handling (POSIX) whatever ours is.
struct LaunchOptions {
  // Used as given, never looked up on a search path unless searchPath is
  // set; a relative one is taken from our current directory on both
  // systems, even with a working directory of the child's own.
  std::string program;
  std::vector<std::string> args;  // after the program's own name
  // POSIX: PATH, for a program that names no folder; Windows: the
  // system's search order for a command line's first word.
  bool searchPath = false;
  std::string workingDirectory;  // empty: ours

  // Our environment with these changes: a value sets the variable
  // (replacing one of that name, as the system compares names), nullopt
  // removes it.
  struct EnvChange {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<EnvChange> environment;

  enum class Stdio {
    kNullDevice,  // input, output and error: the null device
    kFile,        // input the null device, output and error to outputFile
    kOurs,        // all three are ours: a tool run in place
  };
  Stdio stdio = Stdio::kNullDevice;
  // kFile: made with mode 0600 (POSIX) if missing; emptied first unless
  // appendOutput.
  std::string outputFile;
  bool appendOutput = false;

  // Handles of ours the child gets. POSIX: descriptor `handle` becomes the
  // child's descriptor `as` (above 2; any order of the two numbers works);
  // Windows: the child inherits the handle under its own value and `as`
  // is not used, so the child must be told the value.
  struct Pass {
    std::intptr_t handle;
    int as;
  };
  std::vector<Pass> pass;

  // A group of its own (POSIX: a process group led by the child; Windows: a
  // job object), so that endGroup also reaches whatever the child starts.
  bool ownGroup = false;
};

// How a child ended.
struct ExitStatus {
  std::uint32_t code = 0;  // the exit status; 0 when ended by a signal
  int signal = 0;          // POSIX: the signal that ended it; 0 if it exited
};

// The system's name for a signal ("Killed"); the number when it has none.
std::string signalText(int signal);

// A started child. Move-only; one thread uses it at a time. Dropping it
// neither waits for the child nor ends it.
class Child {
 public:
  Child() = default;
  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) noexcept = default;

  // Blocks until the child has ended or `deadline` passes, without waking
  // up in between (POSIX: a pidfd; Windows: the process handle). kTimeout
  // when the child still runs at the deadline; kNoDeadline waits for as
  // long as it takes. Once it has ended, every later call yields the same.
  Result<ExitStatus> wait(Deadline deadline);

  // Ends the child at once, with its group when it has one of its own:
  // whatever it started there goes too, even after the child itself has
  // ended. Nothing left to end is no error. The child is still to be
  // waited for.
  Status endGroup();

 private:
  friend Result<Child> launch(const LaunchOptions& options);

  std::string program_;    // for messages
  std::intptr_t id_ = -1;  // POSIX: the process id
  // POSIX: a pidfd, opened by the first wait with a deadline; Windows: the
  // process handle.
  FileHandle process_;
  FileHandle group_;  // Windows: the job object
  bool ownGroup_ = false;
  std::optional<ExitStatus> ended_;
};

// Starts a child as `options` say.
//
// Errors, as the player reads them:
//   "chdir <dir>: <system text>"           working directory unusable
//   "fork/exec <program>: <system text>"   the process could not be made
//   "open <outputFile>: <system text>"     the output file could not be made
Result<Child> launch(const LaunchOptions& options);

// Starts `program` with `args` in `workingDirectory`, with the null device
// on standard input, output and error and this process's environment, and
// waits without a time limit for it to end: launch and wait in one. Yields
// the exit status; an error (the same as launch's) when the program could
// not be started or (POSIX) "signal: <name>" when a signal ended it.
Result<std::uint32_t> runProcess(const std::string& program,
                                 const std::vector<std::string>& args,
                                 const std::string& workingDirectory);

// Makes a write to a connection the peer has closed fail as a value, not
// end the process with a signal (POSIX SIGPIPE; Windows has no such
// signal). Sends through a socket never raise it, but sendfile has no flag
// to stop it. Call once at start, before any thread is made, in every
// program that serves files.
void ignoreSigpipe();

// Ends this process at once with `status`, after flushing the standard
// streams: no static destructor, atexit handler or library teardown runs.
// For an end while other threads may still be inside libraries whose
// global state those handlers would free under them. Never returns.
[[noreturn]] void exitImmediately(int status);

}  // namespace platform
