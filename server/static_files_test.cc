/*
 * Checks which files the game server hands to a browser, and with what status and headers, at
 * three levels. Tables drive the two pure functions that judge a name, with the system's device
 * test passed in as a function. The fixture then fills a temporary folder, points one GameServer
 * at it and sends requests either in memory or over a socket to a running server; both ways reach
 * the same handler. Tests add their own files to that folder before asking for them. The time and
 * contents set in SetUp are what the later tests compare dates, ranges and bodies against.
 */
#include "server/static_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "http/date.h"
#include "http/testing/testing.h"
#include "platform/file.h"
#include "platform/test_temp_dir.h"
#include "server/game_server.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using http::testing::Response;

// Fixed answers in place of the system's device test, so that chooseFile gives the same result on
// every platform.
bool neverDevice(const std::string&) { return false; }
bool alwaysDevice(const std::string&) { return true; }

// The result has three states. "CON" gives true, a device word and nothing else; "CON.js" gives
// false, a device word with something after it; "CONX.js" gives nullopt, since the word must end
// there. Trailing spaces count as something after it, so "CON  " is false and not true.
TEST(DeviceCandidate, WordsDigitsAndSuffixes) {
  struct Case {
    std::string_view name;
    std::optional<bool> want;  // nullopt: no candidate; true: bare word
  };
  // The digit may also be a superscript: the bytes c2 b9 and c2 b3 are the UTF-8 forms of
  // superscript one and three. Zero and two-digit numbers make no device name, hence nullopt for
  // "COM0.js" and "LPT10.js".
  const Case cases[] = {
      {"CON", true},
      {"con", true},
      {"CON  ", false},
      {"CON.js", false},
      {"nul.png", false},
      {"LPT1.bin", false},
      {"COM1 .js", false},
      {"aux:x", false},
      {"CONIN$.js", false},
      {"conout$", true},
      {"COM\xc2\xb9.js", false},
      {"LPT\xc2\xb3", true},
      {"COM0.js", std::nullopt},
      {"LPT10.js", std::nullopt},
      {"CONX.js", std::nullopt},
      {"index.html", std::nullopt},
      {"xCON.js", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deviceCandidate(c.name), c.want);
  }
}

TEST(ChooseFile, NamesTypesAndRefusals) {
  struct Case {
    std::string_view path;
    std::string_view name;
    std::string_view type;  // empty: refused for `why`
    Refusal why = Refusal::kNone;
  };
  const std::string_view js = "text/javascript; charset=utf-8";
  // Rows that break two rules pin the order of the tests: "/dir/a.ogg" is refused for its
  // extension and not its folder, and "/CON" for having no extension. Paths with a NUL need their
  // length spelled out, because a plain literal would be cut at the NUL: "/index.html" is 11
  // characters, the NUL 1 and ".html" 5, which makes 17.
  const Case cases[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/app.3f2a.js", "app.3f2a.js", js},
      {"/a.wasm", "a.wasm", "application/wasm"},
      {"/model.glb", "model.glb", "model/gltf-binary"},
      {"/COM0.js", "COM0.js", js},
      {"/nul.js", "nul.js", js},  // the system says no
      {"/a.JS", "a.JS", "", Refusal::kExtensionCase},
      {"/README", "README", "", Refusal::kNoExtension},
      {"/a.txt", "a.txt", "", Refusal::kUnknownExtension},
      {"/a.", "a.", "", Refusal::kUnknownExtension},
      {"/.hidden.js", ".hidden.js", "", Refusal::kLeadingDot},
      {"/.env", ".env", "", Refusal::kUnknownExtension},  // extension first
      {"/a\\b.js", "a\\b.js", "", Refusal::kSeparator},
      {"/a:b.js", "a:b.js", "", Refusal::kSeparator},
      {"//a.js", "/a.js", "", Refusal::kFolder},
      {"/dir/a.js", "dir/a.js", "", Refusal::kFolder},
      {"/dir/a.ogg", "dir/a.ogg", "", Refusal::kUnknownExtension},
      {"/CON", "CON", "", Refusal::kNoExtension},
      {"/CON.", "CON.", "", Refusal::kUnknownExtension},
      // The file system's calls would end the name at the NUL.
      {std::string_view("/index.html\0.html", 17), "", "", Refusal::kNul},
      {std::string_view("/a\0.js", 6), "", "", Refusal::kNul},
      {std::string_view("/CON\0.js", 8), "", "", Refusal::kNul},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // With a device test that says no, "/nul.js" is accepted here; the same path is refused below
    // once the test says yes.
    const FileChoice choice = chooseFile(c.path, neverDevice);
    EXPECT_EQ(choice.refusal, c.why);
    EXPECT_EQ(choice.ok(), c.why == Refusal::kNone);
    EXPECT_EQ(choice.contentType, c.type);
    // An empty name in the table means that the name is not compared, as in the NUL rows.
    if (!c.name.empty()) {
      EXPECT_EQ(choice.name, c.name);
    }
  }
  // The system's test decides only for candidates.
  EXPECT_EQ(chooseFile("/nul.js", alwaysDevice).refusal, Refusal::kDevice);
  // "null.js" only begins like a device word, so it is no candidate and even a test that says yes
  // to everything cannot refuse it.
  EXPECT_TRUE(chooseFile("/null.js", alwaysDevice).ok());
  // These two sizes are pinned so that a change to the type table or the policy text cannot pass
  // unnoticed: whoever edits either must change the number here too.
  EXPECT_EQ(std::size(contentTypes), 13u);
  EXPECT_EQ(gamePagePolicy.size(), 204u);
}

