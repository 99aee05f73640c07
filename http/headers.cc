#include "http/headers.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "http/text.h"

namespace http {

void Headers::add(std::string_view name, std::string value) {
  // A request or a reply has about a dozen lines: room for them at once
  // spares the copies of every line that growing one by one would make.
  if (lines_.capacity() == 0) lines_.reserve(16);
  // The name made in its place, not made and then moved there.
  lines_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                      std::forward_as_tuple(std::move(value)));
}

void Headers::set(std::string_view name, std::string value) {
  const auto named = [&](const HeaderLine& line) {
    return equalsIgnoringCase(line.first, name);
  };
  const auto first = std::find_if(lines_.begin(), lines_.end(), named);
  if (first == lines_.end()) {
    add(name, std::move(value));
    return;
  }
  first->second = std::move(value);
  lines_.erase(std::remove_if(std::next(first), lines_.end(), named),
               lines_.end());
}

void Headers::del(std::string_view name) {
  std::erase_if(lines_, [&](const HeaderLine& line) {
    return equalsIgnoringCase(line.first, name);
  });
}

std::string_view Headers::get(std::string_view name) const {
  for (const auto& [n, v] : lines_) {
    if (equalsIgnoringCase(n, name)) return trimOws(v);
  }
  return {};
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : lines_) {
    if (equalsIgnoringCase(n, name)) out.push_back(trimOws(v));
  }
  return out;
}

std::size_t Headers::count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(lines_.begin(), lines_.end(), [&](const HeaderLine& line) {
        return equalsIgnoringCase(line.first, name);
      }));
}

}  // namespace http
