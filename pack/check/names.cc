/*
 * Judges whether a file name in a build can be requested and served under that very name, and
 * words the reason and the remedy for the studio. The verdict comes from the server's own file
 * choice first, then from a stricter test for device names, and last from following the browser's
 * request path through the gate and back to a name; the first failure decides. The remaining
 * functions recognise names that carry a content hash and compose advice on extensions, folders
 * and stale names, fitted to the build tools the caller lists. Nothing is kept between calls: the
 * tables are constant.
 */
#include "pack/check/names.h"

#include <algorithm>
#include <optional>

#include "http/text.h"
#include "pack/check/report.h"
#include "pack/scan/chromium_path.h"
#include "platform/file.h"
#include "server/cache_rule.h"
#include "server/gate.h"
#include "server/static_files.h"

namespace pack {
namespace {

// What a studio converts each type the server never sends to. The table
// of served types stays as it is; these are the ones builds hold.
struct ExtensionFix {
  // Written in lower case with its dot, because extensionFix lowers the name's extension and then
  // compares for equality.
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
// Files a game reads as data, which loaders take under any name: the
// server sends ".bin" (or ".json" for JSON text) as they are.
constexpr std::string_view kToBin =
    "rename it to .bin and give the loader the new name: the server sends "
    ".bin as it is, and a loader reads the data whatever its name";
constexpr std::string_view kToJson =
    "it is JSON text: rename it to .json and give the loader the new name";
// Advice only: an entry here does not make a type served or refused, which chooseFile decides. An
// extension without an entry gets the general advice at the end of extensionFix.
constexpr ExtensionFix kExtensionFixes[] = {
    {".xml", kToBin},
    {".hdr", kToBin},
    {".exr", kToBin},
    {".ktx", kToBin},
    {".ktx2", kToBin},
    {".basis", kToBin},
    {".dds", kToBin},
    {".fnt", kToBin},
    {".atlas", kToBin},
    {".tmx", kToBin},
    {".tsx", kToBin},
    {".csv", kToBin},
    {".tsv", kToBin},
    {".txt", kToBin},
    {".obj", kToBin},
    {".mtl", kToBin},
    {".fbx", kToBin},
    {".dae", kToBin},
    {".stl", kToBin},
    {".ply", kToBin},
    {".glsl", kToBin},
    {".vert", kToBin},
    {".frag", kToBin},
    {".wgsl", kToBin},
    {".yaml", kToBin},
    {".yml", kToBin},
    {".toml", kToBin},
    {".pck", kToBin},
    {".zip", kToBin},
    {".mid", kToBin},
    {".midi", kToBin},
    {".tmj", kToJson},
    {".tsj", kToJson},
    {".ldtk", kToJson},
    {".gltf",
     "it is JSON text: rename it to .json (or pack it as .glb) and give the "
     "loader the new name"},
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
  // Tested on the raw name, before any request path is made, since the rest of the name would be
  // lost to the query or fragment. The message quotes whichever of the two comes first: '#' for
  // "a#b?.png".
  if (const std::size_t cut = name.find_first_of("#?");
      cut != std::string_view::npos) {
    // Each message this function returns must hold "; " between the reason and the fix, with no ";
    // " inside the fix, because judgeName splits it at the last one.
    return std::string("the browser reads '") + name[cut] +
           "' as the end of the file's address, so it never requests this "
           "name; rename the file without '#' and '?'";
  }
  const std::string requested = chromiumRequestPath(name);
  // The gate that answers real requests is asked here, so a change to its rules changes this
  // verdict with it.
  const server::TargetAnswer target = server::answerTarget(requested);
  switch (target.refusal) {
    case server::TargetRefusal::kNone:
      break;
    case server::TargetRefusal::kMalformed:
      return "the browser requests " + displayName(requested) +
             ", which the server rejects as a malformed address (a '%' that "
             "starts no escape); rename the file without '%'";
    // The browser's path for a name never has a scheme; a target with one
    // is refused as one out of canonical form is.
    case server::TargetRefusal::kAbsoluteForm:
    case server::TargetRefusal::kRawPath:
      return "the browser requests " + displayName(requested) +
             ", which the server refuses: the characters ! ' ( ) * [ ] go out "
             "unescaped, and the server admits only addresses in canonical "
             "escaping; rename the file without them";
  }
  // The gate may accept the address and still arrive at another name. If "a%20b.png" is requested
  // with its '%' as it stands, decoding gives "a b.png", which differs from the file on disk.
  if (server::requestedName(target.path) != name) {
    return "the browser requests " + displayName(requested) +
           ", which names another file; rename the file without '%'";
  }
  return std::nullopt;
}

// The device word a candidate name starts with, as Windows names it.
std::string deviceWord(std::string_view name) {
  // Cuts at the first '.' or ':' and then drops trailing spaces, so "nul .txt" becomes "nul " and
  // then "NUL". A name with neither character is taken whole.
  std::string_view base = name.substr(0, name.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return http::toUpperAscii(base);
}

// The verdict's other fields keep their defaults; a caller that needs neverSentType sets it on the
// result.
NameVerdict refused(NameKind kind, std::string reason, std::string fix) {
  NameVerdict v;
  v.kind = kind;
  v.reason = std::move(reason);
  v.fix = std::move(fix);
  return v;
}

}  // namespace

// The switch has no default, so a compiler that warns of unhandled enumerators points here when a
// NameKind is added. The return after it covers a value outside the enumeration.
std::string_view kindWord(NameKind kind) {
  switch (kind) {
    case NameKind::kServed:
      return "served";
    case NameKind::kInSubfolder:
      return "in-subfolder";
    case NameKind::kSubfolder:
      return "subfolder";
    case NameKind::kLink:
      return "link";
    case NameKind::kNotAFile:
      return "not-a-file";
    case NameKind::kUnreadable:
      return "unreadable";
    case NameKind::kNotUtf8:
      return "not-utf8";
    case NameKind::kSeparator:
      return "separator";
    case NameKind::kExtension:
      return "extension";
    case NameKind::kExtensionCase:
      return "extension-case";
    case NameKind::kDevice:
      return "device";
    case NameKind::kLeadingDot:
      return "leading-dot";
    case NameKind::kEscaping:
      return "escaping";
  }
  return "unknown";
}

// Built from the server's table at each call, so the messages that list the types follow that
// table without an edit here.
std::string servedTypes() {
  std::string out;
  for (const server::ContentType& t : server::contentTypes) {
    if (!out.empty()) out += " ";
    out += t.extension;
  }
  return out;
}

// Takes the extension with its dot and in any letter case: ".TTF" is lowered to ".ttf" and gets
// the advice for fonts.
std::string extensionFix(std::string_view extension) {
  const std::string lower = http::toLowerAscii(extension);
  for (const ExtensionFix& f : kExtensionFixes) {
    if (f.extension == lower) return std::string(f.fix);
  }
  return "convert it to one of the types the server sends (" + servedTypes() +
         ") and refer to that file";
}

namespace {

// An empty list means no tool was identified, and then every tool counts as recognised, so the
// studio sees the advice for all of them rather than none.
bool recognised(const std::vector<std::string>& tools, std::string_view tool) {
  return tools.empty() ||
         std::find(tools.begin(), tools.end(), tool) != tools.end();
}

// A bundler's hash: 4 to 64 letters, digits, '_' and '-', not a word: a
// digit in it, or (6 or more) upper and lower case mixed, or all upper.
bool hashShaped(std::string_view s) {
  // Worked cases: "a1b2" passes by its digit, and "deadbeef" by the hex rule though it has none.
  // "chunk" fails, with no digit and 5 characters. "aBcdef" passes because its one capital is not
  // the first letter, while "Bundle" fails because its one capital is.
  if (s.size() < 4 || s.size() > 64) return false;
  bool digit = false;
  std::size_t upper = 0;
  for (const char c : s) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c >= 'A' && c <= 'Z') {
      ++upper;
    } else if ((c < 'a' || c > 'z') && c != '_' && c != '-') {
      return false;
    }
  }
  // A hex digest may happen to hold letters only.
  if (s.size() >= 8 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      })) {
    return true;
  }
  // A capitalised word ("Bundle") is no hash; a short one needs a digit.
  return digit ||
         (s.size() >= 6 &&
          (upper > 1 || (upper == 1 && !(s[0] >= 'A' && s[0] <= 'Z'))));
}

}  // namespace

