/*
 * Turns a reference as written into the path the browser would ask for. The fragment and query are
 * cut off and backslashes turned first, so that the split at "/" sees the real segments. Each
 * segment is then dropped, made to remove its parent, or escaped byte by byte and kept, and the
 * kept ones are joined again at the end.
 */
#include "pack/scan/chromium_path.h"

#include <vector>

#include "http/text.h"

namespace pack {
namespace {

bool escapedByChromium(unsigned char c) {
  return c < 0x20 || c >= 0x7f ||
         std::string_view(" \"<>^`{|}").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

// One segment's bytes as Chromium writes them.
std::string escapeSegment(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const auto c = static_cast<unsigned char>(segment[i]);
    // An escape needs two more bytes in the segment: for "%4" at its end the test fails and the
    // "%" goes out as written.
    if (c == '%' && i + 2 < segment.size()) {
      const int high = http::hexDigitValue(segment[i + 1]);
      const int low = http::hexDigitValue(segment[i + 2]);
      if (high >= 0 && low >= 0) {
        const auto decoded = static_cast<unsigned char>(high * 16 + low);
        if (unreserved(decoded)) {
          out += static_cast<char>(decoded);
        } else {
          out.append(segment.substr(i, 3));
        }
        i += 2;
        continue;
      }
    }
    if (escapedByChromium(c)) {
      http::appendPercentByte(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// "." and ".." also count in their escaped forms ("%2e").
bool isDot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

// Tries each spelling of the first dot and leaves the second to isDot(), so mixed forms such as
// ".%2E" count too.
bool isDotDot(std::string_view segment) {
  if (segment.size() < 2) return false;
  for (std::string_view first : {".", "%2e", "%2E"}) {
    if (!segment.starts_with(first)) continue;
    if (isDot(segment.substr(first.size()))) return true;
  }
  return false;
}

}  // namespace

std::string chromiumRequestPath(std::string_view reference) {
  reference = reference.substr(0, reference.find('#'));
  reference = reference.substr(0, reference.find('?'));
  std::string slashed(reference);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }

  std::vector<std::string> segments;
  std::string_view rest = slashed;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  bool trailingSlash = rest.empty();
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (isDotDot(segment)) {
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end names a folder: "a/b/.." keeps only "a" and gives "/a/".
      trailingSlash = true;
    } else if (isDot(segment)) {
      trailingSlash = true;
    } else {
      // Empty segments are kept: "a//b" stays "/a//b", and the one after a last "/" gives the path
      // its closing slash.
      segments.push_back(escapeSegment(segment));
      trailingSlash = false;
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }

  std::string path;
  for (const std::string& segment : segments) path += "/" + segment;
  if (path.empty() || trailingSlash) path += "/";
  return path;
}

}  // namespace pack
