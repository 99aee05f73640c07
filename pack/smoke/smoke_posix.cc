/*
 * Runs a launcher once in a throwaway install, with the probe program in the place of its browser
 * shell, and returns what both wrote. The inputs are settled first, so a missing launcher, game,
 * probe or browser fails before anything is created. The launcher then runs in a process group of
 * its own, with its environment pointing into the temporary folder, and whatever is left of the
 * group is ended before the logs are read. A guard object removes the folder on every return after
 * its creation, unless the end of the run decided to keep it.
 */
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

namespace pack {
namespace {

using Clock = platform::Clock;

// The launcher's own name in the Linux build.
constexpr const char* kLauncher = "marrowfields";
// A group ended by SIGKILL is gone at once; this only bounds the wait.
constexpr std::chrono::seconds kEndGrace{10};

platform::Status failure(std::string message) {
  return platform::Status(platform::Code::kOther, std::move(message));
}

// A file that cannot be read gives empty text, which for the report means that none came.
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
    // Without a further colon, find gives npos and substr takes all that is left. For
    // "/usr/bin::/bin" the loop sees "/usr/bin", then an empty entry, which it skips, then "/bin",
    // and stops there.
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
  // Each level makes its own folder before its entries, so a recursive call finds its parent in
  // place.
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
    // s is ok whenever an entry begins, because a failure returns at the bottom of the loop. The
    // branches test it again so that a failed kind lookup falls through to that return.
    if (!kind.ok()) s = kind.status();
    if (s.ok() && *kind == platform::EntryKind::kDirectory) {
      s = copyGame(source, target);
      // The inner call has already put "cannot copy" and the subfolder in front, so the message
      // isn't wrapped again.
      if (!s.ok()) return s;
      continue;
    }
    if (s.ok() && *kind == platform::EntryKind::kRegular) {
      s = platform::linkOrCopyFile(source, target);
    } else if (s.ok() && *kind == platform::EntryKind::kLink) {
      // readlink adds no terminator and cuts a long target short without an error. A result that
      // fills all 4096 bytes may be cut, so it is refused; 4095 is the longest accepted.
      std::string link(4096, '\0');
      const ssize_t n = ::readlink(source.c_str(), link.data(), link.size());
      if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
        s = failure("readlink " + source + ": " + std::strerror(errno));
      } else {
        link.resize(static_cast<std::size_t>(n));
        // The link's text is carried over unchanged, so a relative link is resolved from its place
        // in the copy.
        if (::symlink(link.c_str(), target.c_str()) != 0) {
          s = failure("symlink " + target + ": " + std::strerror(errno));
        }
      }
    } else if (s.ok()) {
      // Sockets, pipes and devices end the copy instead of being left out silently.
      s = failure(source + " is not a file, folder or link");
    }
    if (!s.ok()) return failure("cannot copy " + from + ": " + s.message());
  }
  return platform::Status();
}

}  // namespace

platform::Result<SmokeRun> runSmoke(const SmokePlan& plan) {
  using platform::joinPath;
  std::string launcher = plan.launcher;
  std::string game = plan.game;
  // A set outDir wins: launcher and game are then both taken from it, whatever the plan gives for
  // them.
  if (!plan.outDir.empty()) {
    launcher = joinPath(plan.outDir, kLauncher);
    game = joinPath(plan.outDir, "game");
  }
  if (platform::Result<platform::EntryKind> kind = platform::statKind(launcher);
      !kind.ok() || *kind != platform::EntryKind::kRegular) {
    if (plan.outDir.empty()) {
      return failure("no Linux launcher at " + launcher +
                     "; give one with --launcher");
    }
    return failure(plan.outDir + ": no " + kLauncher +
                   " in it; give an install folder made by \"install\" with "
                   "the Linux build's launcher, or the game folder with "
                   "--game (a Windows install is tried under Wine with "
                   "probe-shell.exe: see docs/studio-guide.md)");
  }
  if (!platform::isDirectory(game).ok()) {
    return failure(plan.outDir.empty()
                       ? game + ": not a folder"
                       : plan.outDir + ": no game folder in it");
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
  // Constructed with keep false, so each early return below removes the folder, even when the plan
  // asks to keep it; only a run that reaches the end can change that.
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
  // The launcher starts its shell from this path, so the probe has to carry this name, on Linux
  // too.
  const std::string shell = joinPath(release, "cefclient.exe");
  platform::Status s = platform::createDirectories(release, 0777);
  if (s.ok()) s = platform::createDirectories(joinPath(work, "AppData"), 0777);
  if (!s.ok()) return failure("cannot lay out " + work + ": " + s.message());
  s = platform::copyFile(launcher, joinPath(install, kLauncher));
  if (s.ok()) s = platform::copyFile(plan.probeShell, shell);
  if (!s.ok()) return failure("cannot copy into " + work + ": " + s.message());
  platform::Status copied = copyGame(game, joinPath(install, "game"));
  if (!copied.ok()) return copied;

  const std::string report = joinPath(work, "report.txt");
  platform::LaunchOptions options;
  options.program = joinPath(install, kLauncher);
  if (!plan.online) options.args.push_back("--offline");
  // The probe inherits these through the launcher. It takes a time-out of 1 to 86400 whole seconds
  // and falls back to 30 for anything else.
  options.environment = {
      {"AppData", joinPath(work, "AppData")},
      {"MF_PROBE_BROWSER", chromium},
      {"MF_PROBE_REPORT", report},
      {"MF_PROBE_TIMEOUT", std::to_string(plan.pageTimeout.count())},
      {"MF_PROBE_LOG", joinPath(work, "chromium.log")},
  };
  options.stdio = platform::LaunchOptions::Stdio::kFile;
  options.outputFile = joinPath(work, "launcher.log");
  // A group of its own, so that a run past its time goes with the shell
  // and the browser it started.
  options.ownGroup = true;
  platform::Result<platform::Child> child = platform::launch(options);
  if (!child.ok()) {
    return failure("cannot start the launcher: " + child.status().message());
  }
  // The margin lets the probe reach its own page time-out first and still write a report: with the
  // default 30 seconds, the launcher is given 60.
  platform::Result<platform::ExitStatus> ended =
      child->wait(Clock::now() + plan.pageTimeout + kSmokeMargin);
  // Only a passed deadline counts as timed out; any other failure to wait is returned as an error
  // below.
  if (!ended.ok() && ended.status().code() == platform::Code::kTimeout) {
    run.timedOut = true;
    keep = true;
    (void)child->endGroup();
    // The second wait collects the status of the killed launcher, which replaces the time-out in
    // ended.
    ended = child->wait(Clock::now() + kEndGrace);
  }
  // Whatever the launcher left of its group (a browser that outlived its
  // shell) goes too.
  (void)child->endGroup();
  if (!ended.ok()) {
    return failure("waiting for the launcher: " + ended.status().message());
  }
  // The shell's convention for a death by signal: SIGKILL, 9, becomes 137, so a killed launcher
  // cannot pass for one that ended with 0.
  run.launcherStatus = ended->signal != 0
                           ? 128 + static_cast<std::uint32_t>(ended->signal)
                           : ended->code;
  run.launcherOutput = readText(options.outputFile);
  run.report = readText(report);
  // A run without a report or with a non-zero status leaves its logs behind for a look, whether or
  // not the plan asked for it.
  if (run.report.empty() || run.launcherStatus != 0) keep = true;
  if (keep) run.workDir = work;
  cleanup.keep = keep;
  return run;
}

}  // namespace pack