// Files copied as they are (staticCopy) and files the build writes need different settings, so the
// two cases share only the list of fixes. For copied files the code that loads them must change as
// well, hence the longer ending of that message.
std::string folderFix(const std::vector<std::string>& tools, bool staticCopy,
                      std::string_view folder) {
  const std::string shown =
      folder.empty() ? "the folder" : displayName(folder) + "/";
  std::vector<std::string> fixes;
  if (staticCopy) {
    if (recognised(tools, "Vite")) {
      fixes.push_back(
          "Vite copies public/ as it is, whatever build.assetsDir says: move "
          "the files of public/" +
          (folder.empty() ? std::string("FOLDER") : displayName(folder)) +
          "/ up into public/ itself");
    }
    if (recognised(tools, "webpack")) {
      fixes.push_back(
          "copy-webpack-plugin: give the pattern to: '[name][ext]' so the "
          "files land beside index.html");
    }
    // Reached when tools are listed but neither Vite nor webpack is among them, as with only
    // "Rollup"; an empty list has already added both fixes above.
    if (fixes.empty()) {
      fixes.push_back("copy the files of " + shown +
                      " beside index.html in the build's copy step");
    }
    std::string out;
    for (const std::string& f : fixes) out += (out.empty() ? "" : "; ") + f;
    return out +
           "; then change the path the code gives for them (a loader's path, "
           "or a decoder's: setDecoderPath('./'))";
  }
  // Each recognised tool adds its own setting, in this fixed order whatever the order of the list.
  // An empty list yields all six.
  if (recognised(tools, "Vite")) fixes.emplace_back("Vite build.assetsDir: ''");
  if (recognised(tools, "Rollup")) {
    fixes.emplace_back(
        "Rollup output.dir one folder, with output.assetFileNames and "
        "chunkFileNames without a folder, such as '[name].[hash][extname]'");
  }
  if (recognised(tools, "webpack")) {
    fixes.emplace_back(
        "webpack output.filename, chunkFilename and assetModuleFilename "
        "patterns without a folder, such as '[name].[contenthash:10][ext]'");
  }
  if (recognised(tools, "esbuild")) {
    fixes.emplace_back(
        "esbuild one outdir, and entryNames, chunkNames and assetNames without "
        "a folder, such as '[name].[hash]'");
  }
  if (recognised(tools, "Parcel")) {
    fixes.emplace_back("Parcel no folder in --dist-dir's output names");
  }
  if (recognised(tools, "Emscripten")) {
    fixes.emplace_back(
        "Emscripten no subfolders in -o or --preload-file@ paths");
  }
  std::string out = "have the build write every file beside index.html: ";
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    out += (i ? "; " : "") + fixes[i];
  }
  return out;
}

