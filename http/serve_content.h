// The file responder: answers a GET or HEAD from an open file with
// "Last-Modified", the conditional requests, one byte range and the body
// sent straight from the file. Which file, its "Content-Type" and any
// other header are the caller's choices, set before and kept; but every
// reply other than 200, 206 and 304 carries "Cache-Control: no-store" in
// place of the caller's: caching chosen for the file's bytes never lets a
// cache keep a failure.
#pragma once

#include <optional>
#include <string>

#include "http/message.h"
#include "platform/file.h"

namespace http {

// An open file and what it says about itself.
struct Content {
  platform::ReadFile file;
  platform::FileInfo info;
};

// Opens the file at `path` for serveContent. When it cannot, writes the
// error reply and returns nullopt: 403 when reading is refused, 404 when
// the file is gone or is no ordinary file, 500 when a part of its path can
// no longer be queried, and 503 "503 Service Unavailable" when the file is
// there but would not open (the system out of descriptors or memory, which
// also asks the request's server to reclaim idle connections, or any other
// cause). Error replies keep every other header set so far.
std::optional<Content> openContent(ResponseWriter& w, const Request& r,
                                   const std::string& path);

// Answers the request from the content: 200 with the whole file, 206 with
// one range, 304, 412 or 416, as the request's conditions and "Range" ask.
void serveContent(ResponseWriter& w, const Request& r, Content& content);

}  // namespace http
