#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

int prepareFileActions(FileActions& actions,
                       const std::string& workingDirectory) {
  posix_spawn_file_actions_t* a = actions.get();
  int error =
      ::posix_spawn_file_actions_addopen(a, 0, "/dev/null", O_RDONLY, 0);
  if (error == 0) {
    error = ::posix_spawn_file_actions_addopen(a, 1, "/dev/null", O_WRONLY, 0);
  }
  if (error == 0) error = ::posix_spawn_file_actions_adddup2(a, 1, 2);
  // Our own descriptors are all close-on-exec; this also keeps out any that
  // a library opened without the flag.
  if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(a, 3);
  if (error == 0 && !workingDirectory.empty()) {
    error = ::posix_spawn_file_actions_addchdir_np(a, workingDirectory.c_str());
  }
  return error;
}

// The child starts with no blocked signals and default handling of all of
// them, whatever we have set up (we ignore SIGPIPE, and an ignored signal
// stays ignored across exec).
int prepareAttributes(SpawnAttributes& attributes) {
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  int error = ::posix_spawnattr_setsigmask(attributes.get(), &none);
  if (error == 0)
    error = ::posix_spawnattr_setsigdefault(attributes.get(), &all);
  if (error == 0) {
    error = ::posix_spawnattr_setflags(
        attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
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

Result<std::uint32_t> startAndWait(const std::string& program,
                                   const std::vector<std::string>& args,
                                   const std::string& workingDirectory) {
  const std::string what = "fork/exec " + program;

  FileActions actions;
  if (actions.initError() != 0) return errnoStatus(what, actions.initError());
  if (int error = prepareFileActions(actions, workingDirectory); error != 0) {
    return errnoStatus(what, error);
  }
  SpawnAttributes attributes;
  if (attributes.initError() != 0) {
    return errnoStatus(what, attributes.initError());
  }
  if (int error = prepareAttributes(attributes); error != 0) {
    return errnoStatus(what, error);
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The child resolves a relative path after its chdir; Windows takes it
  // from the parent's directory, and so do we.
  std::string path = program;
  if (!path.empty() && path[0] != '/' && !workingDirectory.empty()) {
    std::string here(4096, '\0');
    if (::getcwd(here.data(), here.size()) == nullptr) {
      return errnoStatus(what, errno);
    }
    here.resize(std::strlen(here.c_str()));
    path = joinPath(here, program);
  }

  pid_t pid = 0;
  // posix_spawn, not posix_spawnp: the program is the path given, never one
  // found on PATH.
  const int error = ::posix_spawn(&pid, path.c_str(), actions.get(),
                                  attributes.get(), argv.data(), environ);
  if (error != 0) return errnoStatus(what, error);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errnoStatus("wait " + program, errno);
  }
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    // sigdescr_np, unlike strsignal, is thread-safe.
    const int signal = WTERMSIG(status);
    const char* text = ::sigdescr_np(signal);
    return Status(Code::kOther,
                  "signal: " + (text != nullptr ? std::string(text)
                                                : std::to_string(signal)));
  }
  return Status::other("wait " + program + ": unexpected status " +
                       std::to_string(status));
}

}  // namespace native

void ignoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

void exitImmediately(int status) {
  std::fflush(nullptr);
  // _Exit, not exit: exit's handlers include libcurl's and OpenSSL's
  // global cleanup, which frees what a still running thread is using.
  std::_Exit(status);
}

}  // namespace platform
