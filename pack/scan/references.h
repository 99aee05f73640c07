// The URLs a game's pages, styles, scripts and JSON files load, read by
// small readers that know each language well enough to find its strings:
// JavaScript comments, string, template and regular-expression literals;
// CSS comments, strings and url(); HTML tags, attributes and entities; JSON
// values. Nothing is run, so a URL built at run time is never seen; a
// string constant is taken for a reference only where the language says it
// loads something (an import, src=, url(), fetch(...)) or where it has the
// shape of an asset's path. Every reader is bounded in the bytes it reads,
// the length of a literal and the depth of nesting, and works in one pass.
// Pure; thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pack {

// The directive a load falls under; everything without a directive of its
// own in the policy falls back to "default-src".
enum class LoadKind {
  kScript,  // <script src>, import, workers
  kStyle,   // <link rel=stylesheet>, @import
  kOther,   // images, fonts, media, fetch, WebAssembly
};

enum class TextKind { kHtml, kCss, kScript, kJson };

// How sure the scan is that the page loads a reference.
enum class Strength {
  // Where the language loads it: import/export ... from, import(), src=,
  // href=, url(), @import, fetch(), new Worker(), importScripts(), ...
  kExplicit,
  // A string constant with the shape of an asset's path (pathShaped) or
  // naming a file of the build, used in a way the scan cannot follow: a
  // bundler's asset constant, a loader's file list, a service worker's
  // cache list, a JSON atlas's image. One that names no file of the build
  // is most likely no reference at all (a path inside Emscripten's
  // packaged file system, a library's default name).
  kLiteral,
};

// What a relative URL resolves against, as the browser resolves it.
enum class Base {
  // The game page's URL, "/" (its policy's base-uri 'none' makes the
  // browser ignore a <base href>): everything in the page, and what a
  // script hands the page to load: fetch(), XMLHttpRequest's open(), an
  // image's or a media element's src, new Audio(), a FontFace's url(),
  // new Worker() with a plain string, a loader's file names.
  kPage,
  // The URL of the file that holds it: a script's import, import() and
  // new URL(x, import.meta.url), a worker's importScripts(), Emscripten's
  // locateFile() (the script's folder); a stylesheet's url() and @import;
  // the names in a JSON file (a manifest's icons, an atlas's image).
  kSelf,
};

struct Reference {
  std::string url;       // decoded (entities, escapes), otherwise as written
  std::size_t line = 0;  // 1-based, in the scanned text
  LoadKind kind = LoadKind::kOther;
  // A link the player follows (<a href>, <area href>, location.href = ...)
  // or a link that loads nothing into the page (rel=preconnect,
  // canonical, ...): the page policy does not govern it.
  bool navigation = false;
  Strength strength = Strength::kExplicit;
  // 0, or the id of a list of alternatives of which the browser takes one:
  // the URLs of one @font-face "src", the <source> elements of a <video>,
  // <audio> or <picture> with the element's own src and the <img> of a
  // picture. A group's references come in the order listed; ids are unique
  // within one scan.
  std::size_t group = 0;
  // The bare specifier an import map turned into `url`, or empty.
  std::string specifier;
  Base base = Base::kSelf;
  // The URL names a folder the code loads files from by their names (a
  // decoder's path), not a file.
  bool folder = false;
};

struct ScriptNote {
  enum Kind {
    kEval,           // eval(, new Function(, setTimeout/setInterval("...")
    kServiceWorker,  // navigator.serviceWorker.register(
    kBareSpecifier,  // import of a bare name that no import map resolves
    // What runs only on a cross-origin-isolated page: a shared
    // WebAssembly.Memory, SharedArrayBuffer or Atomics.wait() with no test
    // for them in the script, a test of crossOriginIsolated that stops.
    kThreads,
    // A page's <base href>, which the page policy's base-uri may void.
    kBaseHref,
  };
  Kind kind = kEval;
  std::size_t line = 0;
  // kEval: the construct ("eval", "new Function", "setTimeout");
  // kServiceWorker: the script's URL when written as a literal, or empty;
  // kBareSpecifier: the specifier; kThreads: what needs the isolation;
  // kBaseHref: the href.
  std::string detail;
};

// One entry of an import map: a bare specifier (or a prefix ending in "/")
// and the URL it stands for.
struct ImportMapping {
  std::string specifier;
  std::string url;
};

struct Scan {
  // In text order, except that a URL met again outside any group is
  // listed once, where it first appeared (with the stronger strength).
  std::vector<Reference> references;
  std::vector<ScriptNote> notes;
  // The page's import maps, "imports" and every scope's entries (HTML).
  std::vector<ImportMapping> importMap;
  // A known engine recognised by its own marker, whose fix for the page
  // policy the check can name: "PixiJS", or empty.
  std::string engine;
  // The build tools recognised by their own output, in the order met:
  // "Vite", "Rollup", "webpack", "esbuild", "Parcel", "Emscripten".
  std::vector<std::string> tools;
  // HTML: a <link rel=icon> names the page's own icon, which the browser
  // then asks for in place of /favicon.ico.
  bool namesIcon = false;
  // Empty when the whole text was read; otherwise why the reader stopped
  // early (what it found until then is kept): a text bigger than
  // scan::kMaxTextBytes, nesting deeper than its bound, too many references,
  // JSON that does not parse.
  std::string stopped;
};

struct ScanOptions {
  // The page's import map, through which a script's bare specifiers
  // resolve (a bundler's chunk keys such as import("eR83g")).
  const std::vector<ImportMapping>* importMap = nullptr;
  // Whether a literal as written names a file of the build (by its path, or
  // by the end of its path: a loader joins its folder at run time); such a
  // literal is a reference whatever its shape. May be empty.
  std::function<bool(std::string_view)> namesBuildFile;
};

namespace scan {
// Bounds of every reader. A bigger text is not read at all (`stopped`
// says so); a longer literal is no reference; deeper nesting stops the
// reader.
inline constexpr std::size_t kMaxTextBytes = 64u << 20;
inline constexpr std::size_t kMaxLiteralBytes = 4096;
inline constexpr std::size_t kMaxNesting = 256;
inline constexpr std::size_t kMaxReferences = 20000;
inline constexpr std::size_t kMaxNotes = 1000;

// The ':' that ends the scheme a URL begins with (a letter, then letters,
// digits, '+', '-' and '.'), or npos when it begins with none.
std::size_t schemeEnd(std::string_view s);
}  // namespace scan

Scan scanText(std::string_view text, TextKind kind,
              const ScanOptions& options = {});

// Whether a string constant has the shape of an asset's path: no spaces,
// quotes or template brackets, no scheme but http(s), and a last segment
// that is a name with the extension of a file games load (".png", ".ogg",
// ".data", ".webmanifest", ...; ".log" or ".exports" is code).
bool pathShaped(std::string_view literal);

}  // namespace pack