// A small game directory served through the gate.
class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::TestTempDir::fsPath(dir_.path());
    write("index.html", "<!doctype html><title>t</title>");
    write("app.3f2a.js", "console.log(1);");
    write("empty.bin", "");
    // The letters repeat every 26 bytes, so a range that starts one byte off gives a different
    // body. The last byte, at offset 149, is 't' (149 % 26 = 19).
    for (int i = 0; i < 150; ++i) big_ += static_cast<char>('a' + i % 26);
    write("data.bin", big_);
    // A folder whose name passes the extension rule, so that only its being a folder can get it
    // refused.
    fs::create_directory(root_ / "folder.js");
    // Wine's CreateSymbolicLinkW makes nothing; the link cases then run
    // on the Linux build only.
    std::error_code linkError;
    fs::create_symlink(root_ / "app.3f2a.js", root_ / "link.js", linkError);
    // Kept for the link test, which skips itself when no link could be made.
    linksMade_ = !linkError;
    // A fixed time, so dates can be compared.
    fs::last_write_time(
        root_ / "data.bin",
        fs::file_time_type::clock::from_sys(
            std::chrono::sys_seconds(std::chrono::seconds(784111777))));

    // The order matters: the host is known only once the server has been built, and requests must
    // carry that same host, so host and root are filled in afterwards through gate_. No request
    // may be sent before both are set.
    auto handler = std::make_shared<GameServer>();
    gate_ = handler.get();
    server_ = std::make_unique<http::testing::TestServer>(handler);
    gate_->host = server_->host();
    gate_->root = dir_.path();
  }
  void TearDown() override {
    // The server goes first, so that it no longer serves from the folder while permissions are
    // changed and the folder is removed. gate_ must not be used after this line.
    server_.reset();
    // A file made unreadable (read-only, under Wine) must not block the
    // folder's removal.
    std::error_code ignored;
    for (const fs::directory_entry& e :
         fs::directory_iterator(root_, ignored)) {
      fs::permissions(e.path(), fs::perms::owner_all, ignored);
    }
  }

  // The stream is a temporary, closed at the end of the statement, so the content is in the file
  // before the next request. Binary mode keeps Windows from altering line ends and thus the
  // length. A failed open is not reported.
  void write(const std::string& name, const std::string& content) {
    std::ofstream(root_ / name, std::ios::binary) << content;
  }

  // Through the gate without a socket: the request built and the reply
  // recorded as the server would parse and frame them.
  Response get(const std::string& target, const std::string& headers = "",
               const std::string& method = "GET") {
    // The headers are raw lines, and each must bring its own "\r\n".
    http::testing::RequestBuilder request(method, target);
    request.header("Host", gate_->host).rawHeaders(headers);
    return http::testing::serve(*gate_, request.build());
  }

  // Through a real connection, for what only the wire shows: framing
  // across replies, and files sent straight from the file.
  Response getOnWire(const std::string& target,
                     const std::string& headers = "") {
    // Each call opens a connection of its own. The last "\r\n" is the blank line that ends the
    // request, so header lines passed in must already end with theirs.
    platform::Socket s = server_->connect();
    return http::testing::roundTrip(s, "GET " + target +
                                           " HTTP/1.1\r\nHost: " + gate_->host +
                                           "\r\n" + headers + "\r\n");
  }

  platform::TestTempDir dir_;
  fs::path root_;
  std::string big_;
  bool linksMade_ = false;
  // Not owned: the handler lives on through the shared pointer given to server_.
  GameServer* gate_;
  std::unique_ptr<http::testing::TestServer> server_;
};