// Looks only at the parts between the first and the last dot: in "main.chunk.9c1f.js" it tries
// "chunk", which fails, then "9c1f", which passes. "app.min.js" fails because "min" is under 4
// characters.
bool contentHashName(std::string_view name) {
  const std::size_t first = name.find('.');
  const std::size_t last = name.rfind('.');
  // With no dot or a single one there is nothing between two dots, and the length computed below
  // would wrap round.
  if (first == std::string_view::npos || first == last) return false;
  std::string_view middle = name.substr(first + 1, last - first - 1);
  while (!middle.empty()) {
    const std::size_t dot = middle.find('.');
    if (hashShaped(middle.substr(0, dot))) return true;
    // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed from the
    // last part and the loop would never end.
    if (dot == std::string_view::npos) break;
    middle.remove_prefix(dot + 1);
  }
  return false;
}

// Wider than contentHashName: it also accepts a hash that is the whole stem or follows the last
// '-', so a true result here does not mean the hash stands between dots.
bool hashedName(std::string_view name) {
  if (contentHashName(name)) return true;
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = name.substr(0, dot);
  // webpack's asset modules: the hash alone.
  if (stem.size() >= 16 && std::all_of(stem.begin(), stem.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      })) {
    return true;
  }
  // The tail must be exactly 8 characters as well as look like a hash. "index-BkT3x9Qz.js" has a
  // stem of 14 with its dash at 5, and 14 - 5 - 1 = 8. "photo-2024.jpg" has digits but a tail of
  // 4, so it is left out.
  const std::size_t dash = stem.rfind('-');
  return dash != std::string_view::npos && hashShaped(stem.substr(dash + 1)) &&
         stem.size() - dash - 1 == 8;
}

std::string staleNameFix(const std::vector<std::string>& tools,
                         std::string_view name) {
  // Stricter than recognised(): an empty list matches no tool here, and the advice then stays
  // general, without any tool's settings.
  const auto has = [&](std::string_view tool) {
    return std::find(tools.begin(), tools.end(), tool) != tools.end();
  };
  // Returns before the general advice, since this file needs a copy and a mapping in locateFile,
  // not a naming pattern in a bundler.
  if (has("Emscripten") && name.ends_with(".worker.js")) {
    return "Emscripten's thread worker: copy it under a content-hash name "
           "and map that name in Module.locateFile, as the studio guide's "
           "Emscripten recipe does with the other files (a -pthread build "
           "cannot run here in any case)";
  }
  // Views are enough because every entry is a string literal, which outlives the list.
  std::vector<std::string_view> settings;
  if (has("Vite")) {
    settings.push_back(
        "Vite build.rolldownOptions.output names such as '[name].[hash].js'");
  }
  if (has("Rollup")) {
    settings.push_back(
        "Rollup output.entryFileNames and chunkFileNames '[name].[hash].js'");
  }
  if (has("webpack")) {
    settings.push_back("webpack output.filename '[name].[contenthash:10].js'");
  }
  if (has("esbuild")) settings.push_back("esbuild entryNames '[name].[hash]'");
  std::string out =
      "put a content hash between the dots (NAME.HASH.EXT) so that every "
      "change gets a new name";
  // The first setting follows a colon and later ones a semicolon. With only esbuild listed the
  // text runs "... gets a new name: esbuild entryNames '[name].[hash]'; or a name with one dot
  // ...", and with no settings a comma joins the two halves.
  for (std::size_t i = 0; i < settings.size(); ++i) {
    out += (i ? "; " : ": ");
    out += settings[i];
  }
  return out + (settings.empty() ? ", " : "; ") +
         "or a name with one dot, which is fetched on every load";
}

