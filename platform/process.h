// Process services: where the running program lives, its environment and
// arguments, running another program to its end, and ending at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace platform {

// The full path of the running executable, UTF-8.
Result<std::string> executablePath();

// The value of an environment variable; nullopt when it is unset.
std::optional<std::string> getEnv(const std::string& name);

// The program's own arguments, after the program name, UTF-8.
std::vector<std::string> commandLineArgs();

// Starts `program` with `args` in `workingDirectory`, with the null device
// on standard input, output and error and this process's environment, and
// waits without a time limit for it to end. The child inherits no other
// handle of ours. `program` is used as given, never looked up on a search
// path; a relative one is taken from our current directory on both
// systems. An empty `workingDirectory` keeps ours. Yields the exit status;
// an error when the program could not be started or (POSIX) ended by a
// signal.
//
// Errors, as the player reads them:
//   "chdir <dir>: <system text>"           working directory unusable
//   "fork/exec <program>: <system text>"   the process could not be made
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