TEST_F(StaticFilesTest, GamePageAndAssets) {
  // The query plays no part in choosing the file, so both targets give the same page.
  for (const char* target : {"/", "/?experimental"}) {
    SCOPED_TRACE(target);
    Response r = get(target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<!doctype html><title>t</title>");
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("Content-Security-Policy"), std::string(gamePagePolicy));
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    EXPECT_TRUE(r.header("Last-Modified").has_value());
    EXPECT_FALSE(r.header("ETag").has_value());
  }
  Response asset = get("/app.3f2a.js");
  EXPECT_EQ(asset.body, "console.log(1);");
  EXPECT_EQ(asset.header("Cache-Control"), std::string(immutableCacheControl));
  // Exactly one header: a second one, such as a leftover "no-store", would contradict the first.
  EXPECT_EQ(asset.count("Cache-Control"), 1u);
  EXPECT_FALSE(asset.header("Content-Security-Policy").has_value());

  // One dot in the name means "no-store", while the two dots of "app.3f2a.js" allowed long caching
  // above.
  Response oneDot = get("/data.bin");
  EXPECT_EQ(oneDot.header("Cache-Control"), "no-store");
  EXPECT_EQ(oneDot.header("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(oneDot.body, big_);

  Response head = get("/data.bin", "", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "150");
  // HEAD announces the 150 bytes but sends none: the raw reply ends with the blank line after the
  // headers.
  EXPECT_EQ(head.raw.substr(head.raw.size() - 4), "\r\n\r\n");
}

TEST_F(StaticFilesTest, RedirectOfTheGamePage) {
  Response r = get("/index.html");
  EXPECT_EQ(r.statusLine, "HTTP/1.1 301 Moved Permanently");
  EXPECT_EQ(r.header("Location"), "./");
  EXPECT_EQ(r.header("Content-Security-Policy"), std::string(gamePagePolicy));
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(r.body, "");
  // The query is carried over unchanged, even a key without a value.
  EXPECT_EQ(get("/index.html?a=1&b").header("Location"), "./?a=1&b");
}

TEST_F(StaticFilesTest, RefusedNamesGetTheNotFoundReply) {
  // These files are written so that the 404 comes from the rule on the name and not from a missing
  // file. On Windows the backslash separates folders, so the last write makes nothing there.
  write("upper.JS", "x");
  write("plain", "x");
  write("notes.txt", "x");
  write(".hidden.js", "x");
  write("a\\b.js", "x");
  for (const char* target :
       {"/upper.JS", "/plain", "/notes.txt", "/.hidden.js", "/a%5Cb.js",
        "/a:b.js", "//app.3f2a.js", "/folder.js", "/missing.js", "/CON"}) {
    SCOPED_TRACE(target);
    Response r = get(target);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    // A date would tell a refused file that exists from one that is missing.
    EXPECT_FALSE(r.header("Last-Modified").has_value());
  }
}

TEST_F(StaticFilesTest, NulInTheNameIsNotFound) {
  // The file must exist: a call that stopped at the NUL in "/secret.txt%00.js" would open it,
  // while the name's end, ".js", would label it a script.
  write("secret.txt", "not for the browser");
  // Neither the game page without its policy and with long caching, nor
  // a file outside the table served as a script.
  for (const char* target : {"/index.html%00.html", "/secret.txt%00.js"}) {
    SCOPED_TRACE(target);
    Response r = get(target);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_FALSE(r.header("Last-Modified").has_value());
  }
}

TEST_F(StaticFilesTest, LinkIsRefusedEvenToAnOrdinaryFile) {
  if (!linksMade_) {
    GTEST_SKIP() << "no symbolic links here (Wine: CreateSymbolicLinkW is a "
                    "stub, and a Linux link looks like a plain file to it)";
  }
  // The link's target is served under its own name, so the 404 below is due to the link alone.
  EXPECT_EQ(get("/app.3f2a.js").status, 200);
  Response r = get("/link.js");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
}

TEST_F(StaticFilesTest, Ranges) {
  // Both ends are inclusive, so 0-99 is 100 bytes.
  Response first = get("/data.bin", "Range: bytes=0-99\r\n");
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.header("Content-Range"), "bytes 0-99/150");
  EXPECT_EQ(first.header("Content-Length"), "100");
  EXPECT_EQ(first.body, big_.substr(0, 100));

  Response last = get("/data.bin", "Range: bytes=149-\r\n");
  EXPECT_EQ(last.body, big_.substr(149));

  // A suffix longer than the file is cut to the whole file, yet the reply stays a 206 with its
  // Content-Range.
  Response suffix = get("/data.bin", "Range: bytes=-1000\r\n");
  EXPECT_EQ(suffix.status, 206);
  EXPECT_EQ(suffix.header("Content-Range"), "bytes 0-149/150");
  EXPECT_EQ(suffix.body, big_);

  // Well-formed ranges that cover no byte: 150 is one past the last offset, 149, and "-0" asks for
  // the last zero bytes. The 416 then names the real size, so that the client can ask again.
  for (const std::string& range :
       std::initializer_list<std::string>{"bytes=150-", "bytes=-0"}) {
    SCOPED_TRACE(range);
    Response r = get("/data.bin", "Range: " + range + "\r\n");
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(r.header("Content-Range"), "bytes */150");
    EXPECT_EQ(r.body, "invalid range: failed to overlap\n");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
  }
  // A range that cannot be parsed is also a 416, but with a shorter text and no Content-Range.
  Response bad = get("/data.bin", "Range: lines=1-2\r\n");
  EXPECT_EQ(bad.status, 416);
  EXPECT_EQ(bad.body, "invalid range\n");
  EXPECT_FALSE(bad.header("Content-Range").has_value());

  // Several ranges are not answered in parts: the whole file comes back with a 200.
  Response two = get("/data.bin", "Range: bytes=0-1,3-4\r\n");
  EXPECT_EQ(two.status, 200);
  EXPECT_EQ(two.body, big_);

  // No range can overlap an empty file, but the answer is an empty 200 and not a 416.
  for (const std::string& range :
       std::initializer_list<std::string>{"bytes=0-", "bytes=-5"}) {
    SCOPED_TRACE(range);
    Response empty = get("/empty.bin", "Range: " + range + "\r\n");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.header("Content-Length"), "0");
  }

  // Replies carry no ETag, so a tag in If-Range can match nothing; the range is dropped and the
  // whole file sent. A date equal to Last-Modified keeps the range.
  Response tagged =
      get("/data.bin", "Range: bytes=0-9\r\nIf-Range: \"abc\"\r\n");
  EXPECT_EQ(tagged.status, 200);
  Response dated = get("/data.bin",
                       "Range: bytes=0-9\r\n"
                       "If-Range: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
  EXPECT_EQ(dated.status, 206);

  Response head = get("/data.bin", "Range: bytes=10-19\r\n", "HEAD");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("Content-Length"), "10");
}

