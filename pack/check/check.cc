#include "pack/check/check.h"

#include <algorithm>
#include <map>

#include "http/text.h"
#include "pack/check/allow.h"
#include "pack/check/disk_names.h"
#include "pack/check/names.h"
#include "pack/check/reference_check.h"
#include "pack/check/walk.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "server/cache_rule.h"
#include "server/static_files.h"

namespace pack {
namespace {

// Pages, styles and scripts bigger than this are not scanned: a game's own
// are far smaller, and the scan holds the whole file.
constexpr std::uint64_t kMaxScanBytes = 32 * 1024 * 1024;

std::string kib(std::uint64_t bytes) {
  return std::to_string((bytes + 1023) / 1024) + " KiB";
}

// The whole file; an error when it holds more than `limit` bytes (a page
// that has grown since the walk measured it).
platform::Result<std::string> readBounded(const std::string& path,
                                          std::uint64_t limit) {
  platform::Result<std::string> text =
      platform::readSmallFile(path, static_cast<std::size_t>(limit));
  if (text.ok() && text->size() > limit) {
    return platform::Status(platform::Code::kInvalid,
                            path + ": bigger than " + kib(limit));
  }
  return text;
}

// Whether the server answers a GET of `path` (decoded, as the gate hands
// it over) from this folder: the static files' own choice and entry test.
bool serverServes(const std::string& gameDir, std::string_view path) {
  const server::FileChoice choice =
      server::chooseFile(path, platform::isDeviceName);
  if (!choice.ok() || !http::validUtf8(choice.name)) return false;
  platform::Result<platform::EntryKind> kind =
      platform::entryKind(platform::joinPath(gameDir, choice.name));
  return kind.ok() && *kind == platform::EntryKind::kRegular;
}

std::optional<TextKind> scannedKind(std::string_view name) {
  if (name.ends_with(".html")) return TextKind::kHtml;
  if (name.ends_with(".css")) return TextKind::kCss;
  if (name.ends_with(".js")) return TextKind::kScript;
  if (name.ends_with(".json")) return TextKind::kJson;
  return std::nullopt;
}

// The entries' job: each entry's own finding, and the served list.
class Checker {
 public:
  Checker(std::string gameDir, const GameWalk& walk, Report& report)
      : dir_(std::move(gameDir)), walk_(walk), report_(report) {}

  void run() {
    for (const GameEntry& e : walk_.entries) {
      ++report_.entries;
      verdicts_[e.path] = judge(e);
    }
    ReferenceCheck references(
        walk_,
        [&](const std::string& path) { return serverServes(dir_, path); },
        [&](const std::string& path) { return whyRefused(path); });
    // The game page first: its import map resolves the scripts' names.
    for (const GameEntry& e : walk_.entries) {
      if (e.path == "index.html") scan(e, references);
    }
    for (const GameEntry& e : walk_.entries) {
      if (e.path != "index.html") scan(e, references);
    }
    tools_ = references.tools();
    if (tools_.empty()) toolsFromNames();
    finishFixes();
    for (const GameEntry& e : walk_.entries) entry(e, references.referenced());
    std::vector<std::string> served;
    for (const ServedFile& f : report_.served) served.push_back(f.name);
    for (const auto& [first, second] : caseTwins(served)) {
      add(displayName(second), Severity::kError, "case-twin",
          caseTwinProblem(displayName(first), displayName(second)));
    }

    if (!serverServes(dir_, "/")) {
      add("index.html", Severity::kError, "missing-index",
          "missing: the launcher opens the game page index.html (lower case, "
          "beside the assets) and refuses to start without it; put the "
          "build's page there under that name");
    } else if (!serverServes(dir_, "/favicon.ico") &&
               !references.pageNamesIcon()) {
      add("favicon.ico", Severity::kSuggestion, "favicon",
          "none in the build: Chromium asks for /favicon.ico on every start, "
          "a 404 in the console each time; add one");
    }
    if (!walk_.stopped.empty()) {
      add(".", Severity::kWarning, "not-walked", walk_.stopped);
    }
  }

 private:
  void add(std::string path, Severity severity, std::string_view kind,
           std::string message, std::string fix = {}) {
    Finding f;
    f.path = std::move(path);
    f.severity = severity;
    f.kind = std::string(kind);
    f.message = std::move(message);
    if (!fix.empty()) f.message += "; " + fix;
    f.fix = std::move(fix);
    report_.findings.push_back(std::move(f));
  }

