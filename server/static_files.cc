#include "server/static_files.h"

#include <algorithm>

#include "http/conditional.h"
#include "http/text.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "server/cache_rule.h"
#include "server/utf8.h"

namespace server {
namespace {

// The error replies of the responder keep every header set so far.
void fail(http::ResponseWriter& w, int status) {
  switch (status) {
    case 403:
      http::plainError(w, 403, "403 Forbidden");
      break;
    case 404:
      http::notFound(w);
      break;
    default:
      http::plainError(w, 500, "500 Internal Server Error");
      break;
  }
}

// Tells a missing file from a broken path after an open failed for some
// other reason: walks the path's parts from the root.
int statusForFailedOpen(const std::string& path) {
  for (const std::string& part : platform::pathPrefixes(path)) {
    platform::Result<platform::EntryKind> kind = platform::statKind(part);
    if (!kind.ok()) return 500;
    if (*kind != platform::EntryKind::kDirectory) return 404;
  }
  return 500;
}

int statusForCode(platform::Code code) {
  switch (code) {
    case platform::Code::kNotFound:
      return 404;
    case platform::Code::kAccessDenied:
      return 403;
    default:
      return 500;
  }
}

void respond(http::ResponseWriter& w, const http::Request& r,
             const std::string& name, const std::string& path) {
  http::Headers& h = w.header();
  if (r.path.ends_with("/index.html")) {
    // The game page lives at "/", where the browser's relative URLs and
    // cache entries expect it.
    std::string location = "./";
    if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
    h.set("Location", location);
    w.writeHeader(301);
    return;
  }

  if (!validUtf8(name)) return fail(w, 404);
  platform::Result<platform::ReadFile> file = platform::ReadFile::open(path);
  if (!file.ok()) {
    const platform::Code code = file.status().code();
    if (code == platform::Code::kNotFound ||
        code == platform::Code::kAccessDenied) {
      return fail(w, statusForCode(code));
    }
    return fail(w, statusForFailedOpen(path));
  }
  platform::Result<platform::FileInfo> info = file->info();
  if (!info.ok()) return fail(w, statusForCode(info.status().code()));
  // Something other than a file took the name after the entry test.
  if (!info->regular) return fail(w, 404);

  http::ModTime modified = info->modified;
  if (modified && modified->time_since_epoch().count() == 0) {
    modified.reset();  // the epoch means the time was never set
  }
  if (modified) h.set("Last-Modified", http::formatHttpDate(*modified));

  switch (http::checkPreconditions(r.header, info->modified)) {
    case http::Precondition::kFailed:
      w.writeHeader(412);
      return;
    case http::Precondition::kNotModified:
      h.del("Content-Type");
      h.del("Content-Length");
      w.writeHeader(304);
      return;
    case http::Precondition::kProceed:
      break;
  }

  const std::uint64_t size = info->size;
  int status = 200;
  http::ByteRange send{0, size};
  std::string_view range = r.header.get("Range");
  if (!range.empty()) {
    const std::string_view ifRange = r.header.get("If-Range");
    if (!ifRange.empty() && !http::ifRangeHolds(ifRange, info->modified)) {
      range = {};
    }
  }
  if (!range.empty()) {
    const http::RangeChoice choice = http::chooseRange(range, size);
    switch (choice.kind) {
      case http::RangeChoice::kInvalid:
        http::plainError(w, 416, "invalid range");
        return;
      case http::RangeChoice::kNoOverlap:
        h.set("Content-Range", "bytes */" + std::to_string(size));
        http::plainError(w, 416, "invalid range: failed to overlap");
        return;
      case http::RangeChoice::kPartial:
        status = 206;
        send = choice.range;
        h.set("Content-Range",
              "bytes " + std::to_string(send.start) + "-" +
                  std::to_string(send.start + send.length - 1) + "/" +
                  std::to_string(size));
        break;
      case http::RangeChoice::kFull:
        break;
    }
  }
  h.set("Accept-Ranges", "bytes");
  h.set("Content-Length", std::to_string(send.length));
  w.writeHeader(status);
  // A browser that went away ends the copy; there is no one to tell.
  [[maybe_unused]] platform::Status s =
      w.writeFile(*file, send.start, send.length);
}

}  // namespace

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
  choice.name = std::string(path.starts_with('/') ? path.substr(1) : path);
  std::string& name = choice.name;
  if (name.empty()) name = "index.html";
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
  if (name.find_first_of("\\:") != std::string::npos) {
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
  } else if (longLivedName(choice.name)) {
    h.set("Cache-Control", std::string(immutableCacheControl));
  }
  respond(w, r, choice.name, path);
}

}  // namespace server
