// What the check found, and the ways it is written out: lines for a
// person, one JSON object for a studio's CI, GitHub's annotations. Shared by
// everything that makes or reads findings (the check's own rooms, install), so
// that none of them needs the check itself. Pure; thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pack {

enum class Severity { kError, kWarning, kSuggestion };

struct Finding {
  std::string path;      // the entry, '/'-separated from the game folder
  std::size_t line = 0;  // in `path`, for a reference; 0 otherwise
  Severity severity = Severity::kError;
  std::string kind;     // a stable word for machines, e.g. "subfolder"
  std::string message;  // what happens, and what to do
  // The part of `message` that says what to do (its end, after "; "), or
  // empty: findings with the same kind and fix share a cause and a fix.
  std::string fix;
  // For a reference: the URL as written, and the file of the build it
  // resolves to ('/'-separated, decoded), when it names one.
  std::string url;
  std::string file;
  // The allow file's reason, when one of its lines names this finding.
  std::optional<std::string> allowed;
};

// An entry that the server serves.
struct ServedFile {
  std::string name;
  std::string contentType;
  bool longLived = false;  // kept by the browser for a year
  std::uint64_t size = 0;
};

struct Report {
  std::vector<ServedFile> served;  // by name
  std::vector<Finding> findings;   // by path, then line
  std::size_t entries = 0;         // everything the folder holds, inside
                                   // subfolders too
  // What an install leaves out, by path: every file that is not served,
  // inside subfolders too, and the game folder's subfolders (with a
  // trailing "/").
  std::vector<std::string> leftOut;
  std::size_t errors() const;    // not allowed
  std::size_t warnings() const;  // not allowed
  std::size_t allowed() const;
};

// One line per served file and per finding, then a summary line; findings
// that share a fix print it once, with their places under it.
std::string formatText(const Report& report);

// The same as one JSON object.
std::string formatJson(const Report& report);

// Each finding not allowed as a GitHub Actions workflow annotation
// ("::error file=GAME_DIR/PATH,line=N,title=...::MESSAGE"), then the
// summary line.
std::string formatGithub(const Report& report, std::string_view gameDir);

// A name as the studio can read it: bytes that are not UTF-8 as "\xNN".
std::string displayName(std::string_view name);

}  // namespace pack