  // A bundler that leaves no marker in its code, known by its names:
  // webpack's licence notes, esbuild's NAME-HASH with an upper-case hash,
  // Rollup's NAME-HASH with a mixed one.
  void toolsFromNames() {
    bool upper = false, mixed = false;
    for (const GameEntry& e : walk_.entries) {
      if (e.name.ends_with(".LICENSE.txt")) {
        tools_ = {"webpack"};
        return;
      }
      if (!hashedName(e.name) || contentHashName(e.name)) continue;
      const std::string_view stem =
          std::string_view(e.name).substr(0, e.name.rfind('.'));
      const std::string_view hash = stem.substr(stem.rfind('-') + 1);
      if (std::all_of(hash.begin(), hash.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
          })) {
        upper = true;
      } else {
        mixed = true;
      }
    }
    if (upper && !mixed) tools_ = {"esbuild"};
    if (mixed && !upper) tools_ = {"Rollup"};
  }

  // Whether the game folder's subfolder `folder` was copied as it is
  // (Vite's public/, a copy plugin) rather than written by the bundler:
  // a bundler is at work and nothing in the folder carries its hash.
  bool staticCopy(const std::string& folder) const {
    static constexpr std::string_view kBundlers[] = {
        "Vite", "Rollup", "webpack", "esbuild", "Parcel"};
    const bool bundled = std::any_of(
        std::begin(kBundlers), std::end(kBundlers), [&](std::string_view b) {
          return std::find(tools_.begin(), tools_.end(), b) != tools_.end();
        });
    if (!bundled) return false;
    for (const GameEntry& e : walk_.entries) {
      if (e.path.starts_with(folder + "/") &&
          e.kind == platform::EntryKind::kRegular && hashedName(e.name)) {
        return false;
      }
    }
    return true;
  }

  std::string folderFixFor(const std::string& path) const {
    const std::string folder = path.substr(0, path.find('/'));
    return folderFix(tools_, staticCopy(folder), folder);
  }

  // The fixes that name the build's tool, known once every text is read.
  void finishFixes() {
    for (Finding& f : report_.findings) {
      if (!f.fix.empty()) continue;
      if (f.kind == "folder-reference") {
        f.fix = folderFixFor(f.file);
      } else if (f.kind == "threads") {
        f.fix =
            "Emscripten: build without -pthread, -sPROXY_TO_PTHREAD and "
            "-sUSE_PTHREADS";
        if (std::find(tools_.begin(), tools_.end(), "Emscripten") ==
            tools_.end()) {
          f.fix +=
              "; an engine's web export: choose its single-threaded export "
              "(thread support off)";
        }
      } else {
        continue;
      }
      f.message += "; " + f.fix;
    }
  }

  NameVerdict judge(const GameEntry& e) {
    NameVerdict v;
    if (!e.exact) {
      v.kind = NameKind::kNotUtf8;
      v.reason =
          "the name has no UTF-8 form, and the server serves only "
          "names in valid UTF-8";
      v.fix = "rename it";
    } else if (e.device) {
      v = judgeName(e.name);
    } else if (!e.problem.empty() &&
               e.kind != platform::EntryKind::kDirectory) {
      v.kind = NameKind::kUnreadable;
      v.reason = "cannot be looked at (" + e.problem +
                 "), so the server cannot serve it either";
      v.fix = "check its permissions";
    } else if (e.kind == platform::EntryKind::kDirectory) {
      v.kind = NameKind::kSubfolder;
      v.reason =
          "a folder: the game is one flat folder, and nothing inside "
          "a folder is served";
      // The fix names the build's tool: entry() words it.
    } else if (e.kind == platform::EntryKind::kLink) {
      v.kind = NameKind::kLink;
      v.reason =
          "a link or junction: the server serves only ordinary files, "
          "never what a link points to";
      v.fix = "put the file itself here";
    } else if (e.kind != platform::EntryKind::kRegular) {
      v.kind = NameKind::kNotAFile;
      v.reason =
          "not an ordinary file (a device, pipe or socket), so it is "
          "never served";
      v.fix = "remove it from the build";
    } else {
      v = judgeName(e.name);
      // The same name beside index.html, as the bundler should write it.
      if (v.served() && e.depth > 0) v.kind = NameKind::kInSubfolder;
    }
    return v;
  }

  // Why the file of the walk at `path` is not served, with its fix; "" when
  // the only reason is its folder.
  std::string whyRefused(const std::string& path) {
    const auto it = verdicts_.find(path);
    if (it == verdicts_.end() || it->second.served() ||
        it->second.kind == NameKind::kInSubfolder) {
      return {};
    }
    return it->second.reason + "; " + it->second.fix;
  }

  void scan(const GameEntry& e, ReferenceCheck& references) {
    if (e.kind != platform::EntryKind::kRegular || e.device || !e.exact) return;
    const NameVerdict& v = verdicts_[e.path];
    // A file that is served, or would be once beside index.html.
    if (!v.served() && v.kind != NameKind::kInSubfolder) return;
    const std::optional<TextKind> kind = scannedKind(e.name);
    if (!kind) return;
    if (e.size > kMaxScanBytes) {
      add(displayName(e.path), Severity::kWarning, "not-scanned",
          "too big to scan for references (" + kib(e.size) + ")");
      return;
    }
    platform::Result<std::string> text =
        readBounded(systemPath(dir_, e.path), kMaxScanBytes);
    if (!text.ok()) {
      add(displayName(e.path), Severity::kError, "unreadable",
          "cannot be read (" + text.status().message() +
              "), so the server cannot send it either; check its "
              "permissions");
      return;
    }
    references.checkText(e.path, *text, *kind, report_.findings);
  }

