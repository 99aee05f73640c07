// The static game files: one flat game directory served to the browser,
// with the content types of a fixed table, the game page's content
// security policy, long-lived caching for hashed asset names, and
// conditional and single-range requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"

namespace server {

struct ContentType {
  std::string_view extension;  // with its leading dot, compared exactly
  std::string_view value;
};

// Every extension the game directory may serve; there is no default.
inline constexpr ContentType contentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".jpg", "image/jpeg"},
    {".png", "image/png"},
    {".webp", "image/webp"},
    {".woff2", "font/woff2"},
    {".bin", "application/octet-stream"},
    {".glb", "model/gltf-binary"},
    {".mp3", "audio/mpeg"},
    {".wasm", "application/wasm"},
    {".json", "application/json"},
    {".ico", "image/x-icon"},
};

// The game page's "Content-Security-Policy".
inline constexpr std::string_view gamePagePolicy =
    "default-src 'self' blob: data:; script-src 'self' 'unsafe-inline' "
    "'wasm-unsafe-eval' blob:; style-src 'self' 'unsafe-inline'; "
    "frame-ancestors 'none'; base-uri 'none'; object-src 'none'; "
    "form-action 'none'";

// "Cache-Control" for names with two or more dots: build tools put a
// content hash in such names, so a name never changes its bytes.
inline constexpr std::string_view immutableCacheControl =
    "private, max-age=31536000, immutable";

// Whether a name may be a Windows device name: nullopt when it cannot be
// one, true when it is one whatever the system says (the device word
// alone), false when only the system's own test can tell.
std::optional<bool> deviceCandidate(std::string_view name);

// Why a request path names no servable file, in the order the rules run.
enum class Refusal {
  kNone,
  kNul,            // a NUL, where the system's calls would end the name
  kNoExtension,    // no "." at all
  kExtensionCase,  // a table extension in other letter case
  kUnknownExtension,
  kDevice,     // a Windows device name (the word alone, or the system's test)
  kFolder,     // a "/": not a single name in the game directory
  kSeparator,  // a backslash or ":", which Windows reads as a path
  kLeadingDot,
};

// The file name a request path asks for ("index.html" for "/"), and its
// content type when the name is servable. The system's device-name test is
// asked only about candidates.
struct FileChoice {
  std::string name;
  std::string_view contentType;  // empty when refused
  Refusal refusal = Refusal::kNone;
  bool ok() const { return refusal == Refusal::kNone; }
};
FileChoice chooseFile(std::string_view path,
                      bool (*isDevice)(const std::string&));

// Answers a GET or HEAD that the gate admitted, from the game directory.
void serveStaticFile(http::ResponseWriter& w, const http::Request& r,
                     const std::string& root);

}  // namespace server
