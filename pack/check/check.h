// The studio's check of a web build: what the game's own local server will
// do with each entry of the folder (subfolders included, so one run shows
// every problem), and which references in the game's pages, styles and
// scripts cannot work under the page policy or the flat layout. Which
// names the server serves comes from the server library itself
// (server::chooseFile and its reasons, the content types, the device-name
// test, the gate's canonical escaping, the caching rule and the page
// policy); the check only words each reason and adds a stricter device
// policy of its own, so the check and the server cannot disagree.
//
// Reads the folder and the allow file; writes nothing. Thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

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

// Files fetched again on every load above this size slow every start.
inline constexpr std::uint64_t kUncachedWarnBytes = 256 * 1024;

// The allow file beside the game folder that check and install read when
// no --allow is given.
inline constexpr std::string_view kAllowFileName = "marrowfields-pack.allow";
std::string defaultAllowFile(const std::string& gameDir);

struct CheckOptions {
  // The allow file to read; nullopt reads defaultAllowFile(gameDir) when
  // it exists. A file that is given must exist.
  std::optional<std::string> allowFile;
};

// Checks the game folder. An error only when the folder itself cannot be
// read (missing, not a folder, not listable) or the allow file is
// unreadable or malformed.
platform::Result<Report> checkGame(const std::string& gameDir,
                                   const CheckOptions& options = {});

// One line per served file and per finding, then a summary line.
std::string formatText(const Report& report);

// The same as one JSON object.
std::string formatJson(const Report& report);

// A name as the studio can read it: bytes that are not UTF-8 as "\xNN".
std::string displayName(std::string_view name);

}  // namespace pack
