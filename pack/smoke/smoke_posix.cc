#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pack/smoke/smoke.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/socket.h"

extern char** environ;

namespace pack {
namespace {

using Clock = platform::Clock;

// The launcher's own name in the Linux build.
constexpr const char* kLauncher = "marrowfields";

platform::Status failure(std::string message) {
  return platform::Status(platform::Code::kOther, std::move(message));
}

std::string readText(const std::string& path) {
  platform::Result<std::string> text = platform::readWholeFile(path);
  return text.ok() ? *text : std::string();
}

// `name` on PATH, as a shell finds it; empty when it is nowhere.
std::string onPath(const std::string& name) {
  const std::optional<std::string> path = platform::getEnv("PATH");
  if (!path) return {};
  std::string_view rest = *path;
  while (true) {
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
platform::Status copyGame(const std::string& from, const std::string& to) {
  platform::Status s = platform::createDirectory(to, 0777);
  if (!s.ok()) return failure("cannot copy " + from + ": " + s.message());
  platform::Result<std::vector<platform::DirEntry>> names =
      platform::listDirectory(from);
  if (!names.ok()) {
    return failure("cannot copy " + from + ": " + names.status().message());
  }
  for (const platform::DirEntry& name : *names) {
    const std::string source = platform::joinPath(from, name.name);
    const std::string target = platform::joinPath(to, name.name);
    platform::Result<platform::EntryKind> kind = platform::entryKind(source);
    if (!kind.ok()) s = kind.status();
    if (s.ok() && *kind == platform::EntryKind::kDirectory) {
      s = copyGame(source, target);
      if (!s.ok()) return s;
      continue;
    }
    if (s.ok() && *kind == platform::EntryKind::kRegular) {
      s = platform::linkOrCopyFile(source, target);
    } else if (s.ok() && *kind == platform::EntryKind::kLink) {
      std::string link(4096, '\0');
      const ssize_t n = ::readlink(source.c_str(), link.data(), link.size());
      if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
        s = failure("readlink " + source + ": " + std::strerror(errno));
      } else {
        link.resize(static_cast<std::size_t>(n));
        if (::symlink(link.c_str(), target.c_str()) != 0) {
          s = failure("symlink " + target + ": " + std::strerror(errno));
        }
      }
    } else if (s.ok()) {
      s = failure(source + " is not a file, folder or link");
    }
    if (!s.ok()) return failure("cannot copy " + from + ": " + s.message());
  }
  return platform::Status();
}

// Waits for the child until `until`; its status, or nullopt at the limit.
std::optional<int> waitChild(pid_t pid, Clock::time_point until) {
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
  using platform::joinPath;
  const std::string launcher = joinPath(plan.outDir, kLauncher);
  if (platform::Result<platform::EntryKind> kind = platform::statKind(launcher);
      !kind.ok() || *kind != platform::EntryKind::kRegular) {
    return failure(
        plan.outDir + ": no " + kLauncher +
        " in it; give an install folder made by \"install\" with "
        "the Linux build's launcher (a Windows install is tried "
        "under Wine with probe-shell.exe: see docs/studio-guide.md)");
  }
  if (!platform::isDirectory(joinPath(plan.outDir, "game")).ok()) {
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

  platform::Result<std::string> made =
      platform::createTempDirectory("mf-smoke.");
  if (!made.ok()) {
    return failure("cannot make a temporary folder: " +
                   made.status().message());
  }
  const std::string work = *made;
  struct Cleanup {
    std::string dir;
    bool keep;
    ~Cleanup() {
      if (!keep) (void)platform::removeTree(dir);
    }
  };
  SmokeRun run;
  bool keep = plan.keep;
  Cleanup cleanup{work, false};

  const std::string install = joinPath(work, "install");
  const std::string release = joinPath(joinPath(install, "runtime"), "Release");
  const std::string shell = joinPath(release, "cefclient.exe");
  platform::Status s = platform::createDirectories(release, 0777);
  if (s.ok()) s = platform::createDirectories(joinPath(work, "AppData"), 0777);
  if (!s.ok()) return failure("cannot lay out " + work + ": " + s.message());
  s = platform::copyFile(launcher, joinPath(install, kLauncher));
  if (s.ok()) s = platform::copyFile(plan.probeShell, shell);
  if (!s.ok()) return failure("cannot copy into " + work + ": " + s.message());
  platform::Status copied =
      copyGame(joinPath(plan.outDir, "game"), joinPath(install, "game"));
  if (!copied.ok()) return copied;

  const std::string report = joinPath(work, "report.txt");
  const std::string output = joinPath(work, "launcher.log");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    for (std::string_view ours :
         {"AppData=", "MF_PROBE_BROWSER=", "MF_PROBE_REPORT=",
          "MF_PROBE_TIMEOUT=", "MF_PROBE_LOG="}) {
      if (entry.starts_with(ours)) goto skip;
    }
    env.emplace_back(entry);
  skip:;
  }
  env.push_back("AppData=" + joinPath(work, "AppData"));
  env.push_back("MF_PROBE_BROWSER=" + chromium);
  env.push_back("MF_PROBE_REPORT=" + report);
  env.push_back("MF_PROBE_TIMEOUT=" + std::to_string(plan.pageTimeout.count()));
  env.push_back("MF_PROBE_LOG=" + joinPath(work, "chromium.log"));
  std::vector<char*> cenv;
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  std::string program = joinPath(install, kLauncher);
  std::string offline = "--offline";
  std::vector<char*> argv = {program.data()};
  if (!plan.online) argv.push_back(offline.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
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
  if (spawned != 0) {
    return failure("cannot start " + program + ": " + std::strerror(spawned));
  }
  std::optional<int> status =
      waitChild(pid, Clock::now() + plan.pageTimeout + kSmokeMargin);
  if (!status) {
    run.timedOut = true;
    keep = true;
    ::kill(-pid, SIGKILL);
    status = waitChild(pid, Clock::now() + std::chrono::seconds(10));
    if (!status) status = -1;
  }
  // Whatever the launcher left of its group (a browser that outlived its
  // shell) goes too.
  ::kill(-pid, SIGKILL);
  if (WIFEXITED(*status)) {
    run.launcherStatus = static_cast<std::uint32_t>(WEXITSTATUS(*status));
  } else {
    run.launcherStatus =
        128 + static_cast<std::uint32_t>(
                  WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
  }
  run.report = readText(report);
  run.launcherOutput = readText(output);
  if (run.report.empty() || run.launcherStatus != 0) keep = true;
  if (keep) run.workDir = work;
  cleanup.keep = keep;
  return run;
}

}  // namespace pack
