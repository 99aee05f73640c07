// The walk of a game folder, subfolders included: every entry once, with
// its kind as the server's own entry test sees it (links not followed),
// and device names never looked at, since on Windows looking reaches the
// device. Reads the folder through platform/ only. Thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/status.h"

namespace pack {

struct GameEntry {
  std::string path;  // '/'-separated from the game folder, no trailing '/'
  std::string name;  // the last part of `path`
  platform::EntryKind kind = platform::EntryKind::kOther;
  bool exact = true;    // false: the system's name has no UTF-8 form
  bool device = false;  // a device name, not looked at
  // Why the entry (a file's content, a folder's list) could not be read,
  // or "".
  std::string problem;
  std::uint64_t size = 0;
  std::size_t depth = 0;  // 0 for the game folder's own entries
};

struct GameWalk {
  std::vector<GameEntry> entries;  // by path
  // Why the walk stopped early (too deep, too many entries), or "".
  std::string stopped;
};

// Bounds on the walk: far past any web build.
inline constexpr std::size_t kMaxWalkDepth = 32;
inline constexpr std::size_t kMaxWalkEntries = 200000;

// Fails only when the game folder itself cannot be listed.
platform::Result<GameWalk> walkGame(const std::string& gameDir);

// The system path of an entry.
std::string systemPath(const std::string& gameDir, const std::string& path);

}  // namespace pack
