#include "http/serve_content.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "http/testing/testing.h"
#include "platform/fs.h"
#include "platform/test_temp_dir.h"

namespace http {
namespace {

using testing::Response;

constexpr char kKeepForAYear[] = "private, max-age=31536000, immutable";

// One file served as the caller would: its type and caching set first,
// then opened and answered.
Response serveFile(const std::string& path, const std::string& headers) {
  testing::FunctionHandler handler([&](ResponseWriter& w, Request& r) {
    w.header().set("Content-Type", "application/octet-stream");
    w.header().set("Cache-Control", kKeepForAYear);
    std::optional<Content> content = openContent(w, r, path);
    if (content) serveContent(w, r, *content);
  });
  testing::RequestBuilder request("GET", "/f");
  request.header("Host", "example.test").rawHeaders(headers);
  return testing::serve(handler, request.build());
}

void setModified(const std::string& path, std::int64_t unixSeconds) {
  std::filesystem::last_write_time(
      platform::TestTempDir::fsPath(path),
      std::filesystem::file_time_type::clock::from_sys(
          std::chrono::sys_seconds(std::chrono::seconds(unixSeconds))));
}

// A file whose time is the Unix epoch has no time at all: no
// "Last-Modified", and no date condition, "If-Range" included, can hold.
TEST(ServeContent, TheEpochIsNoTimeForEveryRule) {
  platform::TestTempDir dir;
  const std::string path = dir / "f.bin";
  platform::writeNewFile(path, "0123456789");
  setModified(path, 0);
  const std::string epoch = "Thu, 01 Jan 1970 00:00:00 GMT";
  struct Case {
    const char* name;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"plain", "", 200},
      {"range", "Range: bytes=2-3\r\n", 206},
      {"If-Range with the epoch", "Range: bytes=2-3\r\nIf-Range: " + epoch,
       200},
      {"If-Modified-Since the epoch", "If-Modified-Since: " + epoch, 200},
      {"If-Unmodified-Since before it",
       "If-Unmodified-Since: Wed, 31 Dec 1969 23:59:59 GMT", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string lines = c.headers.empty() || c.headers.ends_with("\r\n")
                                  ? c.headers
                                  : c.headers + "\r\n";
    const Response r = serveFile(path, lines);
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(r.header("Last-Modified").has_value());
    EXPECT_EQ(r.body, c.status == 206 ? "23" : "0123456789");
  }

  // A second later is a time like any other.
  setModified(path, 1);
  const Response dated = serveFile(
      path, "Range: bytes=2-3\r\nIf-Range: Thu, 01 Jan 1970 00:00:01 GMT\r\n");
  EXPECT_EQ(dated.status, 206);
  EXPECT_EQ(dated.header("Last-Modified"), "Thu, 01 Jan 1970 00:00:01 GMT");
}

TEST(ServeContent, CallersHeadersStayAndErrorsAreReplies) {
  platform::TestTempDir dir;
  const std::string path = dir / "f.bin";
  platform::writeNewFile(path, "abc");
  const Response whole = serveFile(path, "");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(whole.header("Content-Length"), "3");
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");

  const Response missing = serveFile(dir / "gone.bin", "");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=utf-8");
}

// The caller's caching is for the file's bytes: the replies that carry
// them or confirm them keep it, and every failure carries "no-store", so
// that no cache keeps a failure that has passed by the next request.
TEST(ServeContent, OnlyTheFilesOwnRepliesKeepTheCallersCaching) {
  platform::TestTempDir dir;
  const std::string path = dir / "f.bin";
  platform::writeNewFile(path, "abc");
  setModified(path, 784111777);
  struct Case {
    const char* name;
    std::string file;
    const char* headers;
    int status;
  };
  const Case cases[] = {
      {"whole", path, "", 200},
      {"range", path, "Range: bytes=0-0\r\n", 206},
      {"not modified", path,
       "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n", 304},
      {"missing", dir / "gone.bin", "", 404},
      {"precondition", path, "If-Match: \"t\"\r\n", 412},
      {"malformed range", path, "Range: lines=1-2\r\n", 416},
      {"range past the end", path, "Range: bytes=3-\r\n", 416},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = serveFile(c.file, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.count("Cache-Control"), 1u);
    EXPECT_EQ(r.header("Cache-Control"),
              c.status < 400 ? kKeepForAYear : "no-store");
  }
}

}  // namespace
}  // namespace http
