#include "http/serve_content.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "http/conditional.h"
#include "platform/fs.h"

namespace http {
namespace {

// An error reply says how the file fared this once, so no cache may keep
// it, whatever caching the caller chose for the file's bytes: a browser
// keeps a 404 that says "immutable" for as long as it says, long after the
// failure (a file held open elsewhere, descriptors short) has passed.
void forbidStoring(ResponseWriter& w) {
  w.header().set("Cache-Control", "no-store");
}

void errorReply(ResponseWriter& w, int status, std::string_view text) {
  forbidStoring(w);
  plainError(w, status, text);
}

void fail(ResponseWriter& w, int status) {
  switch (status) {
    case 403:
      errorReply(w, 403, "403 Forbidden");
      break;
    case 404:
      errorReply(w, 404, "404 page not found");
      break;
    case 503:
      errorReply(w, 503, "503 Service Unavailable");
      break;
    default:
      errorReply(w, 500, "500 Internal Server Error");
      break;
  }
}

// Tells a missing file from a broken path, and both from a file that is
// there, after an open failed for some other reason: walks the path's
// parts from the root. A file that is there but would not open (another
// program holds it for its own use, a read error) is unavailable for now,
// not missing: a 404 would tell the browser that it is gone.
int statusForFailedOpen(const std::string& path) {
  const std::vector<std::string> parts = platform::pathPrefixes(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    platform::Result<platform::EntryKind> kind = platform::statKind(parts[i]);
    if (!kind.ok()) return 500;
    if (*kind != platform::EntryKind::kDirectory) {
      return i + 1 == parts.size() ? 503 : 404;
    }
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

std::string contentRange(ByteRange range, std::uint64_t size) {
  return "bytes " + std::to_string(range.start) + "-" +
         std::to_string(range.start + range.length - 1) + "/" +
         std::to_string(size);
}

}  // namespace

std::optional<Content> openContent(ResponseWriter& w, const Request& r,
                                   const std::string& path) {
  platform::Result<platform::ReadFile> file = platform::ReadFile::open(path);
  if (!file.ok()) {
    const platform::Code code = file.status().code();
    if (code == platform::Code::kNotFound ||
        code == platform::Code::kAccessDenied) {
      fail(w, statusForCode(code));
    } else if (code == platform::Code::kNoResources) {
      // The file is most likely there; what it needs is held by
      // connections that wait for their next request, which can give it
      // back for the next request.
      if (r.reclaimIdle) r.reclaimIdle();
      fail(w, 503);
    } else {
      fail(w, statusForFailedOpen(path));
    }
    return std::nullopt;
  }
  platform::Result<platform::FileInfo> info = file->info();
  if (!info.ok()) {
    fail(w, statusForCode(info.status().code()));
    return std::nullopt;
  }
  return Content{std::move(*file), *info};
}

void serveContent(ResponseWriter& w, const Request& r, Content& content) {
  Headers& h = w.header();
  const ModTime modified = knownModTime(content.info.modified);
  // Set first, so 304, 412 and 416 replies carry it too.
  if (modified) h.set("Last-Modified", formatHttpDate(*modified));

  switch (checkPreconditions(r.header, modified)) {
    case Precondition::kFailed:
      forbidStoring(w);
      w.writeHeader(412);
      return;
    case Precondition::kNotModified:
      h.del("Content-Type");
      h.del("Content-Length");
      w.writeHeader(304);
      return;
    case Precondition::kProceed:
      break;
  }

  const std::uint64_t size = content.info.size;
  int status = 200;
  ByteRange send{0, size};
  std::string_view range = r.header.get("Range");
  if (!range.empty()) {
    const std::string_view ifRange = r.header.get("If-Range");
    if (!ifRange.empty() && !ifRangeHolds(ifRange, modified)) range = {};
  }
  if (!range.empty()) {
    const RangeChoice choice = chooseRange(range, size);
    switch (choice.kind) {
      case RangeChoice::kInvalid:
        errorReply(w, 416, "invalid range");
        return;
      case RangeChoice::kNoOverlap:
        h.set("Content-Range", "bytes */" + std::to_string(size));
        errorReply(w, 416, "invalid range: failed to overlap");
        return;
      case RangeChoice::kPartial:
        status = 206;
        send = choice.range;
        h.set("Content-Range", contentRange(send, size));
        break;
      case RangeChoice::kFull:
        break;
    }
  }
  h.set("Accept-Ranges", "bytes");
  h.set("Content-Length", std::to_string(send.length));
  w.writeHeader(status);
  // A client that went away ends the copy; there is no one to tell.
  [[maybe_unused]] platform::Status s =
      w.writeFile(content.file, send.start, send.length);
}

}  // namespace http