TEST_F(StaticFilesTest, Conditions) {
  // The date form of 784111777, the time SetUp gives data.bin.
  const std::string same = "Sun, 06 Nov 1994 08:49:37 GMT";
  Response notModified =
      get("/data.bin", "If-Modified-Since: " + same + "\r\n");
  EXPECT_EQ(notModified.status, 304);
  EXPECT_FALSE(notModified.header("Content-Type").has_value());
  EXPECT_FALSE(notModified.header("Content-Length").has_value());
  EXPECT_EQ(notModified.header("Last-Modified"), same);
  EXPECT_EQ(notModified.header("Cache-Control"), "no-store");
  EXPECT_EQ(notModified.raw.substr(notModified.raw.size() - 4), "\r\n\r\n");

  // One second before the file's time, so the file counts as changed.
  EXPECT_EQ(
      get("/data.bin", "If-Modified-Since: Sun, 06 Nov 1994 08:49:36 GMT\r\n")
          .status,
      200);
  EXPECT_EQ(get("/data.bin", "If-None-Match: *\r\n").status, 304);
  // If-None-Match takes precedence: the tag does not match, so the file is sent, although the date
  // alone would have given a 304.
  EXPECT_EQ(get("/data.bin",
                "If-None-Match: \"t\"\r\nIf-Modified-Since: " + same + "\r\n")
                .status,
            200);
  // With no ETag to compare, a named tag always fails the precondition; "*" asks only that the
  // file exists.
  Response failed = get("/data.bin", "If-Match: \"t\"\r\n");
  EXPECT_EQ(failed.status, 412);
  EXPECT_EQ(failed.body, "");
  EXPECT_EQ(failed.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(get("/data.bin", "If-Match: *\r\n").status, 200);

  // A 304 for the game page keeps its policy.
  Response page = get("/", "If-None-Match: *\r\n");
  EXPECT_EQ(page.status, 304);
  EXPECT_EQ(page.header("Content-Security-Policy"),
            std::string(gamePagePolicy));
}

// A name with two dots may be kept for a year, but only in the replies
// that carry its bytes or confirm them: a failure kept that long would
// outlive its cause.
TEST_F(StaticFilesTest, OnlyAHashedNamesOwnRepliesMayBeKept) {
  struct Case {
    const char* target;
    const char* headers;
    int status;
  };
  // The same name gives both outcomes, so the header must depend on the status too. The file has
  // 15 bytes, so 999 starts past its end. The last name has two dots but no file.
  const Case cases[] = {
      {"/app.3f2a.js", "", 200},
      {"/app.3f2a.js", "Range: bytes=0-3\r\n", 206},
      {"/app.3f2a.js", "If-None-Match: *\r\n", 304},
      {"/app.3f2a.js", "If-Match: \"t\"\r\n", 412},
      {"/app.3f2a.js", "Range: bytes=999-\r\n", 416},
      {"/app.3f2a.js", "Range: lines=1-2\r\n", 416},
      {"/gone.3f2a.js", "", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.headers);
    Response r = get(c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.count("Cache-Control"), 1u);
    // Statuses below 400 here are 200, 206 and 304.
    EXPECT_EQ(r.header("Cache-Control"),
              c.status < 400 ? std::string(immutableCacheControl) : "no-store");
  }
}

TEST_F(StaticFilesTest, ConnectionSurvivesEveryReply) {
  // Replies of all kinds on one connection: each is framed exactly, so the
  // next one reads as its own reply.
  struct Case {
    std::string target;
    std::string headers;
    int status;
    std::optional<std::string> body;  // nullopt: the server's own text
  };
  const Case cases[] = {
      {"/data.bin", "Range: bytes=0-9\r\n", 206, big_.substr(0, 10)},
      {"/data.bin", "If-None-Match: *\r\n", 304, ""},
      {"/missing.js", "", 404, std::nullopt},
      {"/index.html", "", 301, std::nullopt},
      {"/data.bin", "Range: bytes=999-\r\n", 416, std::nullopt},
      {"/empty.bin", "", 200, ""},
      {"/data.bin", "", 200, big_},
  };
  // One socket for the whole table. A reply with a wrong length, or a body after a 304, would
  // leave bytes that spoil the reading of the next reply; the full file comes last to confirm the
  // stream is still in step.
  platform::Socket s = server_->connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.headers);
    Response r = http::testing::roundTrip(
        s, "GET " + c.target + " HTTP/1.1\r\nHost: " + gate_->host + "\r\n" +
               c.headers + "\r\n");
    EXPECT_EQ(r.status, c.status);
    if (c.body) {
      EXPECT_EQ(r.body, *c.body);
    }
  }
}