// The order of the tests decides which problem is reported, as each failure returns at once. UTF-8
// comes first, so the later steps work on valid text only.
NameVerdict judgeName(std::string_view name) {
  const std::string shown = displayName(name);
  if (!http::validUtf8(name)) {
    return refused(NameKind::kNotUtf8,
                   "the name is not valid UTF-8, and the server opens no such "
                   "name",
                   "rename it");
  }
  // The server's own choice is made with the platform's device test passed in, so the refusals
  // below are those the server would give on this system.
  const server::FileChoice choice =
      server::chooseFile(name, platform::isDeviceName);
  const std::size_t dot = name.rfind('.');
  // Keeps the dot, as the fix table and the messages expect. It serves the wording alone; the
  // refusal itself comes from chooseFile.
  const std::string_view extension =
      dot == std::string_view::npos ? "" : name.substr(dot);
  switch (choice.refusal) {
    case server::Refusal::kNone:
      break;
    case server::Refusal::kNul:
    case server::Refusal::kFolder:
    case server::Refusal::kSeparator:
      return refused(NameKind::kSeparator,
                     "'\\', ':' and NUL end or separate names on Windows, so "
                     "the server never serves a name holding one",
                     "rename it");
    case server::Refusal::kNoExtension: {
      NameVerdict v = refused(
          NameKind::kExtension,
          "no extension: the server sends only " + servedTypes() + " files",
          "give it the extension of its type");
      // Set for a missing or unknown extension but not for one in the wrong letter case, whose
      // type is served once the file is renamed.
      v.neverSentType = true;
      return v;
    }
    case server::Refusal::kUnknownExtension: {
      // Appended rather than "'" + ...: GCC 12 at -O3 warns wrongly of an
      // overlapping copy in operator+(const char*, string&&).
      std::string reason = "'";
      reason += displayName(extension);
      reason += "' is not a type the server sends";
      NameVerdict v = refused(NameKind::kExtension, std::move(reason),
                              extensionFix(extension));
      v.neverSentType = true;
      return v;
    }
    case server::Refusal::kExtensionCase: {
      // Gives the studio the exact spelling to use: for "Hero.PNG" both the reason and the fix
      // name ".png".
      const std::string lower = http::toLowerAscii(extension);
      return refused(NameKind::kExtensionCase,
                     "the server sends '" + lower +
                         "' files only with that extension in lower case",
                     "rename it to end in '" + lower + "'");
    }
    case server::Refusal::kDevice:
      return refused(NameKind::kDevice,
                     "Windows takes this name for the device " +
                         deviceWord(name) + ", so the server refuses it",
                     "rename the file");
    case server::Refusal::kLeadingDot:
      return refused(NameKind::kLeadingDot,
                     "names beginning with '.' are never served",
                     "rename it, or leave it out of the build");
  }
  // Stricter than the server here: Windows versions differ on names like
  // this one, and the build ships to all of them.
  if (server::deviceCandidate(name)) {
    return refused(NameKind::kDevice,
                   "some Windows versions take this name for the device " +
                       deviceWord(name) + " and refuse it",
                   "rename the file");
  }
  // Runs last, on a name the server would open, to see whether a browser's request can reach it at
  // all.
  if (std::optional<std::string> problem = escapingProblem(name)) {
    // Searches from the end because the reason quotes the requested path, which could hold "; "
    // itself. Without a separator cut + 2 would wrap to 1, and the fix would repeat the whole
    // message less its first character.
    const std::size_t cut = problem->rfind("; ");
    return refused(NameKind::kEscaping, problem->substr(0, cut),
                   problem->substr(cut + 2));
  }
  // Every test passed: only the content type is filled in, and kind, reason and fix keep the
  // defaults of NameVerdict.
  NameVerdict v;
  v.contentType = std::string(choice.contentType);
  return v;
}

}  // namespace pack
