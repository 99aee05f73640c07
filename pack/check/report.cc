#include "pack/check/report.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "server/utf8.h"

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
    if (f.line) {
      line += ':';
      line += std::to_string(f.line);
    }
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
