#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error_posix.h"
#include "platform/fs.h"
#include "platform/native.h"
#include "platform/process.h"

extern char** environ;

namespace platform {
namespace {

// Each posix_spawn helper object released on every path.
class FileActions {
 public:
  FileActions() { error_ = ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() {
    if (error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  int initError() const { return error_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int error_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { error_ = ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() {
    if (error_ == 0) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  int initError() const { return error_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  int error_;
};

// The child's environment: ours with the changes made.
std::vector<std::string> childEnvironment(
    const std::vector<LaunchOptions::EnvChange>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool changed = std::any_of(
        changes.begin(), changes.end(), [&](const LaunchOptions::EnvChange& c) {
          return entry.size() > c.name.size() && entry.starts_with(c.name) &&
                 entry[c.name.size()] == '=';
        });
    if (!changed) env.emplace_back(entry);
  }
  for (const LaunchOptions::EnvChange& c : changes) {
    if (c.value) env.push_back(c.name + "=" + *c.value);
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Descriptors of ours the file actions read, closed once the child has
// them.
class HeldDescriptors {
 public:
  HeldDescriptors() = default;
  HeldDescriptors(const HeldDescriptors&) = delete;
  HeldDescriptors& operator=(const HeldDescriptors&) = delete;
  ~HeldDescriptors() {
    for (int fd : fds_) ::close(fd);
  }
  void add(int fd) { fds_.push_back(fd); }

 private:
  std::vector<int> fds_;
};

// Yields the failing call's errno, with `what` set when the failure
// concerned something other than the program itself.
int prepareFileActions(FileActions& actions, const LaunchOptions& options,
                       HeldDescriptors& held, std::string& what) {
  posix_spawn_file_actions_t* a = actions.get();
  using Stdio = LaunchOptions::Stdio;
  int error = 0;
  if (options.stdio != Stdio::kOurs) {
    error = ::posix_spawn_file_actions_addopen(a, 0, "/dev/null", O_RDONLY, 0);
  }
  if (error == 0 && options.stdio == Stdio::kNullDevice) {
    error = ::posix_spawn_file_actions_addopen(a, 1, "/dev/null", O_WRONLY, 0);
  }
  if (error == 0 && options.stdio == Stdio::kFile) {
    // Opened here, not by the child, so that a failure names the file
    // rather than the program.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC |
                      (options.appendOutput ? O_APPEND : O_TRUNC);
    const int fd = ::open(options.outputFile.c_str(), flags, 0600);
    if (fd < 0) {
      what = "open " + options.outputFile;
      return errno;
    }
    held.add(fd);
    error = ::posix_spawn_file_actions_adddup2(a, fd, 1);
  }
  if (error == 0 && options.stdio != Stdio::kOurs) {
    error = ::posix_spawn_file_actions_adddup2(a, 1, 2);
  }
  // Each passed descriptor first moves above every number the child is to
  // get, so that no dup2 overwrites one still to be passed (3 -> 4 beside
  // 4 -> 3).
  int highest = 2;
  for (const LaunchOptions::Pass& p : options.pass) {
    highest = std::max(highest, p.as);
  }
  for (const LaunchOptions::Pass& p : options.pass) {
    if (error != 0) break;
    const int moved =
        ::fcntl(static_cast<int>(p.handle), F_DUPFD_CLOEXEC, highest + 1);
    if (moved < 0) {
      what = "fork/exec " + options.program + ": descriptor " +
             std::to_string(p.handle);
      return errno;
    }
    held.add(moved);
    error = ::posix_spawn_file_actions_adddup2(a, moved, p.as);
  }
  // Our own descriptors are all close-on-exec; this also keeps out any that
  // a library opened without the flag.
  if (error == 0) {
    error = ::posix_spawn_file_actions_addclosefrom_np(a, highest + 1);
  }
  if (error == 0 && !options.workingDirectory.empty()) {
    error = ::posix_spawn_file_actions_addchdir_np(
        a, options.workingDirectory.c_str());
  }
  return error;
}

// The child starts with no blocked signals and default handling of all of
// them, whatever we have set up (we ignore SIGPIPE, and an ignored signal
// stays ignored across exec).
int prepareAttributes(SpawnAttributes& attributes, bool ownGroup) {
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  int error = ::posix_spawnattr_setsigmask(attributes.get(), &none);
  if (error == 0)
    error = ::posix_spawnattr_setsigdefault(attributes.get(), &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    // Process group 0: one led by the child itself.
    if (error == 0) error = ::posix_spawnattr_setpgroup(attributes.get(), 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (error == 0) error = ::posix_spawnattr_setflags(attributes.get(), flags);
  return error;
}

}  // namespace

Result<std::string> executablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t got =
        ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (got < 0) return errnoStatus("readlink /proc/self/exe", errno);
    // A result that fills the buffer may have been cut short.
    if (static_cast<std::size_t>(got) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(got));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> getEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> commandLineArgs() {
  std::vector<std::string> args;
  Result<std::string> all = readWholeFile("/proc/self/cmdline");
  if (!all.ok()) return args;
  // Each argument ends in a NUL, empty ones included.
  std::string_view rest = *all;
  bool first = true;
  while (!rest.empty()) {
    std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) end = rest.size();
    if (!first) args.emplace_back(rest.substr(0, end));
    first = false;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return args;
}

namespace native {

Status startChild(const LaunchOptions& options, std::intptr_t& id,
                  FileHandle& /*process*/, FileHandle& /*group*/) {
  const std::string& program = options.program;
  const std::string what = "fork/exec " + program;

  FileActions actions;
  if (actions.initError() != 0) return errnoStatus(what, actions.initError());
  HeldDescriptors held;
  std::string failed;
  if (int error = prepareFileActions(actions, options, held, failed);
      error != 0) {
    return errnoStatus(failed.empty() ? what : failed, error);
  }
  SpawnAttributes attributes;
  if (attributes.initError() != 0) {
    return errnoStatus(what, attributes.initError());
  }
  if (int error = prepareAttributes(attributes, options.ownGroup); error != 0) {
    return errnoStatus(what, error);
  }

  std::vector<std::string> argStore = {program};
  argStore.insert(argStore.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv = pointers(argStore);
  std::vector<std::string> envStore = childEnvironment(options.environment);
  std::vector<char*> envp = pointers(envStore);

  const bool search =
      options.searchPath && program.find('/') == std::string::npos;
  // The child resolves a relative path after its chdir; Windows takes it
  // from the parent's directory, and so do we.
  std::string path = program;
  if (!search && !path.empty() && path[0] != '/' &&
      !options.workingDirectory.empty()) {
    std::string here(4096, '\0');
    if (::getcwd(here.data(), here.size()) == nullptr) {
      return errnoStatus(what, errno);
    }
    here.resize(std::strlen(here.c_str()));
    path = joinPath(here, program);
  }

  pid_t pid = 0;
  // posix_spawnp only when asked: otherwise the program is the path given,
  // never one found on PATH.
  const int error =
      search ? ::posix_spawnp(&pid, path.c_str(), actions.get(),
                              attributes.get(), argv.data(), envp.data())
             : ::posix_spawn(&pid, path.c_str(), actions.get(),
                             attributes.get(), argv.data(), envp.data());
  if (error != 0) return errnoStatus(what, error);
  id = pid;
  return Status();
}

}  // namespace native

std::string signalText(int signal) {
  // sigdescr_np, unlike strsignal, is thread-safe.
  const char* text = ::sigdescr_np(signal);
  return text != nullptr ? std::string(text) : std::to_string(signal);
}

Result<ExitStatus> Child::wait(Deadline deadline) {
  if (ended_) return *ended_;
  if (id_ < 0) return Status::invalid("wait: no child");
  const pid_t pid = static_cast<pid_t>(id_);
  const std::string what = "wait " + program_;
  int status = 0;
  for (;;) {
    const pid_t got =
        ::waitpid(pid, &status, deadline == kNoDeadline ? 0 : WNOHANG);
    if (got == pid) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errnoStatus(what, errno);
    }
    // Still running.
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Status::timeout(what + ": still running");
    // The pid stays ours until it is waited for, so the pidfd cannot name
    // another process.
    if (!process_.valid()) {
      // The system call itself: Debian 12's <sys/pidfd.h> declares its
      // wrapper without C linkage.
      const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (fd < 0) return errnoStatus("pidfd_open " + program_, errno);
      process_.reset(fd);
    }
    pollfd p{static_cast<int>(process_.get()), POLLIN, 0};
    // Readable once the child has ended.
    if (::poll(&p, 1, pollTimeoutMs(deadline)) < 0 && errno != EINTR) {
      return errnoStatus(what, errno);
    }
  }
  ExitStatus ended;
  if (WIFEXITED(status)) {
    ended.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    ended.signal = WTERMSIG(status);
  } else {
    return Status::other(what + ": unexpected status " +
                         std::to_string(status));
  }
  ended_ = ended;
  process_.reset();
  return ended;
}

Status Child::endGroup() {
  if (id_ < 0) return Status::invalid("end: no child");
  const pid_t pid = static_cast<pid_t>(id_);
  // The group outlives its leader while any member runs; the leader alone
  // may already have been waited for, and its pid then is no longer ours.
  if (!ownGroup_ && ended_) return Status();
  if (::kill(ownGroup_ ? -pid : pid, SIGKILL) != 0 && errno != ESRCH) {
    return errnoStatus("kill " + program_, errno);
  }
  return Status();
}

void ignoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

void exitImmediately(int status) {
  std::fflush(nullptr);
  // _Exit, not exit: exit's handlers include libcurl's and OpenSSL's
  // global cleanup, which frees what a still running thread is using.
  std::_Exit(status);
}

}  // namespace platform
