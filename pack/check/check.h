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

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pack/check/report.h"
#include "platform/status.h"

namespace pack {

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

}  // namespace pack
