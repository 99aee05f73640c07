/*
 * Reads the parts of a URL by plain text search, checking no more than the scheme's characters;
 * namesOrigin rests on urlScheme, and each function stands alone otherwise.
 */
#include "pack/scan/url.h"

#include "http/text.h"

namespace pack {

std::string urlScheme(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // A colon counts only after at least one scheme character. "a/b:c" stops at the "/" and yields
    // no scheme.
    if (c == ':' && i > 0) return http::toLowerAscii(url.substr(0, i));
    const bool more =
        i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
    if (!letter && !more) break;
  }
  return {};
}

bool namesOrigin(std::string_view url) {
  return !urlScheme(url).empty() || url.starts_with("//");
}

std::string urlHost(std::string_view url) {
  const std::size_t slashes = url.find("//");
  if (slashes == std::string_view::npos) return {};
  std::string_view rest = url.substr(slashes + 2);
  // Cut before looking for "@", so one in the path is not taken for user information: "//h/a@b"
  // gives "h".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest.remove_prefix(at + 1);
  }
  return http::toLowerAscii(rest);
}

std::string urlFolder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos
             ? std::string()
             : std::string(path.substr(0, slash + 1));
}

}  // namespace pack
