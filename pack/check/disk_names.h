// Names as the player's Windows disk holds them. An install made on any
// system reaches the player through the installer or the zip, and arrives
// only under names Windows keeps as they are: it refuses some names and
// drops parts of others, an extractor reads '\' and ':' as a path's or a
// stream's, and a file system that ignores letter case keeps one file of
// two whose names differ in case alone. Pure, apart from the system's fold
// of letter case (platform::foldNameCase); thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pack {

// Why `name`, one part of a path (no '/'), cannot name a file or folder on
// the player's disk, or "": empty, "." or "..", a control character, one
// of < > : " \ | ? *, a leading space or a trailing space or '.' (Windows
// drops them), or what Windows may take for a device (the server's own
// candidates: CON, NUL.txt, COM1 .js, ...).
std::string diskNameProblem(std::string_view name);

// The same for every part of a '/'-separated path, which must be UTF-8.
std::string diskPathProblem(std::string_view path);

// The pairs among `names` that differ only in letter case as Windows
// compares names, each with the name first in byte order first, the pairs
// in that order too. Giving it the entries of each folder is enough: two
// paths that meet part in a folder where their first differing parts meet.
std::vector<std::pair<std::string, std::string>> caseTwins(
    std::vector<std::string> names);

// What a pair of caseTwins means, naming both.
std::string caseTwinProblem(std::string_view a, std::string_view b);

}  // namespace pack
