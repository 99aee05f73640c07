/*
 * Lists a game folder and its subfolders into one flat GameWalk. walkGame starts the recursion,
 * each level appends to the same entry list, a folder before its contents, and the finished list
 * is sorted by path. A game folder that cannot be listed fails the walk; trouble further down is
 * noted in the entry it concerns, and the walk goes on.
 */
#include "pack/check/walk.h"

#include <algorithm>

#include "platform/dir.h"
#include "platform/fs.h"
#include "server/static_files.h"

namespace pack {
namespace {

class Walker {
 public:
  explicit Walker(GameWalk& walk) : walk_(walk) {}

  platform::Status folder(const std::string& dir, const std::string& prefix,
                          std::size_t depth) {
    platform::Result<std::vector<platform::DirEntry>> listed =
        platform::listDirectory(dir);
    if (!listed.ok()) return listed.status();
    std::vector<platform::DirEntry> names = std::move(*listed);
    // A fixed order makes the entries kept under the limit the same on each run, whatever order
    // the system lists them in.
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const platform::DirEntry& d : names) {
      // Tested before each append, so the list never passes the limit. The OK status returned lets
      // the callers go on to their own next entry, where the same test stops them.
      if (walk_.entries.size() >= kMaxWalkEntries) {
        walk_.stopped = "more than " + std::to_string(kMaxWalkEntries) +
                        " entries; the rest were not looked at";
        return platform::Status();
      }
      GameEntry e;
      e.name = d.name;
      e.path = prefix + d.name;
      e.exact = d.exact;
      e.depth = depth;
      const std::string path = platform::joinPath(dir, d.name);
      if (!d.exact) {
        walk_.entries.push_back(std::move(e));
        continue;
      }
      // Has to stay ahead of entryKind and ReadFile::open, which would look at the device.
      if (std::optional<bool> device = server::deviceCandidate(d.name);
          device && (*device || platform::isDeviceName(d.name))) {
        e.device = true;
        walk_.entries.push_back(std::move(e));
        continue;
      }
      platform::Result<platform::EntryKind> kind = platform::entryKind(path);
      if (!kind.ok()) {
        e.problem = kind.status().message();
        walk_.entries.push_back(std::move(e));
        continue;
      }
      e.kind = *kind;
      if (e.kind == platform::EntryKind::kRegular) {
        platform::Result<platform::ReadFile> file =
            platform::ReadFile::open(path);
        platform::Result<platform::FileInfo> info =
            file.ok() ? file->info()
                      : platform::Result<platform::FileInfo>(file.status());
        if (info.ok()) {
          e.size = info->size;
        } else {
          // The server's reply for it is 403 or 404, whatever its name.
          e.problem = info.status().message();
        }
      }
      const bool descend = e.kind == platform::EntryKind::kDirectory;
      const std::string inner = e.path + "/";
      // An index, not a reference: the recursion appends to the same vector and may move its
      // elements.
      const std::size_t index = walk_.entries.size();
      walk_.entries.push_back(std::move(e));
      if (!descend) continue;
      // The last folders opened are at depth 30: one at depth 31 is listed, but 31 + 1 reaches the
      // limit of 32. Its siblings are still walked.
      if (depth + 1 >= kMaxWalkDepth) {
        walk_.stopped = inner + ": folders nested deeper than " +
                        std::to_string(kMaxWalkDepth) +
                        "; what lies below was not looked at";
        continue;
      }
      platform::Status s = folder(path, inner, depth + 1);
      if (!s.ok()) {
        // The folder's own finding says it is a folder; this says why its
        // files are missing from the report.
        walk_.entries[index].problem = s.message();
      }
    }
    return platform::Status();
  }

 private:
  GameWalk& walk_;
};

}  // namespace

std::string systemPath(const std::string& gameDir, const std::string& path) {
  std::string out = gameDir;
  std::size_t start = 0;
  // Joined part by part, so that joinPath puts in the separators: "sub/in.png" takes two joins.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    out = platform::joinPath(out, path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

platform::Result<GameWalk> walkGame(const std::string& gameDir) {
  if (platform::Status s = platform::isDirectory(gameDir); !s.ok()) {
    return platform::Status(
        platform::Code::kNotFound,
        gameDir + ": not a folder that can be read (" + s.message() + ")");
  }
  GameWalk walk;
  platform::Status s = Walker(walk).folder(gameDir, "", 0);
  if (!s.ok()) {
    return platform::Status(
        platform::Code::kOther,
        gameDir + ": cannot list the folder: " + s.message());
  }
  // The recursion gives "a", "a/x", "a.png", but '.' sorts before '/', so by path "a.png" comes
  // before "a/x".
  std::stable_sort(
      walk.entries.begin(), walk.entries.end(),
      [](const GameEntry& a, const GameEntry& b) { return a.path < b.path; });
  return walk;
}

}  // namespace pack
