#include "pack/check/names.h"

#include <optional>

#include "http/target.h"
#include "http/text.h"
#include "pack/check/check.h"
#include "pack/scan/chromium_path.h"
#include "platform/file.h"
#include "server/static_files.h"
#include "server/utf8.h"

namespace pack {
namespace {

// What a studio converts each type the server never sends to. The table
// of served types stays as it is; these are the ones builds hold.
struct ExtensionFix {
  std::string_view extension;
  std::string_view fix;
};
constexpr std::string_view kToMp3 =
    "convert the sound to .mp3, the one audio type the server sends, and "
    "refer to that file (list only the .mp3 in the game's loader)";
constexpr std::string_view kToImage =
    "convert the image to .webp or .png and refer to that file";
constexpr std::string_view kToWoff2 =
    "convert the font to .woff2, the one font type the server sends, and "
    "refer to that file";
constexpr ExtensionFix kExtensionFixes[] = {
    {".ogg", kToMp3},
    {".wav", kToMp3},
    {".m4a", kToMp3},
    {".avif", kToImage},
    {".svg", kToImage},
    {".gif", kToImage},
    {".jpeg",
     "rename it to .jpg: the same format, under the one spelling "
     "the server sends"},
    {".webmanifest",
     "rename it to .json and refer to that name (Chromium reads a web "
     "manifest named .json)"},
    {".woff", kToWoff2},
    {".ttf", kToWoff2},
    {".data",
     "Emscripten's package: rename it to .bin after the build, and in the "
     "page, before the generated script, add: var Module = { locateFile: "
     "(p) => p.endsWith('.data') ? p.replace(/\\.data$/, '.bin') : p };"},
};

// What the gate makes of the path a browser requests for `name`: the
// refusal in the studio's words, or nullopt when the request reaches the
// static files with the name unchanged.
std::optional<std::string> escapingProblem(std::string_view name) {
  if (const std::size_t cut = name.find_first_of("#?");
      cut != std::string_view::npos) {
    return std::string("the browser reads '") + name[cut] +
           "' as the end of the file's address, so it never requests this "
           "name; rename the file without '#' and '?'";
  }
  const std::string requested = chromiumRequestPath(name);
  const auto target = http::parseTarget("GET", requested);
  if (!target.ok()) {
    return "the browser requests " + displayName(requested) +
           ", which the server rejects as a malformed address (a '%' that "
           "starts no escape); rename the file without '%'";
  }
  if (target->rawPath) {
    return "the browser requests " + displayName(requested) +
           ", which the server refuses: the characters ! ' ( ) * [ ] go out "
           "unescaped, and the server admits only addresses in canonical "
           "escaping; rename the file without them";
  }
  if (!target->path.starts_with('/') ||
      std::string_view(target->path).substr(1) != name) {
    return "the browser requests " + displayName(requested) +
           ", which names another file; rename the file without '%'";
  }
  return std::nullopt;
}

// The device word a candidate name starts with, as Windows names it.
std::string deviceWord(std::string_view name) {
  std::string_view base = name.substr(0, name.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return http::toUpperAscii(base);
}

NameVerdict refused(std::string kind, std::string reason, std::string fix) {
  NameVerdict v;
  v.kind = std::move(kind);
  v.reason = std::move(reason);
  v.fix = std::move(fix);
  return v;
}

}  // namespace

std::string servedTypes() {
  std::string out;
  for (const server::ContentType& t : server::contentTypes) {
    if (!out.empty()) out += " ";
    out += t.extension;
  }
  return out;
}

std::string extensionFix(std::string_view extension) {
  const std::string lower = http::toLowerAscii(extension);
  for (const ExtensionFix& f : kExtensionFixes) {
    if (f.extension == lower) return std::string(f.fix);
  }
  return "convert it to one of the types the server sends (" + servedTypes() +
         ") and refer to that file";
}

std::string_view folderFix() {
  return "have the build write every file beside index.html: Vite "
         "build.assetsDir: ''; webpack output.filename, chunkFilename and "
         "assetModuleFilename patterns without a folder, such as "
         "'[name].[contenthash:10][ext]'; Emscripten no subfolders in -o or "
         "--preload-file@ paths";
}

NameVerdict judgeName(std::string_view name) {
  const std::string shown = displayName(name);
  if (!server::validUtf8(name)) {
    return refused("not-utf8",
                   "the name is not valid UTF-8, and the server opens no such "
                   "name",
                   "rename it");
  }
  const server::FileChoice choice =
      server::chooseFile(name, platform::isDeviceName);
  const std::size_t dot = name.rfind('.');
  const std::string_view extension =
      dot == std::string_view::npos ? "" : name.substr(dot);
  switch (choice.refusal) {
    case server::Refusal::kNone:
      break;
    case server::Refusal::kNul:
    case server::Refusal::kFolder:
    case server::Refusal::kSeparator:
      return refused("separator",
                     "'\\', ':' and NUL end or separate names on Windows, so "
                     "the server never serves a name holding one",
                     "rename it");
    case server::Refusal::kNoExtension: {
      NameVerdict v = refused(
          "extension",
          "no extension: the server sends only " + servedTypes() + " files",
          "give it the extension of its type");
      v.neverSentType = true;
      return v;
    }
    case server::Refusal::kUnknownExtension: {
      // Appended rather than "'" + ...: GCC 12 at -O3 warns wrongly of an
      // overlapping copy in operator+(const char*, string&&).
      std::string reason = "'";
      reason += displayName(extension);
      reason += "' is not a type the server sends";
      NameVerdict v =
          refused("extension", std::move(reason), extensionFix(extension));
      v.neverSentType = true;
      return v;
    }
    case server::Refusal::kExtensionCase: {
      const std::string lower = http::toLowerAscii(extension);
      return refused("extension-case",
                     "the server sends '" + lower +
                         "' files only with that extension in lower case",
                     "rename it to end in '" + lower + "'");
    }
    case server::Refusal::kDevice:
      return refused("device",
                     "Windows takes this name for the device " +
                         deviceWord(name) + ", so the server refuses it",
                     "rename the file");
    case server::Refusal::kLeadingDot:
      return refused("leading-dot", "names beginning with '.' are never served",
                     "rename it, or leave it out of the build");
  }
  // Stricter than the server here: Windows versions differ on names like
  // this one, and the build ships to all of them.
  if (server::deviceCandidate(name)) {
    return refused("device",
                   "some Windows versions take this name for the device " +
                       deviceWord(name) + " and refuse it",
                   "rename the file");
  }
  if (std::optional<std::string> problem = escapingProblem(name)) {
    const std::size_t cut = problem->rfind("; ");
    return refused("escaping", problem->substr(0, cut),
                   problem->substr(cut + 2));
  }
  NameVerdict v;
  v.served = true;
  v.contentType = std::string(choice.contentType);
  return v;
}

}  // namespace pack
