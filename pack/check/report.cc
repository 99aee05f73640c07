/*
 * Turns a finished Report into text for a person, one JSON object or GitHub annotations. The
 * formatters only read the report, and each takes its error, warning and allowed counts from the
 * Report methods, which go through the findings again on every call, so the counts cannot lag
 * behind the list. An allowed finding leaves the error and warning counts; the text and JSON still
 * show it with its reason, while the GitHub form drops it. Text and GitHub output end in the same
 * summary line.
 */
#include "pack/check/report.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "http/text.h"

namespace pack {
namespace {

using Json = nlohmann::ordered_json;  // keys in the order written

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

std::string place(const Finding& f) {
  return f.line ? f.path + ":" + std::to_string(f.line) : f.path;
}

// The message without its fix, for a line under the fix it shares.
std::string cause(const Finding& f) {
  const std::string tail = "; " + f.fix;
  // With the message "not served; rename it" and the fix "rename it" this leaves "not served". A
  // message that does not end in its fix is kept whole, so no text is lost.
  return f.message.ends_with(tail)
             ? f.message.substr(0, f.message.size() - tail.size())
             : f.message;
}

std::string summary(const Report& report) {
  return plural(report.entries, "entry", "entries") + ", " +
         std::to_string(report.served.size()) + " served; " +
         plural(report.errors(), "error", "errors") + ", " +
         plural(report.warnings(), "warning", "warnings") + ", " +
         std::to_string(report.allowed()) + " allowed\n";
}

// GitHub's workflow-command escaping: the message, and (more strictly) a
// property's value.
std::string githubData(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Each character is looked at once, so the '%' of an escape just written is not escaped again:
    // "50%" and a line break become "50%25%0A". A raw line break would end the workflow command
    // and cut the message short.
    if (c == '%') {
      out += "%25";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

std::string githubProperty(std::string_view text) {
  std::string out;
  // Adds to githubData's output the two characters that delimit properties, and leaves its '%'
  // alone: "a,b:1%" becomes "a%2Cb%3A1%25".
  for (const char c : githubData(text)) {
    if (c == ':') {
      out += "%3A";
    } else if (c == ',') {
      out += "%2C";
    } else {
      out += c;
    }
  }
  return out;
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

std::string displayName(std::string_view name) {
  if (http::validUtf8(name)) {
    bool plain = true;
    for (char ch : name) {
      // Where char is signed, without the cast the bytes of a multi-byte character would compare
      // below 0x20, and a name such as "Zoë" would count as not plain.
      const auto c = static_cast<unsigned char>(ch);
      plain = plain && c >= 0x20 && c != 0x7f;
    }
    if (plain) return std::string(name);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // One bad byte or control character sends the whole name here, so its valid non-ASCII characters
  // are escaped as well: "ë" followed by a tab comes out as "\xc3\xab\x09".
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
  // Findings that share a fix (and a severity) print it once, above their
  // places; each place keeps its own cause.
  std::map<std::pair<Severity, std::string>, std::vector<const Finding*>>
      shared;
  for (const Finding& f : report.findings) {
    if (!f.allowed && !f.fix.empty()) {
      // Holds pointers into report.findings, which stays unchanged for the whole call. They are
      // added in report order, so a group's front is its first place.
      shared[{f.severity, f.fix}].push_back(&f);
    }
  }
  // Served files and findings, one entry after another; a group of
  // findings where its first place is.
  std::map<std::string, std::vector<std::string>> lines;
  for (const ServedFile& f : report.served) {
    lines[displayName(f.name)].push_back(
        displayName(f.name) + ": served as " + f.contentType +
        (f.longLived ? ", kept by the browser for a year"
                     : ", fetched again on every load"));
  }
  for (const Finding& f : report.findings) {
    std::string line;
    if (!f.allowed && !f.fix.empty()) {
      // The key is present, since the first loop used the same condition. A group of one falls
      // through to the ordinary line below.
      const std::vector<const Finding*>& group = shared[{f.severity, f.fix}];
      if (group.size() > 1) {
        // Compares addresses, not contents: the first finding prints for the whole group and the
        // others are skipped here.
        if (group.front() != &f) continue;
        line = std::string(severityWord(f.severity)) + ", " +
               std::to_string(group.size()) + " places: " + f.fix;
        for (const Finding* g : group)
          line += "\n  " + place(*g) + ": " + cause(*g);
        lines[f.path].push_back(std::move(line));
        continue;
      }
    }
    line = place(f) + ": " +
           std::string(f.allowed ? "allowed" : severityWord(f.severity)) +
           ": " + f.message;
    if (f.allowed) line += " (allowed: " + *f.allowed + ")";
    lines[f.path].push_back(std::move(line));
  }
  std::string out;
  for (const auto& [path, group] : lines) {
    for (const std::string& line : group) out += line + "\n";
  }
  return out + summary(report);
}

std::string formatGithub(const Report& report, std::string_view gameDir) {
  std::string dir(gameDir);
  while (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
  std::string out;
  for (const Finding& f : report.findings) {
    if (f.allowed) continue;  // the studio has decided
    // A path of "." is the game folder itself. With trailing slashes gone from dir, "game//" and
    // "index.html" give "game/index.html".
    std::string file = f.path == "." ? dir : dir + "/" + f.path;
    if (file.ends_with('/')) file.pop_back();
    // GitHub has no suggestion command; notice is its mildest annotation.
    out += "::" +
           std::string(f.severity == Severity::kSuggestion
                           ? "notice"
                           : severityWord(f.severity)) +
           " file=" + githubProperty(file);
    if (f.line) out += ",line=" + std::to_string(f.line);
    out += ",title=" + githubProperty("marrowfields-pack " + f.kind) +
           "::" + githubData(f.message) + "\n";
  }
  return out + summary(report);
}

std::string formatJson(const Report& report) {
  Json served = Json::array();
  for (const ServedFile& f : report.served) {
    Json file = Json::object();
    file["name"] = displayName(f.name);
    file["contentType"] = f.contentType;
    file["cache"] = f.longLived ? "year" : "every-load";
    file["size"] = f.size;
    served.push_back(std::move(file));
  }
  Json findings = Json::array();
  for (const Finding& f : report.findings) {
    Json finding = Json::object();
    finding["path"] = f.path;
    // Line, url, file and allowed are left out when they have nothing to say, so a reader tests
    // for the key and not for an empty value.
    if (f.line) finding["line"] = f.line;
    finding["severity"] = severityWord(f.severity);
    finding["kind"] = f.kind;
    if (!f.url.empty()) finding["url"] = displayName(f.url);
    if (!f.file.empty()) finding["file"] = displayName(f.file);
    if (f.allowed) finding["allowed"] = *f.allowed;
    finding["message"] = f.message;
    findings.push_back(std::move(finding));
  }
  Json out = Json::object();
  out["entries"] = report.entries;
  out["errors"] = report.errors();
  out["warnings"] = report.warnings();
  out["allowed"] = report.allowed();
  out["served"] = std::move(served);
  out["findings"] = std::move(findings);
  // A message or an allow file's reason may quote bytes that are not
  // UTF-8 (a system's error text, the allow file's own line); JSON holds
  // only UTF-8, so such a byte is written as U+FFFD.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace pack