// Whatever name reaches the game page's file, its reply carries the
// policy; a copy of its bytes is just another page.
TEST_F(StaticFilesTest, TheGamePageByAnyNameCarriesItsPolicy) {
  // The same bytes in a separate file, against the hard link below, which is the same file under a
  // second name. Only the link gets the policy, so neither name nor content decides, but which
  // file was opened.
  write("copy.html", "<!doctype html><title>t</title>");
  std::error_code linkError;
  fs::create_hard_link(root_ / "index.html", root_ / "page.html", linkError);
  // Where the file system ignores letter case, this opens the game page.
  const bool caseIgnored = fs::exists(root_ / "Index.html");
  struct Case {
    const char* target;
    bool runs;
    int status;
    bool policy;
  };
  const Case cases[] = {
      {"/page.html", !linkError, 200, true},
      {"/Index.html", true, caseIgnored ? 200 : 404, caseIgnored},
      {"/copy.html", true, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Without hard links "/page.html" does not exist, so its row is left out.
    if (!c.runs) continue;
    Response r = get(c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Security-Policy").has_value(), c.policy);
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    // Only the exact name "/index.html" redirects; other names of the page are served directly.
    EXPECT_FALSE(r.header("Location").has_value());
    if (c.status == 200) {
      EXPECT_EQ(r.body, "<!doctype html><title>t</title>");
    }
  }
  // The policy goes with a 304 of the page too.
  if (!linkError) {
    Response notModified = get("/page.html", "If-None-Match: *\r\n");
    EXPECT_EQ(notModified.status, 304);
    EXPECT_EQ(notModified.header("Content-Security-Policy"),
              std::string(gamePagePolicy));
  }
}

TEST_F(StaticFilesTest, UnreadableFileIsForbidden) {
  // Two dots, so that a successful reply could be kept for long; the refusal must not be.
  write("secret.9.js", "x");
  fs::permissions(root_ / "secret.9.js", fs::perms::none);
  // Permissions do not bind a user such as root, so the test first tries to read the file itself.
  std::ifstream probe(root_ / "secret.9.js");
  if (probe.good()) GTEST_SKIP() << "running as a user who reads any file";
  Response r = get("/secret.9.js");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "403 Forbidden\n");
  // Kept for a year, the refusal would outlive the file's repair.
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
}

}  // namespace
}  // namespace server

