/*
 * Turns the allow file's text into a list of allowances and then applies them to the findings of a
 * check. Parsing is all or nothing: the first bad line ends it with an error that names the file
 * and line. Applying changes the findings in place and appends a warning for each allowance that
 * matched nothing. checkGame parses before it walks the folder and sorts after applying, so the
 * appended warnings need no order here.
 */
#include "pack/check/allow.h"

#include "http/text.h"

namespace pack {
namespace {

// Allowance lines past this are refused; a line number this big is no
// line of a game's file.
constexpr std::uint64_t kMaxLineNumber = 1'000'000'000;

}  // namespace

platform::Result<std::vector<Allowance>> parseAllowFile(
    std::string_view text, std::string_view fileName) {
  auto invalid = [&](std::size_t at, std::string why) {
    return platform::Status(
        platform::Code::kInvalid,
        std::string(fileName) + ":" + std::to_string(at) + ": " + why);
  };
  if (text.size() > kMaxAllowFileBytes) {
    return platform::Status(platform::Code::kInvalid,
                            std::string(fileName) + ": bigger than " +
                                std::to_string(kMaxAllowFileBytes >> 10) +
                                " KiB");
  }
  std::vector<Allowance> out;
  std::size_t at = 0;
  while (!text.empty()) {
    // Blank and comment lines count too, so the number agrees with what an editor shows.
    ++at;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view()
                                         : text.substr(end + 1);
    if (line.size() > kMaxAllowLineBytes) {
      return invalid(
          at, "longer than " + std::to_string(kMaxAllowLineBytes) + " bytes");
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = http::trimOws(line);
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t hash = line.find(" #");
    const std::string_view reason = hash == std::string_view::npos
                                        ? ""
                                        : http::trimOws(line.substr(hash + 2));
    if (reason.empty()) {
      return invalid(at,
                     "no reason: write PATH:LINE: NAME # REASON, the "
                     "reason saying why the finding does not break the game");
    }
    const std::string_view head = http::trimOws(line.substr(0, hash));
    const std::size_t colon = head.find(": ");
    if (colon == std::string_view::npos || colon == 0) {
      return invalid(at, "not in the form PATH:LINE: NAME # REASON");
    }
    Allowance a;
    a.at = at;
    a.reason = std::string(reason);
    a.name = std::string(http::trimOws(head.substr(colon + 2)));
    std::string_view where = head.substr(0, colon);
    if (const std::size_t last = where.rfind(':');
        last != std::string_view::npos && last > 0) {
      if (std::optional<std::uint64_t> n =
              http::parseDigits(where.substr(last + 1))) {
        // Zero is how a finding without a line is stored, so it cannot be written as a line
        // number.
        if (*n == 0 || *n > kMaxLineNumber) {
          return invalid(at, "no such line number");
        }
        a.line = static_cast<std::size_t>(*n);
        where = where.substr(0, last);
      }
    }
    a.path = std::string(where);
    if (a.name.empty()) return invalid(at, "no NAME before the reason");
    out.push_back(std::move(a));
  }
  return out;
}

void applyAllowances(const std::vector<Allowance>& allowances,
                     std::string_view allowFile,
                     std::vector<Finding>& findings) {
  // Held apart until the loop ends, so that no later allowance can match a warning made here.
  std::vector<Finding> unmatched;
  for (const Allowance& a : allowances) {
    bool matched = false;
    for (Finding& f : findings) {
      // A finding with neither URL nor file is about the entry itself, so its path stands in as
      // the name.
      const bool names = f.url.empty() && f.file.empty()
                             ? a.name == f.path
                             : a.name == f.url || a.name == f.file;
      if (f.path == a.path && f.line == a.line && names) {
        // The search goes on after a match: one allowance marks every finding it fits, and of two
        // that fit the same finding the later reason stays.
        f.allowed = a.reason;
        matched = true;
      }
    }
    if (!matched) {
      Finding f;
      f.path = std::string(allowFile);
      f.line = a.at;
      f.severity = Severity::kWarning;
      f.kind = "allow-unused";
      f.message = "allows " + a.name + " in " + a.path +
                  (a.line ? ":" + std::to_string(a.line) : std::string()) +
                  ", which the check does not find; remove the line or fix "
                  "it";
      unmatched.push_back(std::move(f));
    }
  }
  for (Finding& f : unmatched) findings.push_back(std::move(f));
}

}  // namespace pack
