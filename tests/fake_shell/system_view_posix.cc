#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "tests/fake_shell/system_view.h"

extern char** environ;

namespace e2e {
namespace {

std::string linkTarget(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n < 0) return "closed";
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<std::string> rawCommandLine() { return std::nullopt; }

std::vector<std::string> environmentEntries() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

std::vector<std::string> standardHandles() {
  return {linkTarget(0), linkTarget(1), linkTarget(2)};
}

std::vector<std::string> otherHandles() {
  std::vector<std::string> found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return {"cannot list /proc/self/fd"};
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;  // "." and ".."
    if (fd <= 2 || fd == own) continue;
    found.push_back(std::to_string(fd) + " -> " +
                    linkTarget(static_cast<int>(fd)));
  }
  ::closedir(dir);
  return found;
}

}  // namespace e2e
