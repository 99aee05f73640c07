// Runs the built launcher as the player's system would and captures what
// the player would see: its exit status and its message (standard error on
// POSIX, the text of the message box on Windows). One implementation per
// platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace e2e {

// "NAME=value" entries: the whole environment a launcher starts with.
using Environment = std::vector<std::string>;

// This test program's own environment.
Environment currentEnvironment();

// Sets or removes a variable, matching names the way the system does
// (without regard to letter case on Windows).
void setVariable(Environment& env, const std::string& name,
                 const std::string& value);
void unsetVariable(Environment& env, const std::string& name);

// The platform's path separator, '/' or '\\'.
char pathSeparator();

// Whether exit statuses keep all 32 bits (Windows) rather than 8 (POSIX).
bool wideExitStatuses();

// How the fake shell reports a standard handle on the null device.
std::string nullDeviceHandle();

// Makes a FIFO at the path; false where the system has none to make.
bool makeFifo(const std::string& path);

// The permission bits of an entry (0600), as a mode the launcher asks for
// sets them; nullopt where the system has none (Windows) or the entry is
// missing.
std::optional<unsigned> permissionBits(const std::string& path);

// How many processors this test program may run on (its affinity), for
// loads that should take them all.
int usableProcessors();

// Empty when the launcher's messages can be observed here; otherwise why
// not (under Wine without an X display, MessageBoxW fails at once).
std::string whyMessagesAreHidden();

// Empty when a launcher that start() is given a roots bundle trusts what
// that bundle trusts; otherwise why it cannot here. The shipped launcher
// verifies against the system's roots only, so the test authority must
// become one of them for that launcher alone, never for the machine.
std::string whyTestAuthorityCannotBeTrusted();

struct Outcome {
  bool ended = false;  // false: still running at the deadline, then killed
  std::uint32_t exitCode = 0;
  std::optional<std::string> message;  // nullopt when none was shown
  // With a probe port: whether 127.0.0.1:port accepted a connection while
  // the message was on its way to the player.
  std::optional<bool> portAnsweredDuringMessage;
  // When the system saw the process end, which a waiter busy elsewhere
  // may learn later.
  std::optional<std::chrono::system_clock::time_point> endedAt;
};

class LauncherProcess {
 public:
  struct Impl;

  // Starts `program` with `args`, exactly `env` and the working directory
  // `cwd`; nullptr when it cannot be started. With `probePort`, the wait
  // holds the message back until the port has been probed.
  //
  // With `rootsBundle` (a PEM file: the system's bundle plus the test
  // authority), the launcher reads that file as the system's bundle: on
  // POSIX it runs in a mount namespace of its own with the file mounted
  // over the bundle libcurl reads. Windows ignores it: there the tests'
  // Wine prefix trusts the authority in its LocalMachine "Root" store for
  // the whole run (see tests/fakes), and every program of the prefix reads
  // that store.
  static std::unique_ptr<LauncherProcess> start(
      const std::string& program, const std::vector<std::string>& args,
      const Environment& env, const std::string& cwd,
      std::optional<std::uint16_t> probePort,
      const std::string& rootsBundle = {});

  explicit LauncherProcess(std::unique_ptr<Impl> impl);
  ~LauncherProcess();  // kills the launcher if it still runs

  // Whether the process is still running.
  bool running();

  // Waits for the end of the launcher, dismissing its message, until the
  // deadline; a launcher still running then is killed.
  Outcome wait(platform::Deadline deadline);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace e2e
