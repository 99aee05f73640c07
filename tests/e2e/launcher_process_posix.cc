#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/launcher_process.h"

extern char** environ;

namespace e2e {

namespace {

// The smallest pipe Linux makes; filled up, it stalls the launcher's first
// write to standard error, which is where its message goes.
constexpr int kStallPipeBytes = 4096;

std::string_view nameOf(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

int remainingMs(platform::Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - platform::Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Whether the process sits in a write(2) or writev(2) to descriptor 2: the
// kernel shows the blocked system call and its first argument.
bool blockedWritingStderr(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, fd;
  if (!(in >> number >> fd)) return false;
  return (number == "1" || number == "20") && fd == "0x2";
}

// The system bundle the launcher's libcurl reads when it is given none.
std::string libcurlBundle() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && info->cainfo != nullptr ? info->cainfo : "";
}

// Runs a program found on PATH to its end; its exit status, or -1 when it
// could not be started or did not exit normally.
int runToEnd(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error =
      ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The launcher comes last in the command, so that it is exec'd in place
// of the shell and keeps the process the test started (and waits on).
std::vector<std::string> inMountNamespace(const std::string& bundle,
                                          const std::string& program) {
  return {"unshare",
          "-m",
          "--propagation",
          "private",
          "sh",
          "-c",
          R"(mount --bind "$1" "$2" && shift 2 && exec "$@")",
          "sh",
          bundle,
          libcurlBundle(),
          program};
}

}  // namespace

std::string whyTestAuthorityCannotBeTrusted() {
  static const std::string why = []() -> std::string {
    if (::geteuid() != 0) {
      return "not root: the test authority reaches the launcher through a "
             "bundle mounted over the system's in a mount namespace of its "
             "own (unshare -m), which only root may make";
    }
    const std::string bundle = libcurlBundle();
    if (bundle.empty()) {
      return "libcurl reads no system bundle by default, so there is none "
             "to mount the test authority's over";
    }
    if (::access(bundle.c_str(), R_OK) != 0) {
      return "libcurl's system bundle " + bundle + " does not exist";
    }
    const int status =
        runToEnd({"unshare", "-m", "--propagation", "private", "true"});
    if (status == -1) return "unshare(1) is not available";
    if (status != 0) {
      return "unshare -m fails here (exit status " + std::to_string(status) +
             "): no mount namespace can be made";
    }
    return {};
  }();
  return why;
}

Environment currentEnvironment() {
  Environment env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    env.emplace_back(*entry);
  }
  return env;
}

void unsetVariable(Environment& env, const std::string& name) {
  std::erase_if(
      env, [&](const std::string& entry) { return nameOf(entry) == name; });
}

void setVariable(Environment& env, const std::string& name,
                 const std::string& value) {
  unsetVariable(env, name);
  env.push_back(name + "=" + value);
}

char pathSeparator() { return '/'; }

bool wideExitStatuses() { return false; }

std::string nullDeviceHandle() { return "/dev/null"; }

bool makeFifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

int usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

std::optional<unsigned> permissionBits(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 07777);
}

std::string whyMessagesAreHidden() { return {}; }

struct LauncherProcess::Impl {
  pid_t pid = -1;
  int stderrRead = -1;
  bool reaped = false;
  int waitStatus = 0;
  std::size_t stallBytes = 0;  // filler ahead of the launcher's output
  std::optional<std::uint16_t> probePort;

  ~Impl() {
    if (pid > 0 && !reaped) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (stderrRead >= 0) ::close(stderrRead);
  }

  bool reap(bool block) {
    if (reaped) return true;
    const pid_t got = ::waitpid(pid, &waitStatus, block ? 0 : WNOHANG);
    if (got == pid) reaped = true;
    return reaped;
  }
};

std::unique_ptr<LauncherProcess> LauncherProcess::start(
    const std::string& program, const std::vector<std::string>& args,
    const Environment& env, const std::string& cwd,
    std::optional<std::uint16_t> probePort, const std::string& rootsBundle) {
  auto impl = std::make_unique<Impl>();
  impl->probePort = probePort;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  impl->stderrRead = fds[0];
  const int stderrWrite = fds[1];
  if (probePort) {
    // Fill the pipe while it does not block us; the launcher inherits it
    // blocking again (O_NONBLOCK belongs to the shared open file).
    if (::fcntl(stderrWrite, F_SETPIPE_SZ, kStallPipeBytes) < 0) return nullptr;
    ::fcntl(stderrWrite, F_SETFL, O_NONBLOCK);
    const std::string filler(kStallPipeBytes, '#');
    for (;;) {
      const ssize_t n = ::write(stderrWrite, filler.data(), filler.size());
      if (n <= 0) break;
      impl->stallBytes += static_cast<std::size_t>(n);
    }
    ::fcntl(stderrWrite, F_SETFL, 0);
  }

  std::vector<std::string> command = {program};
  if (!rootsBundle.empty()) command = inMountNamespace(rootsBundle, program);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const std::string& arg : command)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env)
    envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, stderrWrite, 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  // posix_spawnp looks "unshare" up on this program's own PATH.
  const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr,
                                   argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(stderrWrite);
  if (error != 0) return nullptr;
  impl->pid = pid;
  return std::make_unique<LauncherProcess>(std::move(impl));
}

LauncherProcess::LauncherProcess(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

LauncherProcess::~LauncherProcess() = default;

bool LauncherProcess::running() { return !impl_->reap(false); }

Outcome LauncherProcess::wait(platform::Deadline deadline) {
  Impl& p = *impl_;
  Outcome outcome;
  if (p.probePort) {
    // Until the launcher writes its message the pipe stays full, so this
    // state lasts as long as we like: probe, then let the message through.
    // The kernel offers no event for it, so look every millisecond.
    bool stalled = false;
    while (platform::Clock::now() < deadline && !p.reap(false)) {
      if (blockedWritingStderr(p.pid)) {
        stalled = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (stalled) {
      outcome.portAnsweredDuringMessage =
          platform::connectLoopback(*p.probePort).ok();
    }
  }

  std::string output;
  char buffer[4096];
  for (;;) {
    pollfd fd = {p.stderrRead, POLLIN, 0};
    const int n = ::poll(&fd, 1, remainingMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // deadline
    const ssize_t got = ::read(p.stderrRead, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // every writer is gone
    output.append(buffer, static_cast<std::size_t>(got));
  }
  // Its standard error ends with the process, the shell having none of it.
  outcome.endedAt = std::chrono::system_clock::now();
  // The launcher may still be on its way out after closing its stderr.
  while (!p.reap(false) && platform::Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!p.reaped) {
    ::kill(p.pid, SIGKILL);
    p.reap(true);
    return outcome;
  }
  outcome.ended = true;
  if (WIFEXITED(p.waitStatus)) {
    outcome.exitCode = static_cast<std::uint32_t>(WEXITSTATUS(p.waitStatus));
  } else {
    outcome.exitCode = 128 + static_cast<std::uint32_t>(WTERMSIG(p.waitStatus));
  }
  output.erase(0, std::min(output.size(), p.stallBytes));
  if (!output.empty()) {
    // alert writes the text and one line feed.
    if (output.back() == '\n') output.pop_back();
    outcome.message = std::move(output);
  }
  return outcome;
}

}  // namespace e2e
