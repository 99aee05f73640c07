/*
 * Looks for names that would not reach a Windows disk unchanged and words each problem for the
 * person who must rename the file. A path is cut at each '/' and its parts go through the test for
 * one name, where the first problem found ends the search and an empty string means there is none.
 * Names that collide by letter case show up only when a whole list is compared, so they are found
 * separately, as pairs that the message function then puts into words.
 */
#include "pack/check/disk_names.h"

#include <algorithm>
#include <map>

#include "http/text.h"
#include "platform/file.h"
#include "server/static_files.h"

namespace pack {

std::string diskNameProblem(std::string_view name) {
  if (name.empty()) return "an empty name";
  if (name == "." || name == "..") {
    return "a '" + std::string(name) +
           "' part, which an extractor follows out of its folder";
  }
  for (char c : name) {
    // Where char is signed, the bytes of a UTF-8 letter are negative and would pass for control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return "holds a control character";
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      return std::string("holds '") + c +
             "', which Windows does not allow in a name (an extractor takes "
             "'\\' for a folder and ':' for a drive or a stream)";
    }
  }
  if (name.back() == '.' || name.back() == ' ' || name.front() == ' ') {
    return "begins with a space or ends with a space or '.', which Windows "
           "drops";
  }
  if (server::deviceCandidate(name)) return "a Windows device name";
  return {};
}

std::string diskPathProblem(std::string_view path) {
  if (!http::validUtf8(path)) return "not UTF-8";
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view name = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos
                                               : slash - start);
    // Empty parts are tested too, so "/a", "a//b" and "a/" all give "an empty name".
    if (std::string p = diskNameProblem(name); !p.empty()) return p;
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

std::vector<std::pair<std::string, std::string>> caseTwins(
    std::vector<std::string> names) {
  // In byte order, so that a folder listed in any order gives one answer.
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, std::string>> twins;
  std::map<std::string, std::size_t> first;  // folded name -> its first
  for (std::size_t i = 0; i < names.size(); ++i) {
    // emplace leaves an existing entry alone, so every later twin is paired with the first:
    // "A.png", "a.PNG" and "a.png" give (A.png, a.PNG) and (A.png, a.png). A name listed twice
    // would pair with itself.
    const auto [at, added] = first.emplace(platform::foldNameCase(names[i]), i);
    if (!added) twins.emplace_back(names[at->second], names[i]);
  }
  return twins;
}

std::string caseTwinProblem(std::string_view a, std::string_view b) {
  return std::string(a) + " and " + std::string(b) +
         " differ only in letter case, which Windows ignores: the player's "
         "disk keeps one of them, and the other is lost; rename one (and what "
         "refers to it)";
}

}  // namespace pack
