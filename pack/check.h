// The studio's check of a web build: what the game's own local server will
// do with each entry of the folder, and which references in the game's
// pages, styles and scripts cannot work under the page policy or the flat
// layout. Every verdict comes from the server library's own rules (the
// file-name choice, the content types, the device-name test, the gate's
// canonical escaping, the caching rule and the page policy), so the check
// and the server cannot disagree.
//
// Reads the folder; writes nothing. Thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace pack {

enum class Severity { kError, kWarning };

struct Finding {
  std::string path;      // the entry, as the studio reads it
  std::size_t line = 0;  // in `path`, for a reference; 0 otherwise
  Severity severity = Severity::kError;
  std::string kind;     // a stable word for machines, e.g. "subfolder"
  std::string message;  // what happens, and what to do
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
  std::size_t entries = 0;         // everything the folder holds
  std::size_t errors() const;
  std::size_t warnings() const;
};

// Files fetched again on every load above this size slow every start.
inline constexpr std::uint64_t kUncachedWarnBytes = 256 * 1024;

// Checks the game folder. An error only when the folder itself cannot be
// read (missing, not a folder, not listable).
platform::Result<Report> checkGame(const std::string& gameDir);

// One line per served file and per finding, then a summary line.
std::string formatText(const Report& report);

// The same as one JSON object.
std::string formatJson(const Report& report);

// A name as the studio can read it: bytes that are not UTF-8 as "\xNN".
std::string displayName(std::string_view name);

}  // namespace pack
