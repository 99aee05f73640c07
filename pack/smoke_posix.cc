/*
 * Tries an assembled install by running its launcher from a temporary copy, with the probe program
 * as its shell, using POSIX spawn, wait and signal calls directly. runSmoke checks the inputs,
 * lays out the copy, builds the environment and argument arrays, spawns the launcher as the leader
 * of a new process group and polls for its end. The group is killed in any case before the logs
 * are read. The temporary folder belongs to a guard object, which deletes it on return unless a
 * time-out, a missing report, a bad status or the plan keeps it.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pack/smoke.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/socket.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace pack {
namespace {

namespace fs = std::filesystem;
using Clock = platform::Clock;

// The launcher's own name in the Linux build.
constexpr const char* kLauncher = "marrowfields";

platform::Status failure(std::string message) {
  return platform::Status(platform::Code::kOther, std::move(message));
}

// When the file cannot be opened, nothing is inserted and the result is the empty string, which
// runSmoke takes as no report.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `name` on PATH, as a shell finds it; empty when it is nowhere.
std::string onPath(const std::string& name) {
  const std::optional<std::string> path = platform::getEnv("PATH");
  if (!path) return {};
  std::string_view rest = *path;
  while (true) {
    // The last entry has no colon after it: find gives npos, and substr then takes the whole rest.
    // Empty entries are skipped.
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const std::string candidate = std::string(dir) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

// The game's files, hard-linked where the file system allows (a big game
// is not copied), links kept as links so that the server refuses them as
// it would in the install.
platform::Status copyGame(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy(from, to,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks |
               fs::copy_options::create_hard_links,
           ec);
  if (!ec) return platform::Status();
  // Hard links cannot cross file systems, so the first try may fail part way. What it made has to
  // go, since the plain copy below reports an error for a file that already exists.
  fs::remove_all(to, ec);
  fs::copy(from, to,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    return failure("cannot copy " + from.string() + ": " + ec.message());
  }
  return platform::Status();
}

// Waits for the child until `until`; its status, or nullopt at the limit.
std::optional<int> waitChild(pid_t pid, Clock::time_point until) {
  // waitpid has no time limit of its own, so this polls every 20 ms. The child is asked before the
  // clock is read, so one that has ended by the last look still yields its status. A failed wait
  // gives -1 instead of looping until the limit.
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return -1;
    if (Clock::now() >= until) return std::nullopt;
    ::usleep(20'000);
  }
}

}  // namespace

platform::Result<SmokeRun> runSmoke(const SmokePlan& plan) {
  std::error_code ec;
  const fs::path out(plan.outDir);
  const fs::path launcher = out / kLauncher;
  if (!fs::is_regular_file(launcher, ec)) {
    return failure(plan.outDir + ": no " + kLauncher +
                   " in it; give an install folder made by \"install\" with "
                   "the Linux build's launcher (a Windows install is tried "
                   "under Wine with probe-shell.exe: see the README)");
  }
  if (!fs::is_directory(out / "game", ec)) {
    return failure(plan.outDir + ": no game folder in it");
  }
  if (::access(plan.probeShell.c_str(), X_OK) != 0) {
    return failure("no probe shell at " + plan.probeShell +
                   " (it is built beside marrowfields-pack)");
  }
  std::string chromium = plan.chromium;
  if (chromium.empty()) chromium = onPath("chromium");
  if (chromium.empty()) chromium = onPath("chromium-browser");
  if (chromium.empty()) {
    return failure(
        "no chromium on PATH; install Debian's chromium or set CHROMIUM");
  }

  const std::optional<std::string> tmp = platform::getEnv("TMPDIR");
  // mkdtemp writes the chosen name over the six X characters in place, so the string must be
  // writable and holds the real folder name afterwards.
  std::string pattern =
      (tmp && !tmp->empty() ? *tmp : std::string("/tmp")) + "/mf-smoke.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return failure("cannot make a temporary folder: " +
                   std::string(std::strerror(errno)));
  }
  const fs::path work(pattern);
  // keep stays false until the end of the run, so an early return removes the folder even when the
  // plan asks to keep it.
  struct Cleanup {
    fs::path dir;
    bool keep;
    ~Cleanup() {
      std::error_code ignored;
      if (!keep) fs::remove_all(dir, ignored);
    }
  };
  SmokeRun run;
  bool keep = plan.keep;
  Cleanup cleanup{work, false};

  const fs::path install = work / "install";
  const fs::path shell = install / "runtime" / "Release" / "cefclient.exe";
  fs::create_directories(shell.parent_path(), ec);
  fs::create_directories(work / "AppData", ec);
  if (ec)
    return failure("cannot lay out " + work.string() + ": " + ec.message());
  fs::copy_file(launcher, install / kLauncher, ec);
  if (!ec) fs::copy_file(plan.probeShell, shell, ec);
  if (ec)
    return failure("cannot copy into " + work.string() + ": " + ec.message());
  platform::Status copied = copyGame(out / "game", install / "game");
  if (!copied.ok()) return copied;

  const fs::path report = work / "report.txt";
  const fs::path output = work / "launcher.log";
  // Inherited values of the five variables are dropped before the new ones are added; with two
  // entries of one name, a lookup could find the old one.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    for (std::string_view ours :
         {"AppData=", "MF_PROBE_BROWSER=", "MF_PROBE_REPORT=",
          "MF_PROBE_TIMEOUT=", "MF_PROBE_LOG="}) {
      // The names compared include the "=", so a variable whose name merely begins the same is
      // passed on. The goto leaves the inner loop and skips the append, which a break could not
      // do.
      if (entry.starts_with(ours)) goto skip;
    }
    env.emplace_back(entry);
  skip:;
  }
  env.push_back("AppData=" + (work / "AppData").string());
  env.push_back("MF_PROBE_BROWSER=" + chromium);
  env.push_back("MF_PROBE_REPORT=" + report.string());
  env.push_back("MF_PROBE_TIMEOUT=" + std::to_string(plan.pageTimeout.count()));
  env.push_back("MF_PROBE_LOG=" + (work / "chromium.log").string());
  // These pointers lead into the strings of env, so env must not grow or change from here until
  // the spawn: a reallocation would leave them dangling. The null pointer marks the end of the
  // array.
  std::vector<char*> cenv;
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  // argv points into this string and the next, so both have to live until posix_spawn returns.
  std::string program = (install / kLauncher).string();
  std::string offline = "--offline";
  std::vector<char*> argv = {program.data()};
  if (!plan.online) argv.push_back(offline.data());
  argv.push_back(nullptr);

  // The actions run in the child in the order added: standard output has to be opened on the log
  // before standard error is made a duplicate of it. Standard input reads as empty.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Group 0 means a group numbered after the child's own pid, which is why kill with -pid reaches
  // the launcher and what it started.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  // A group of its own, so that a run past its time goes with the shell
  // and the browser it started.
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions,
                                    &attributes, argv.data(), cenv.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so strerror gets that value and not errno.
  if (spawned != 0) {
    return failure("cannot start " + program + ": " + std::strerror(spawned));
  }
  // With the default page time-out this is 30 + 30 = 60 seconds, so the probe's own limit passes
  // first and its report can still be written.
  std::optional<int> status =
      waitChild(pid, Clock::now() + plan.pageTimeout + kSmokeMargin);
  if (!status) {
    run.timedOut = true;
    keep = true;
    ::kill(-pid, SIGKILL);
    // After SIGKILL the status is collected within ten more seconds; without one, -1 stands in for
    // it.
    status = waitChild(pid, Clock::now() + std::chrono::seconds(10));
    if (!status) status = -1;
  }
  // Whatever the launcher left of its group (a browser that outlived its
  // shell) goes too.
  ::kill(-pid, SIGKILL);
  if (WIFEXITED(*status)) {
    run.launcherStatus = static_cast<std::uint32_t>(WEXITSTATUS(*status));
  } else {
    // A signal is added to 128, so SIGKILL, 9, gives 137. The -1 from a failed wait is neither an
    // exit nor a signal on Linux and gives 128, which still counts as a failure.
    run.launcherStatus =
        128 + static_cast<std::uint32_t>(
                  WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
  }
  run.report = readText(report);
  run.launcherOutput = readText(output);
  if (run.report.empty() || run.launcherStatus != 0) keep = true;
  if (keep) run.workDir = work.string();
  // Set last, after both logs have been read, since the guard acts on it as the function returns.
  cleanup.keep = keep;
  return run;
}

}  // namespace pack