  void entry(const GameEntry& e, const std::set<std::string>& referenced) {
    const NameVerdict& v = verdicts_[e.path];
    const std::string shown = displayName(e.path);
    // Every file an install leaves out, inside folders too, and the
    // game folder's own subfolders.
    const bool folder = e.kind == platform::EntryKind::kDirectory;
    if (!v.served() && (!folder || e.depth == 0)) {
      report_.leftOut.push_back(shown + (folder ? "/" : ""));
    }
    if (v.served()) {
      served(e, v);
      return;
    }
    if (v.kind == NameKind::kInSubfolder)
      return;  // the folder's finding says it
    // Only a folder of the game folder itself: what lies deeper is the
    // same fix.
    if (v.kind == NameKind::kSubfolder) {
      if (e.depth == 0) {
        std::string fix = folderFixFor(e.path);
        if (!e.problem.empty()) {
          fix += " (its files could not be read: " + e.problem + ")";
        }
        add(shown + "/", Severity::kError, kindWord(v.kind), v.reason,
            std::move(fix));
      }
      return;
    }
    if (v.neverSentType) {
      // Tools leave source maps and licence notes beside a build; the game
      // never loads them, so only a reference to one is an error (and that
      // reference's finding says so).
      if (referenced.count(e.path)) return;
      add(shown, Severity::kWarning, kindWord(v.kind),
          v.reason + ", and nothing in the build names it",
          "leave it out of the build");
      return;
    }
    add(shown, Severity::kError, kindWord(v.kind), v.reason, v.fix);
  }

  void served(const GameEntry& e, const NameVerdict& v) {
    const std::string shown = displayName(e.name);
    ServedFile file{e.name, v.contentType, server::longLivedName(e.name),
                    e.size};
    if (!file.longLived && file.size > kUncachedWarnBytes) {
      if (e.name == server::gamePage) {
        add(shown, Severity::kWarning, "uncached-large",
            kib(file.size) +
                ", fetched again on every start (the game page "
                "is never kept); move big inline scripts and data into files "
                "with a content hash in their names");
      } else {
        add(shown, Severity::kWarning, "uncached-large",
            kib(file.size) +
                ", fetched again on every start because its "
                "name has only one dot; put a content hash in the name "
                "(NAME.HASH.EXT) so the browser keeps it for a year");
      }
    }
    if (file.longLived && !contentHashName(e.name)) {
      add(shown, Severity::kWarning, "stale-name",
          "kept by the browser for a year (two dots in the name), but the "
          "part between the dots is no content hash: after an update that "
          "changes the file under the same name, players go on running the "
          "old one",
          staleNameFix(tools_, e.name));
    }
    report_.served.push_back(std::move(file));
  }

  std::string dir_;
  const GameWalk& walk_;
  Report& report_;
  std::map<std::string, NameVerdict> verdicts_;
  std::vector<std::string> tools_;
};

}  // namespace

std::string defaultAllowFile(const std::string& gameDir) {
  return platform::joinPath(platform::joinPath(gameDir, ".."), kAllowFileName);
}

platform::Result<Report> checkGame(const std::string& gameDir,
                                   const CheckOptions& options) {
  std::optional<std::string> allowFile = options.allowFile;
  if (!allowFile && platform::exists(defaultAllowFile(gameDir)).ok()) {
    allowFile = defaultAllowFile(gameDir);
  }
  std::vector<Allowance> allowances;
  if (allowFile) {
    // parseAllowFile refuses a file past the bound.
    platform::Result<std::string> text =
        platform::readSmallFile(*allowFile, kMaxAllowFileBytes);
    if (!text.ok()) return text.status();
    platform::Result<std::vector<Allowance>> parsed =
        parseAllowFile(*text, *allowFile);
    if (!parsed.ok()) return parsed.status();
    allowances = std::move(*parsed);
  }

  platform::Result<GameWalk> walk = walkGame(gameDir);
  if (!walk.ok()) return walk.status();
  Report report;
  Checker(gameDir, *walk, report).run();
  if (allowFile) applyAllowances(allowances, *allowFile, report.findings);
  std::stable_sort(report.findings.begin(), report.findings.end(),
                   [](const Finding& a, const Finding& b) {
                     if (a.path != b.path) return a.path < b.path;
                     return a.line < b.line;
                   });
  return report;
}

}  // namespace pack
