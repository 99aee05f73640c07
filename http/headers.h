// Header fields as HTTP carries them: ordered name and value lines, a name
// repeated as often as it came (each "Set-Cookie" on its own line). One
// shape for request headers, reply headers and the header lines of an
// upstream reply. Not thread-safe; the owner's thread uses it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using HeaderLine = std::pair<std::string, std::string>;

class Headers {
 public:
  Headers() = default;
  explicit Headers(std::vector<HeaderLine> lines) : lines_(std::move(lines)) {}

  // Appends a line; earlier lines of the name stay.
  void add(std::string_view name, std::string value);

  // The first line of the name takes the value and keeps its place; every
  // later line of the name goes. Appends when there is none.
  void set(std::string_view name, std::string value);

  // Removes every line of the name.
  void del(std::string_view name);

  // The first value of the name without the spaces and tabs around it;
  // empty text when there is none. Names compare without regard to ASCII
  // letter case.
  std::string_view get(std::string_view name) const;

  // Every value of the name, in order, trimmed as get() trims.
  std::vector<std::string_view> values(std::string_view name) const;

  std::size_t count(std::string_view name) const;
  bool has(std::string_view name) const { return count(name) != 0; }

  // Removes every line but keeps the room they took, for the next message
  // of a connection.
  void clear() { lines_.clear(); }

  // The lines as they are held, values untrimmed.
  const std::vector<HeaderLine>& lines() const { return lines_; }

 private:
  std::vector<HeaderLine> lines_;
};

}  // namespace http