namespace server {
namespace {

TEST_F(StaticFilesTest, DeviceNamesAreRefusedWhereTheSystemSaysSo) {
  // Where the system takes a name for a device, no file of that name can
  // be made; elsewhere the name is an ordinary file and is served.
  for (const char* name : {"CON.js", "nul.png", "LPT1.bin", "COM0.js"}) {
    SCOPED_TRACE(name);
    const bool device = platform::isDeviceName(name);
    if (!device) write(name, "device?");
    Response r = get(std::string("/") + name);
    EXPECT_EQ(r.status, device ? 404 : 200);
    if (!device) {
      EXPECT_EQ(r.body, "device?");
    }
  }
  // Zero is no device number on any system, in agreement with the nullopt deviceCandidate gives
  // for this name.
  EXPECT_FALSE(platform::isDeviceName("COM0.js"));
}

TEST_F(StaticFilesTest, BigFileWholeAndByRange) {
  // The odd 7 bytes keep the size off any block boundary.
  constexpr std::size_t kSize = 24 * 1024 * 1024 + 7;
  std::string content(kSize, '\0');
  // Marks the start of each 4096-byte block with its number modulo 256, so neighbouring blocks
  // differ and a block lost or sent out of place shows up. The 'z' below marks the very last byte.
  for (std::size_t i = 0; i < kSize; i += 4096) {
    content[i] = static_cast<char>(i / 4096);
  }
  content[kSize - 1] = 'z';
  write("level.9f.bin", content);

  Response whole = getOnWire("/level.9f.bin");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Length"), std::to_string(kSize));
  // Compared inside EXPECT_TRUE so that a failure does not print 24 MiB.
  EXPECT_TRUE(whole.body == content);

  // The start, 10485763, lies off a block boundary, and the end asked for lies 101 bytes past the
  // last offset. The end is cut to 25165830, which leaves 14680068 bytes.
  const std::size_t from = 10 * 1024 * 1024 + 3;
  Response part =
      getOnWire("/level.9f.bin", "Range: bytes=" + std::to_string(from) + "-" +
                                     std::to_string(kSize + 100) + "\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes " + std::to_string(from) +
                                              "-" + std::to_string(kSize - 1) +
                                              "/" + std::to_string(kSize));
  EXPECT_TRUE(part.body == content.substr(from));
}

}  // namespace
}  // namespace server
