/*
 * Turns a launcher, a checked game folder and a browser shell's folder into one install folder.
 * assembleInstall judges its inputs before it creates anything, then copies the launcher, the
 * files the check's report lists, and last the runtime folder, which copyTree walks by calling
 * itself. The first Status that is not ok ends the work and goes back to the caller, and what was
 * copied by then stays in the output folder. The walk can still refuse a link or a name that late,
 * since the runtime's content is not looked at earlier except for the shell program.
 */
#include "pack/ship/install.h"

#include "pack/check/disk_names.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pack {
namespace {

platform::Status failure(std::string message) {
  return platform::Status(platform::Code::kOther, std::move(message));
}

// An error from entryKind counts as "not that kind", so a missing path and an unreadable one get
// the caller's same refusal.
bool isKind(const std::string& path, platform::EntryKind want) {
  platform::Result<platform::EntryKind> kind = platform::entryKind(path);
  return kind.ok() && *kind == want;
}

// Deeper than any browser shell's folder; a bound on the copy.
constexpr int kMaxDepth = 32;

// Files and folders only: an install that the player unpacks holds nothing
// else, and a link would point outside it.
platform::Status copyTree(const std::string& from, const std::string& to,
                          int depth) {
  // The runtime folder itself is depth 0, so a folder at depth 32 is still copied and one at 33
  // fails before its target is made.
  if (depth > kMaxDepth) return failure(from + ": folders nested too deep");
  if (platform::Status s = platform::createDirectories(to, 0755); !s.ok()) {
    return s;
  }
  platform::Result<std::vector<platform::DirEntry>> entries =
      platform::listDirectory(from);
  if (!entries.ok()) return entries.status();
  std::vector<std::string> names;
  for (const platform::DirEntry& e : *entries) {
    // Full paths, so that the refusal can name both files. Names with no UTF-8 form are skipped
    // here because the copy loop below refuses them by itself.
    if (e.exact) names.push_back(platform::joinPath(from, e.name));
  }
  if (const auto twins = caseTwins(names); !twins.empty()) {
    return failure(caseTwinProblem(twins.front().first, twins.front().second));
  }
  for (const platform::DirEntry& e : *entries) {
    const std::string source = platform::joinPath(from, e.name);
    if (!e.exact) return failure(source + ": a name with no UTF-8 form");
    platform::Result<platform::EntryKind> kind = platform::entryKind(source);
    if (!kind.ok()) return kind.status();
    const std::string target = platform::joinPath(to, e.name);
    platform::Status s;
    switch (*kind) {
      case platform::EntryKind::kDirectory:
        s = copyTree(source, target, depth + 1);
        break;
      case platform::EntryKind::kRegular:
        s = platform::copyFile(source, target);
        break;
      case platform::EntryKind::kLink:
        return failure(source +
                       " is a link; an install holds only files and "
                       "folders: put the file itself there");
      default:
        return failure(source + " is not an ordinary file or folder");
    }
    if (!s.ok()) return s;
  }
  return platform::Status();
}

// For "/opt/L.exe" with the parent "/opt" the rest is "/L.exe", and the loop strips the separator.
// A parent that keeps its own separator, such as "/", leaves nothing to strip.
std::string fileName(const std::string& path) {
  const std::string parent = platform::parentPath(path);
  std::string name = path.substr(parent.size());
  while (!name.empty() && (name.front() == '/' || name.front() == '\\')) {
    name.erase(name.begin());
  }
  return name;
}

}  // namespace

platform::Status assembleInstall(const InstallPlan& plan,
                                 const Report& report) {
  if (!isKind(plan.launcher, platform::EntryKind::kRegular)) {
    return failure(plan.launcher +
                   ": no launcher program there (give one with --launcher "
                   "PATH)");
  }
  if (!isKind(platform::joinPath(platform::joinPath(plan.runtimeDir, "Release"),
                                 "cefclient.exe"),
              platform::EntryKind::kRegular)) {
    return failure(plan.runtimeDir +
                   ": no Release/cefclient.exe in it; give the browser "
                   "shell's folder");
  }
  // The check names these as errors; an allowed one still loses a file.
  std::vector<std::string> served;
  for (const ServedFile& file : report.served) served.push_back(file.name);
  if (const auto twins = caseTwins(served); !twins.empty()) {
    return failure(caseTwinProblem(
        platform::joinPath(plan.gameDir, twins.front().first),
        platform::joinPath(plan.gameDir, twins.front().second)));
  }
  // A path that does not exist yet skips these tests, and so does one exists() fails on;
  // createDirectories below then has to make it or report why not.
  if (platform::exists(plan.outDir).ok()) {
    if (!isKind(plan.outDir, platform::EntryKind::kDirectory)) {
      return failure(plan.outDir + ": exists and is not a folder");
    }
    platform::Result<std::vector<platform::DirEntry>> inside =
        platform::listDirectory(plan.outDir);
    if (!inside.ok()) return inside.status();
    if (!inside->empty()) {
      return failure(plan.outDir +
                     ": not empty; give a new or empty folder, nothing in it "
                     "is replaced");
    }
  }
  if (platform::Status s = platform::createDirectories(plan.outDir, 0755);
      !s.ok()) {
    return s;
  }

  platform::Status s = platform::copyFile(
      plan.launcher, platform::joinPath(plan.outDir, fileName(plan.launcher)));
  if (!s.ok()) return s;
  const std::string game = platform::joinPath(plan.outDir, "game");
  if (s = platform::createDirectories(game, 0755); !s.ok()) return s;
  // The report decides what is copied, not the folder as it is now: a file added since the check
  // is left out, and one removed since ends the install with copyFile's error.
  for (const ServedFile& file : report.served) {
    s = platform::copyFile(platform::joinPath(plan.gameDir, file.name),
                           platform::joinPath(game, file.name));
    if (!s.ok()) return s;
  }
  return copyTree(plan.runtimeDir, platform::joinPath(plan.outDir, "runtime"),
                  0);
}

}  // namespace pack
