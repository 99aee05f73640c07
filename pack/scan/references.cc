/*
 * Judges by spelling alone whether a string constant looks like the path of a file a game loads.
 * pathShaped is a chain of rejections over a shrinking view: length and characters first, then
 * scheme and host are stripped, query and fragment cut, and what is left is checked for stray
 * colons, bad percent escapes and a known extension. It relies on schemeEnd to tell "https:" from
 * an ordinary path. Nothing is copied or kept between calls.
 */
#include "pack/scan/references.h"

#include <algorithm>
#include <iterator>

#include "http/text.h"

namespace pack {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The extensions of files games load. A dotted word with another ending
// is far more often code or a tool's name ("console.log", "module.exports",
// Emscripten's "./this.program", "/yarn.lock").
constexpr std::string_view kAssetExtensions[] = {
    "html", "htm",  "js",    "mjs",  "cjs",  "css",   "json",        "wasm",
    "data", "bin",  "glb",   "gltf", "png",  "jpg",   "jpeg",        "webp",
    "avif", "gif",  "svg",   "bmp",  "ico",  "cur",   "tif",         "tiff",
    "ktx",  "ktx2", "basis", "dds",  "hdr",  "exr",   "mp3",         "ogg",
    "oga",  "opus", "wav",   "m4a",  "aac",  "flac",  "weba",        "mp4",
    "webm", "ogv",  "mov",   "m4v",  "woff", "woff2", "ttf",         "otf",
    "eot",  "txt",  "xml",   "csv",  "tsv",  "atlas", "fnt",         "tmx",
    "tsx",  "tmj",  "tsj",   "ldtk", "glsl", "vert",  "frag",        "wgsl",
    "obj",  "mtl",  "fbx",   "dae",  "stl",  "ply",   "zip",         "gz",
    "pck",  "midi", "mid",   "yaml", "yml",  "toml",  "webmanifest", "pdf",
};

bool knownExtension(std::string_view ext) {
  return std::any_of(
      std::begin(kAssetExtensions), std::end(kAssetExtensions),
      [&](std::string_view e) { return http::equalsIgnoringCase(e, ext); });
}

}  // namespace

namespace scan {

std::size_t schemeEnd(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return std::string_view::npos;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') return i;
    // A '/' ends the search, so in "a/b:c" the colon is not taken for the end of a scheme.
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') break;
  }
  return std::string_view::npos;
}

}  // namespace scan

bool pathShaped(std::string_view s) {
  if (s.empty() || s.size() > scan::kMaxLiteralBytes) return false;
  for (const char c : s) {
    // Unsigned, so the bytes of a UTF-8 name (0x80 and up) do not turn negative and fail the
    // control-character test.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
    if (std::string_view("\"'`<>\\{}|^,;*$![]").find(c) !=
        std::string_view::npos) {
      return false;
    }
  }
  std::string_view path = s;
  bool otherOrigin = false;
  if (path.starts_with("//")) {
    otherOrigin = true;
    path.remove_prefix(2);
  } else if (const std::size_t colon = scan::schemeEnd(path);
             colon != std::string_view::npos) {
    const std::string_view scheme = path.substr(0, colon);
    if (!http::equalsIgnoringCase(scheme, "http") &&
        !http::equalsIgnoringCase(scheme, "https")) {
      return false;
    }
    if (path.substr(colon, 3) != "://") return false;
    otherOrigin = true;
    path.remove_prefix(colon + 3);
  }
  // Cut before the host is sought: "//host?x=/a.png" becomes "host", which has no path and is
  // refused.
  path = path.substr(0, path.find_first_of("?#"));
  if (otherOrigin) {
    const std::size_t slash = path.find('/');
    if (slash == 0 || slash == std::string_view::npos) return false;
    path.remove_prefix(slash);
  }
  if (path.empty() || path.find(':') != std::string_view::npos) return false;
  for (std::size_t at = path.find('%'); at != std::string_view::npos;
       at = path.find('%', at + 1)) {
    // Both digits must exist: in "a%2" the '%' is at 1 and 1 + 2 reaches the size, 3, so nothing
    // is read past the end.
    if (at + 2 >= path.size() || http::hexDigitValue(path[at + 1]) < 0 ||
        http::hexDigitValue(path[at + 2]) < 0) {
      return false;  // "%s.png", a format, not a name
    }
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view last =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A name that begins with a dot is a suffix (".lazy.wasm") or hidden.
  const std::size_t dot = last.rfind('.');
  if (last.starts_with('.') || dot == std::string_view::npos) return false;
  return knownExtension(last.substr(dot + 1));
}

}  // namespace pack
