#include "pack/check/check.h"

#include <algorithm>
#include <map>

#include "pack/check/allow.h"
#include "pack/check/disk_names.h"
#include "pack/check/names.h"
#include "pack/check/reference_check.h"
#include "pack/check/walk.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "server/cache_rule.h"
#include "server/static_files.h"
#include "server/utf8.h"

namespace pack {
namespace {

// Pages, styles and scripts bigger than this are not scanned: a game's own
// are far smaller, and the scan holds the whole file.
constexpr std::uint64_t kMaxScanBytes = 32 * 1024 * 1024;

std::string kib(std::uint64_t bytes) {
  return std::to_string((bytes + 1023) / 1024) + " KiB";
}

// The whole file, when it holds at most `limit` bytes.
platform::Result<std::string> readBounded(const std::string& path,
                                          std::uint64_t limit) {
  platform::Result<platform::ReadFile> file = platform::ReadFile::open(path);
  if (!file.ok()) return file.status();
  platform::Result<platform::FileInfo> info = file->info();
  if (!info.ok()) return info.status();
  if (info->size > limit) {
    return platform::Status(platform::Code::kInvalid,
                            path + ": bigger than " + kib(limit));
  }
  std::string text(static_cast<std::size_t>(info->size), '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    platform::Result<std::size_t> got =
        file->readAt(have, text.data() + have, text.size() - have);
    if (!got.ok()) return got.status();
    if (*got == 0) break;
    have += *got;
  }
  text.resize(have);
  return text;
}

// Whether the server answers a GET of `path` (decoded, as the gate hands
// it over) from this folder: the static files' own choice and entry test.
bool serverServes(const std::string& gameDir, std::string_view path) {
  const server::FileChoice choice =
      server::chooseFile(path, platform::isDeviceName);
  if (!choice.ok() || !server::validUtf8(choice.name)) return false;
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
  void add(std::string path, Severity severity, std::string kind,
           std::string message, std::string fix = {}) {
    Finding f;
    f.path = std::move(path);
    f.severity = severity;
    f.kind = std::move(kind);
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
      v.kind = "not-utf8";
      v.reason =
          "the name has no UTF-8 form, and the server serves only "
          "names in valid UTF-8";
      v.fix = "rename it";
    } else if (e.device) {
      v = judgeName(e.name);
    } else if (!e.problem.empty() &&
               e.kind != platform::EntryKind::kDirectory) {
      v.kind = "unreadable";
      v.reason = "cannot be looked at (" + e.problem +
                 "), so the server cannot serve it either";
      v.fix = "check its permissions";
    } else if (e.kind == platform::EntryKind::kDirectory) {
      v.kind = "subfolder";
      v.reason =
          "a folder: the game is one flat folder, and nothing inside "
          "a folder is served";
      // The fix names the build's tool: entry() words it.
    } else if (e.kind == platform::EntryKind::kLink) {
      v.kind = "link";
      v.reason =
          "a link or junction: the server serves only ordinary files, "
          "never what a link points to";
      v.fix = "put the file itself here";
    } else if (e.kind != platform::EntryKind::kRegular) {
      v.kind = "not-a-file";
      v.reason =
          "not an ordinary file (a device, pipe or socket), so it is "
          "never served";
      v.fix = "remove it from the build";
    } else {
      v = judgeName(e.name);
      // The same name beside index.html, as the bundler should write it.
      if (v.served && e.depth > 0) {
        v.served = false;
        v.kind = "in-subfolder";
      }
    }
    return v;
  }

  // Why the file of the walk at `path` is not served, with its fix; "" when
  // the only reason is its folder.
  std::string whyRefused(const std::string& path) {
    const auto it = verdicts_.find(path);
    if (it == verdicts_.end() || it->second.served ||
        it->second.kind == "in-subfolder") {
      return {};
    }
    return it->second.reason + "; " + it->second.fix;
  }

  void scan(const GameEntry& e, ReferenceCheck& references) {
    if (e.kind != platform::EntryKind::kRegular || e.device || !e.exact) return;
    const NameVerdict& v = verdicts_[e.path];
    // A file that is served, or would be once beside index.html.
    if (!v.served && v.kind != "in-subfolder") return;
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
    if (!v.served && (!folder || e.depth == 0)) {
      report_.leftOut.push_back(shown + (folder ? "/" : ""));
    }
    if (v.served) {
      served(e, v);
      return;
    }
    if (v.kind == "in-subfolder") return;  // the folder's finding says it
    // Only a folder of the game folder itself: what lies deeper is the
    // same fix.
    if (v.kind == "subfolder") {
      if (e.depth == 0) {
        std::string fix = folderFixFor(e.path);
        if (!e.problem.empty()) {
          fix += " (its files could not be read: " + e.problem + ")";
        }
        add(shown + "/", Severity::kError, v.kind, v.reason, std::move(fix));
      }
      return;
    }
    if (v.neverSentType) {
      // Tools leave source maps and licence notes beside a build; the game
      // never loads them, so only a reference to one is an error (and that
      // reference's finding says so).
      if (referenced.count(e.path)) return;
      add(shown, Severity::kWarning, v.kind,
          v.reason + ", and nothing in the build names it",
          "leave it out of the build");
      return;
    }
    add(shown, Severity::kError, v.kind, v.reason, v.fix);
  }

