/*
 * Checks a game folder by putting its entries through the server's own rules and then following
 * the references in its pages, styles and scripts. checkGame drives one Checker: run lists and
 * sorts the names, entry judges each one, and the served text files are scanned after that. The
 * scan must come last, because reference looks in refused_ to tell a refused file from a missing
 * one. Findings collect in one Report, which formatText and formatJson turn into output.
 */
#include "pack/check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "http/target.h"
#include "pack/chromium_path.h"
#include "pack/references.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "server/cache_rule.h"
#include "server/page_policy.h"
#include "server/static_files.h"
#include "server/utf8.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

// Pages, styles and scripts bigger than this are not scanned: a game's own
// are far smaller, and the scan holds the whole file.
constexpr std::uint64_t kMaxScanBytes = 32 * 1024 * 1024;

// Goes through u8string so the bytes are read as UTF-8; a path built from a plain string would use
// the system's narrow encoding on Windows.
fs::path fsPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string kib(std::uint64_t bytes) {
  return std::to_string((bytes + 1023) / 1024) + " KiB";
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

std::string lower(std::string_view text) {
  std::string out;
  for (char c : text) out += lowerAscii(c);
  return out;
}

std::string tableList() {
  std::string out;
  for (const server::ContentType& t : server::contentTypes) {
    if (!out.empty()) out += " ";
    out += t.extension;
  }
  return out;
}

// The device word a candidate name starts with, as the player's system
// would name it.
std::string deviceWord(std::string_view name) {
  // Only the part before the first '.' or ':' counts, without trailing spaces: "con .txt" gives
  // "CON".
  std::string_view base = name.substr(0, name.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string out;
  for (char c : base) out += c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
  return out;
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

// What the gate makes of the path a browser requests for `name`: the
// refusal in the studio's words, or nullopt when the request reaches the
// static files with the name unchanged.
std::optional<std::string> escapingProblem(std::string_view name) {
  // Tested on the raw name, before any request path is made, because "a#b.png" would be cut to "a"
  // and the later tests would judge the wrong name.
  if (const std::size_t cut = name.find_first_of("#?");
      cut != std::string_view::npos) {
    return std::string("the browser reads '") + name[cut] +
           "' as the end of the file's address, so it never requests this "
           "name; rename the file without '#' and '?'";
  }
  const std::string requested = chromiumRequestPath(name);
  platform::Result<http::TargetParts> target =
      http::parseTarget("GET", requested);
  if (!target.ok()) {
    return "the browser requests " + displayName(requested) +
           ", which the server rejects as a malformed address (a '%' that "
           "starts no escape); rename the file without '%'";
  }
  if (target->rawPath) {
    return "the browser requests " + displayName(requested) +
           ", which the server refuses: the characters ! ' ( ) * [ ] go out "
           "unescaped, and the server admits only addresses in canonical "
           "escaping; rename the file without them";
  }
  // The decoded path has to give back the very name. If "a%20b.png" goes out as it stands, it
  // decodes to "a b.png", which is a different entry.
  if (target->path != "/" + std::string(name)) {
    return "the browser requests " + displayName(requested) +
           ", which names another file; rename the file without '%'";
  }
  return std::nullopt;
}

// Holds the state of one check: the folder, the report being built and the names refused so far.
// run moves the report out at the end, so each check takes a new Checker.
class Checker {
 public:
  explicit Checker(std::string gameDir) : dir_(std::move(gameDir)) {}

  // Returns a bad status only when the folder itself cannot be listed; problems inside it become
  // findings. report is assigned at the very end, so a failed run leaves it untouched.
  platform::Status run(Report& report) {
    std::error_code ec;
    const fs::path dir = fsPath(dir_);
    if (!fs::is_directory(dir, ec)) {
      return platform::Status(platform::Code::kNotFound,
                              dir_ + ": not a folder that can be read");
    }
    fs::directory_iterator it(dir, ec);
    if (ec) {
      return platform::Status(
          platform::Code::kOther,
          dir_ + ": cannot list the folder: " + ec.message());
    }
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name;
      try {
        const std::u8string u8 = it->path().filename().u8string();
        name.assign(u8.begin(), u8.end());
      } catch (const std::exception&) {
        // A Windows name that is not valid UTF-16 has no UTF-8 form.
        add("(a name that is not valid Unicode)", Severity::kError, "not-utf8",
            "the server serves only names in valid UTF-8; rename it");
        // Counted here because the name never reaches entry(), which counts the others.
        ++report_.entries;
        continue;
      }
      names.push_back(std::move(name));
    }
    if (ec) {
      return platform::Status(
          platform::Code::kOther,
          dir_ + ": cannot list the folder: " + ec.message());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) entry(name);

    // Asks for "/" as the server would, so an index.html that is present but is a folder or a link
    // is reported here as well.
    if (!serverServes(dir_, "/")) {
      add("index.html", Severity::kError, "missing-index",
          "missing: the launcher opens the game page index.html (lower case, "
          "beside the assets) and refuses to start without it; put the "
          "build's page there under that name");
    }
    // Every name in the list has been through entry() by now, so refused_ is filled. scanFile adds
    // only findings and leaves the served list alone while it is being walked.
    for (const ServedFile& file : report_.served) scanFile(file);

    // Stable, so findings with the same path and line keep the order they were found in. Those
    // without a line carry 0 and so come before the numbered ones.
    std::stable_sort(report_.findings.begin(), report_.findings.end(),
                     [](const Finding& a, const Finding& b) {
                       if (a.path != b.path) return a.path < b.path;
                       return a.line < b.line;
                     });
    report = std::move(report_);
    return platform::Status();
  }

 private:
  void add(std::string path, Severity severity, std::string kind,
           std::string message, std::size_t line = 0) {
    report_.findings.push_back(Finding{std::move(path), line, severity,
                                       std::move(kind), std::move(message)});
  }

  // The first test that fails ends the work on an entry, so it gets one error here at most. Where
  // a refusal pushes the name onto refused_, reference() can later say that the file is there but
  // not served.
  void entry(const std::string& name) {
    ++report_.entries;
    const std::string shown = displayName(name);
    const std::string path = platform::joinPath(dir_, name);
    // As in the server, a device name is refused before the entry is
    // looked at: on Windows, looking would reach the device.
    if (std::optional<bool> device = server::deviceCandidate(name);
        device && (*device || platform::isDeviceName(name))) {
      // deviceCandidate has three answers. No value lets the name go on, true refuses it
      // everywhere, and false leaves the decision to this system's isDeviceName.
      refused_.push_back(name);
      add(shown, Severity::kError, "device",
          "Windows takes this name for the device " + deviceWord(name) +
              ", so the server refuses it; rename the file");
      return;
    }
    platform::Result<platform::EntryKind> kind = platform::entryKind(path);
    if (!kind.ok()) {
      add(shown, Severity::kError, "unreadable",
          "cannot be looked at (" + kind.status().message() +
              "), so the server cannot serve it either; check its permissions");
      return;
    }
    switch (*kind) {
      case platform::EntryKind::kDirectory:
        refused_.push_back(name);
        add(shown + "/", Severity::kError, "subfolder",
            "a folder: the game is one flat folder and nothing inside a "
            "folder is served; move its files up beside index.html and refer "
            "to them by name");
        return;
      case platform::EntryKind::kLink:
        refused_.push_back(name);
        add(shown, Severity::kError, "link",
            "a link or junction: the server serves only ordinary files, "
            "never what a link points to; put the file itself here");
        return;
      case platform::EntryKind::kRegular:
        break;
      default:
        refused_.push_back(name);
        add(shown, Severity::kError, "not-a-file",
            "not an ordinary file (a device, pipe or socket), so it is never "
            "served; remove it from the build");
        return;
    }
    // nameProblem has already added the finding, so adding one here would report the name twice.
    if (std::optional<std::string> problem = nameProblem(name)) {
      refused_.push_back(name);
      return;
    }

    const std::string requested = chromiumRequestPath(name);
    platform::Result<http::TargetParts> target =
        http::parseTarget("GET", requested);
    if (!target.ok() || target->rawPath || !serverServes(dir_, target->path)) {
      // Every rule above passed, yet the server refuses it: say so rather
      // than guess.
      refused_.push_back(name);
      add(shown, Severity::kError, "refused",
          "the server does not serve this file; rename it");
      return;
    }
    const server::FileChoice choice =
        server::chooseFile(target->path, platform::isDeviceName);
    std::error_code ec;
    const std::uint64_t size = fs::file_size(fsPath(path), ec);
    // index.html is never long-lived, whatever longLivedName makes of it. file_size gives no
    // usable number on an error, so 0 is stored, which also keeps the size warning below from
    // firing.
    ServedFile file{name, std::string(choice.contentType),
                    name != "index.html" && server::longLivedName(name),
                    ec ? 0 : size};
    if (!file.longLived && file.size > kUncachedWarnBytes) {
      if (name == "index.html") {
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
    report_.served.push_back(std::move(file));
  }

  // Adds the finding for a name the server refuses; nullopt when the name
  // passes every rule.
  std::optional<std::string> nameProblem(const std::string& name) {
    const std::string shown = displayName(name);
    // Adds the finding and hands back its kind. add gets a copy of kind, because the return
    // statement moves the original out.
    auto refuse = [&](std::string kind, std::string message,
                      Severity severity = Severity::kError) {
      add(shown, severity, kind, std::move(message));
      return std::optional<std::string>(std::move(kind));
    };
    if (!server::validUtf8(name)) {
      return refuse("not-utf8",
                    "the name is not valid UTF-8, and the server opens no such "
                    "name; rename it");
    }
    if (name.starts_with('.')) {
      return refuse("leading-dot",
                    "names beginning with '.' are never served; leave the "
                    "file out of the build");
    }
    // The last dot decides, so "game.3fa9.js" has the extension ".js". Names starting with a dot
    // have been refused above, so something always stands before it.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
      return refuse("extension",
                    "no extension: the server sends only " + tableList() +
                        " files, so the game can never load it; leave it out "
                        "of the build",
                    Severity::kWarning);
    }
    const std::string extension = name.substr(dot);
    const auto row = std::find_if(
        std::begin(server::contentTypes), std::end(server::contentTypes),
        [&](const server::ContentType& t) { return t.extension == extension; });
    if (row == std::end(server::contentTypes)) {
      // A second look without regard to case, only to give better advice: "Logo.JS" is told to end
      // in ".js" if the table has that row.
      for (const server::ContentType& t : server::contentTypes) {
        if (lower(t.extension) == lower(extension)) {
          return refuse("extension-case",
                        "the server sends '" + std::string(t.extension) +
                            "' files only with that extension in lower case; "
                            "rename it to end in '" +
                            std::string(t.extension) + "'");
        }
      }
      // Tools leave source maps and licence notes beside a build; the game
      // never loads them, so only a reference to one is an error.
      return refuse("extension",
                    "'" + displayName(extension) +
                        "' is not a type the server sends, so the game can "
                        "never load it; leave it out of the build",
                    Severity::kWarning);
    }
    // entry() has already returned when deviceCandidate said true or this system's isDeviceName
    // agreed, so a value here can only be false, and having one at all is enough to refuse.
    if (std::optional<bool> device = server::deviceCandidate(name)) {
      // The system here does not take it for a device (the case above),
      // but Windows versions differ on names like this one, and the build
      // ships to all of them.
      const std::string word = deviceWord(name);
      return refuse("device",
                    "some Windows versions take this name for the device " +
                        word + " and refuse it; rename the file");
    }
    if (name.find_first_of("\\:") != std::string::npos) {
      return refuse("separator",
                    "'\\' and ':' separate folders and drives on Windows, so "
                    "the server never serves a name holding one; rename it");
    }
    if (std::optional<std::string> problem = escapingProblem(name)) {
      return refuse("escaping", std::move(*problem));
    }
    return std::nullopt;
  }

  // The kind of scan follows the extension, and other served types are skipped. Comparing the
  // endings exactly is enough, because nameProblem lets through only the table's own spelling.
  void scanFile(const ServedFile& file) {
    TextKind kind;
    if (file.name.ends_with(".html")) {
      kind = TextKind::kHtml;
    } else if (file.name.ends_with(".css")) {
      kind = TextKind::kCss;
    } else if (file.name.ends_with(".js")) {
      kind = TextKind::kScript;
    } else {
      return;
    }
    if (file.size > kMaxScanBytes) {
      add(file.name, Severity::kWarning, "not-scanned",
          "too big to scan for references (" + kib(file.size) + ")");
      return;
    }
    std::ifstream in(fsPath(platform::joinPath(dir_, file.name)),
                     std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    // A file that would not open has failed without reaching its end, which tells it apart from an
    // empty one; both leave text empty.
    if (!in && !in.eof()) {
      add(file.name, Severity::kError, "unreadable",
          "cannot be read, so the server cannot send it either; check its "
          "permissions");
      return;
    }
    for (const Reference& ref : scanReferences(text, kind)) {
      reference(file.name, ref);
    }
  }

  // The finding names the referring file and the line in it, not the target. Each test below
  // removes one class of reference, so what is left at the end is a plain file name that the
  // server does not serve.
  void reference(const std::string& from, const Reference& ref) {
    const std::string url = displayName(ref.url);
    auto error = [&](std::string kind, std::string message) {
      add(from, Severity::kError, std::move(kind), std::move(message),
          ref.line);
    };
    const std::string scheme = schemeOf(ref.url);
    // A "//host/x" address has no scheme of its own yet still names another host, so it needs the
    // second test.
    if (!scheme.empty() || ref.url.starts_with("//")) {
      if (ref.navigation) return;
      // These fetch no file. Others, data: among them, go on to the policy, which decides by the
      // kind of reference and the address.
      if (scheme == "javascript" || scheme == "mailto" || scheme == "tel" ||
          scheme == "about") {
        return;
      }
      if (!server::pagePolicyAllows(ref.kind, ref.url)) {
        error("cross-origin",
              "loads " + url +
                  " from another origin, which the game page's "
                  "policy blocks, so it never loads; put the file in the game "
                  "folder and refer to it by name");
      }
      return;
    }
    if (ref.url.starts_with('#')) return;  // a place in this page

    const std::string requested = chromiumRequestPath(ref.url);
    platform::Result<http::TargetParts> target =
        http::parseTarget("GET", requested);
    if (!target.ok() || target->rawPath) {
      error("escaping",
            "refers to " + url + ", which the browser requests as " +
                displayName(requested) +
                ", an address the server refuses; rename the file without "
                "! ' ( ) * [ ] % and refer to it by that name");
      return;
    }
    const std::string& path = target->path;
    // The online routes are the launcher's, not files.
    if (path == "/coop" || path.starts_with("/api/")) return;
    // Drops the leading '/'. An empty rest is the game page, and giving it its name lets the
    // lookup in refused_ and the messages below use it.
    std::string name = path.substr(1);
    if (name.empty()) name = "index.html";
    if (name.find('/') != std::string::npos) {
      error("folder-reference",
            "refers to " + url +
                " inside a folder, and the game is one flat "
                "folder: move the file up beside index.html and refer to it by "
                "name");
      return;
    }
    if (serverServes(dir_, path)) return;
    // Both sides are plain unescaped names compared byte for byte, so "Logo.png" does not match an
    // entry "logo.png".
    const bool present =
        std::find(refused_.begin(), refused_.end(), name) != refused_.end();
    if (present) {
      error("refused-reference",
            "refers to " + displayName(name) +
                ", which the server does not serve (see that entry)");
    } else {
      error("missing-reference",
            "refers to " + displayName(name) +
                ", which is not in the game folder; add it or fix the name");
    }
  }

  // The scheme of a URL as written, lower case; empty for a relative one.
  static std::string schemeOf(std::string_view url) {
    for (std::size_t i = 0; i < url.size(); ++i) {
      const char c = url[i];
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (c == ':' && i > 0) return lower(url.substr(0, i));
      const bool more =
          i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
      if (!letter && !more) break;
    }
    return {};
  }

  std::string dir_;
  Report report_;
  std::vector<std::string> refused_;  // entries present but not served
};

std::string jsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    // char may be signed; without the cast a byte such as 0xc3 could be negative and count as a
    // control byte.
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

}  // namespace

std::size_t Report::errors() const {
  return static_cast<std::size_t>(std::count_if(
      findings.begin(), findings.end(),
      [](const Finding& f) { return f.severity == Severity::kError; }));
}

// Relies on every finding being either an error or a warning.
std::size_t Report::warnings() const { return findings.size() - errors(); }

// Success means the check could be carried out, not that it found nothing; that is read from
// errors() and warnings().
platform::Result<Report> checkGame(const std::string& gameDir) {
  Report report;
  platform::Status s = Checker(gameDir).run(report);
  if (!s.ok()) return s;
  return report;
}

// Returns valid UTF-8 without control characters as it is. Otherwise the whole name is spelled out
// byte by byte, with everything outside printable ASCII as \x and two digits: "Zoë" followed by a
// newline becomes "Zo\xc3\xab\x0a". A backslash is not doubled, so the result is for reading and
// cannot always be turned back.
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
  // Served lines go in first, so within a path's group they stand above the findings; the map then
  // puts the paths in byte order.
  for (const ServedFile& f : report.served) {
    lines[displayName(f.name)].push_back(
        displayName(f.name) + ": served as " + f.contentType +
        (f.longLived ? ", kept by the browser for a year"
                     : ", fetched again on every load"));
  }
  for (const Finding& f : report.findings) {
    std::string line = f.path;
    if (f.line) line += ":" + std::to_string(f.line);
    line += f.severity == Severity::kError ? ": error: " : ": warning: ";
    lines[f.path].push_back(line + f.message);
  }
  std::string out;
  for (const auto& [path, group] : lines) {
    for (const std::string& line : group) out += line + "\n";
  }
  const std::size_t errors = report.errors();
  const std::size_t warnings = report.warnings();
  out += std::to_string(report.entries) +
         (report.entries == 1 ? " entry, " : " entries, ") +
         std::to_string(report.served.size()) + " served; " +
         std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
         std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings") +
         "\n";
  return out;
}

// Names and messages go through jsonString, while the fixed words and numbers need no escaping. A
// comma is written before each element but the first, so an empty list comes out as [].
std::string formatJson(const Report& report) {
  std::string out = "{\"entries\":" + std::to_string(report.entries) +
                    ",\"errors\":" + std::to_string(report.errors()) +
                    ",\"warnings\":" + std::to_string(report.warnings()) +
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
    // The line key is left out when there is no line, so a reader must treat it as optional.
    if (f.line) out += ",\"line\":" + std::to_string(f.line);
    out += std::string(",\"severity\":") +
           (f.severity == Severity::kError ? "\"error\"" : "\"warning\"") +
           ",\"kind\":" + jsonString(f.kind) +
           ",\"message\":" + jsonString(f.message) + "}";
  }
  return out + "]}\n";
}

}  // namespace pack
