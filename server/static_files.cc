#include "server/static_files.h"

#include <algorithm>

#include "http/serve_content.h"
#include "http/text.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "server/cache_rule.h"

namespace server {

std::optional<bool> deviceCandidate(std::string_view name) {
  std::string_view base = name.substr(0, name.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::string_view kWords[] = {"CON", "PRN",    "AUX",
                                                "NUL", "CONIN$", "CONOUT$"};
  bool candidate = std::any_of(
      std::begin(kWords), std::end(kWords),
      [&](std::string_view w) { return http::equalsIgnoringCase(base, w); });
  const std::string_view prefix = base.substr(0, 3);
  if (!candidate && (http::equalsIgnoringCase(prefix, "COM") ||
                     http::equalsIgnoringCase(prefix, "LPT"))) {
    const std::string_view digit = base.substr(prefix.size());
    candidate = (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') ||
                digit == "\xc2\xb9" || digit == "\xc2\xb2" ||
                digit == "\xc2\xb3";
  }
  if (!candidate) return std::nullopt;
  return base.size() == name.size();
}

FileChoice chooseFile(std::string_view path,
                      bool (*isDevice)(const std::string&)) {
  FileChoice choice;
  choice.name = requestedName(path);
  const std::string& name = choice.name;
  auto refuse = [&](Refusal why) {
    choice.refusal = why;
    return std::move(choice);
  };
  // The system's calls take the name as a C string and end it at a NUL, so
  // they would look up another name than the one judged here
  // ("index.html" for "index.html\0.html").
  if (name.find('\0') != std::string::npos) return refuse(Refusal::kNul);

  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return refuse(Refusal::kNoExtension);
  const std::string_view extension = std::string_view(name).substr(dot);
  const auto row = std::find_if(
      std::begin(contentTypes), std::end(contentTypes),
      [&](const ContentType& t) { return t.extension == extension; });
  if (row == std::end(contentTypes)) {
    const bool otherCase =
        std::any_of(std::begin(contentTypes), std::end(contentTypes),
                    [&](const ContentType& t) {
                      return http::equalsIgnoringCase(t.extension, extension);
                    });
    return refuse(otherCase ? Refusal::kExtensionCase
                            : Refusal::kUnknownExtension);
  }

  if (std::optional<bool> device = deviceCandidate(name)) {
    if (*device || isDevice(name)) return refuse(Refusal::kDevice);
  }
  if (name.find('/') != std::string::npos) return refuse(Refusal::kFolder);
  // One pass, not find_first_of: that one scans the set once per byte.
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return c == '\\' || c == ':'; })) {
    return refuse(Refusal::kSeparator);
  }
  if (name.starts_with('.')) return refuse(Refusal::kLeadingDot);
  choice.contentType = row->value;
  return choice;
}

void serveStaticFile(http::ResponseWriter& w, const http::Request& r,
                     const std::string& root) {
  const FileChoice choice = chooseFile(r.path, platform::isDeviceName);
  if (!choice.ok()) return http::notFound(w);
  const std::string path = platform::joinPath(root, choice.name);
  platform::Result<platform::EntryKind> kind = platform::entryKind(path);
  if (!kind.ok() || *kind != platform::EntryKind::kRegular) {
    return http::notFound(w);
  }

  http::Headers& h = w.header();
  h.set("Content-Type", std::string(choice.contentType));
  if (choice.name == "index.html") {
    h.set("Content-Security-Policy", std::string(gamePagePolicy));
  }
  if (r.path.ends_with("/index.html")) {
    // The game page lives at "/", where the browser's relative URLs and
    // cache entries expect it.
    std::string location = "./";
    if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
    h.set("Location", location);
    w.writeHeader(301);
    return;
  }
  if (!http::validUtf8(choice.name)) return http::notFound(w);
  std::optional<http::Content> content = http::openContent(w, r, path);
  if (!content) return;
  // The rules above judged the name asked for; a file the system also
  // finds by another name (a Windows short name: "NOTES~1.PNG" for
  // "notes.pngx") has an own name they never saw.
  platform::Result<bool> own = content->file.hasName(choice.name);
  if (!own.ok() || !*own) return http::notFound(w);
  // The game page by what it is, not how it was spelt. Only two kinds of
  // name reach its file: its own in other letter case, which a file system
  // that ignores case opens too ("Index.html"), and a hard link. An asset
  // with one name of its own is asked nothing more.
  if (choice.name != "index.html" &&
      (http::equalsIgnoringCase(choice.name, "index.html") ||
       content->info.links > 1)) {
    platform::Result<bool> page =
        content->file.isEntry(platform::joinPath(root, "index.html"));
    if (page.ok() && *page) {
      h.set("Content-Security-Policy", std::string(gamePagePolicy));
    }
  }
  // Only now, so that no failure above goes out saying it may be kept for
  // a year; the responder keeps it from its own failures.
  if (choice.name != "index.html" && longLivedName(choice.name)) {
    h.set("Cache-Control", std::string(immutableCacheControl));
  }
  http::serveContent(w, r, *content);
}

}  // namespace server