  void served(const GameEntry& e, const NameVerdict& v) {
    const std::string shown = displayName(e.name);
    ServedFile file{e.name, v.contentType,
                    e.name != "index.html" && server::longLivedName(e.name),
                    e.size};
    if (!file.longLived && file.size > kUncachedWarnBytes) {
      if (e.name == "index.html") {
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

std::string jsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string_view severityWord(Severity severity) {
  switch (severity) {
    case Severity::kError:
      return "error";
    case Severity::kWarning:
      return "warning";
    case Severity::kSuggestion:
      return "suggestion";
  }
  return "error";
}

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::size_t Report::errors() const {
  return static_cast<std::size_t>(
      std::count_if(findings.begin(), findings.end(), [](const Finding& f) {
        return f.severity == Severity::kError && !f.allowed;
      }));
}

std::size_t Report::warnings() const {
  return static_cast<std::size_t>(
      std::count_if(findings.begin(), findings.end(), [](const Finding& f) {
        return f.severity == Severity::kWarning && !f.allowed;
      }));
}

std::size_t Report::allowed() const {
  return static_cast<std::size_t>(
      std::count_if(findings.begin(), findings.end(),
                    [](const Finding& f) { return f.allowed.has_value(); }));
}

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
    platform::Result<std::string> text =
        readBounded(*allowFile, kMaxAllowFileBytes);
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

std::string displayName(std::string_view name) {
  if (server::validUtf8(name)) {
    bool plain = true;
    for (char ch : name) {
      const auto c = static_cast<unsigned char>(ch);
      plain = plain && c >= 0x20 && c != 0x7f;
    }
    if (plain) return std::string(name);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::string formatText(const Report& report) {
  // Served files and findings, one entry after another.
  std::map<std::string, std::vector<std::string>> lines;
  for (const ServedFile& f : report.served) {
    lines[displayName(f.name)].push_back(
        displayName(f.name) + ": served as " + f.contentType +
        (f.longLived ? ", kept by the browser for a year"
                     : ", fetched again on every load"));
  }
  for (const Finding& f : report.findings) {
    std::string line = f.path;
    if (f.line) line += ":" + std::to_string(f.line);
    line += ": " +
            std::string(f.allowed ? "allowed" : severityWord(f.severity)) +
            ": " + f.message;
    if (f.allowed) line += " (allowed: " + *f.allowed + ")";
    lines[f.path].push_back(std::move(line));
  }
  std::string out;
  for (const auto& [path, group] : lines) {
    for (const std::string& line : group) out += line + "\n";
  }
  out += plural(report.entries, "entry", "entries") + ", " +
         std::to_string(report.served.size()) + " served; " +
         plural(report.errors(), "error", "errors") + ", " +
         plural(report.warnings(), "warning", "warnings") + ", " +
         std::to_string(report.allowed()) + " allowed\n";
  return out;
}

std::string formatJson(const Report& report) {
  std::string out = "{\"entries\":" + std::to_string(report.entries) +
                    ",\"errors\":" + std::to_string(report.errors()) +
                    ",\"warnings\":" + std::to_string(report.warnings()) +
                    ",\"allowed\":" + std::to_string(report.allowed()) +
                    ",\"served\":[";
  for (std::size_t i = 0; i < report.served.size(); ++i) {
    const ServedFile& f = report.served[i];
    if (i) out += ",";
    out += "{\"name\":" + jsonString(displayName(f.name)) +
           ",\"contentType\":" + jsonString(f.contentType) +
           ",\"cache\":" + (f.longLived ? "\"year\"" : "\"every-load\"") +
           ",\"size\":" + std::to_string(f.size) + "}";
  }
  out += "],\"findings\":[";
  for (std::size_t i = 0; i < report.findings.size(); ++i) {
    const Finding& f = report.findings[i];
    if (i) out += ",";
    out += "{\"path\":" + jsonString(f.path);
    if (f.line) out += ",\"line\":" + std::to_string(f.line);
    out += ",\"severity\":" + jsonString(severityWord(f.severity)) +
           ",\"kind\":" + jsonString(f.kind);
    if (!f.url.empty()) out += ",\"url\":" + jsonString(displayName(f.url));
    if (!f.file.empty()) out += ",\"file\":" + jsonString(displayName(f.file));
    if (f.allowed) out += ",\"allowed\":" + jsonString(*f.allowed);
    out += ",\"message\":" + jsonString(f.message) + "}";
  }
  return out + "]}\n";
}

}  // namespace pack
