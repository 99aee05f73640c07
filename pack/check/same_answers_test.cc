// The check's verdicts must be the server's own: the same table of
// references is asked of the check, and of the launcher's server over a
// connection, serving the same folder, and the answers must agree.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/testing/testing.h"
#include "pack/check/check.h"
#include "pack/scan/chromium_path.h"
#include "platform/fs.h"
#include "platform/test_temp_dir.h"
#include "server/game_server.h"

namespace pack {
namespace {

TEST(SameAnswers, TheCheckAndTheServerAgreeOnEveryReference) {
  struct Case {
    std::string reference;  // as the game page writes it
    bool reaches;           // the browser gets a file or the relay's answer
  };
  const Case cases[] = {
      {"plain.png", true},
      {"./plain.png", true},
      {"/plain.png", true},
      {"a.3f9c1a.png", true},
      {"a b.png", true},    // sent as "%20"
      {"a%20b.png", true},  // written escaped
      {"Zo\xc3\xab.png", true},
      {"%25zz.png", true},  // the name "%zz.png", escaped
      {"/", true},          // the game page
      {"./", true},
      {"index.html", true},  // redirected to "/"
      {"/api/me", true},     // the relay's
      {"/api/unknown", true},
      {"/coop", true},
      {"A.PNG", false},      // the extension's case
      {"chime.ogg", false},  // a type never sent
      {"it's.png", false},   // not in canonical escaping
      {"%zz.png", false},    // a malformed escape
      {".hidden.png", false},
      {"sub/in.png", false},  // inside a folder
      {"none.png", false},
      {"/api", false},  // a file's name, not a route
      {"/coopx", false},
  };

  platform::TestTempDir tmp;
  const std::string game = platform::joinPath(tmp.path(), "game");
  ASSERT_TRUE(
      platform::createDirectories(platform::joinPath(game, "sub"), 0755).ok());
  std::string page = "<!doctype html>\n";
  for (const Case& c : cases) page += "<img src=\"" + c.reference + "\">\n";
  platform::writeNewFile(platform::joinPath(game, "index.html"), page, 0644);
  for (const char* name :
       {"plain.png", "a.3f9c1a.png", "a b.png", "Zo\xc3\xab.png", "%zz.png",
        "A.PNG", "chime.ogg", "it's.png", ".hidden.png", "sub/in.png"}) {
    platform::writeNewFile(platform::joinPath(game, name), "x", 0644);
  }

  platform::Result<Report> report = checkGame(game, CheckOptions());
  ASSERT_TRUE(report.ok()) << report.status().message();

  auto server = std::make_shared<server::GameServer>();
  server->root = game;
  http::testing::TestServer running(server);
  server->host = running.host();
  // What the server does with the request the browser makes.
  auto ask = [&](const std::string& method, const std::string& path) {
    platform::Socket socket = running.connect();
    return http::testing::roundTrip(
        socket, method + " " + path + " HTTP/1.1\r\nHost: " + server->host +
                    "\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Dest: " +
                    "image\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    bool checkFinds = false;
    for (const Finding& f : report->findings) {
      checkFinds = checkFinds || f.url == c.reference;
    }
    const std::string path = chromiumRequestPath(c.reference);
    const http::testing::Response got = ask("GET", path);
    // Past the gate, a path is the relay's when a POST of it is not the
    // static files' 405; the gate's own refusals carry no common headers.
    const bool pastGate = got.header("X-Content-Type-Options").has_value();
    const bool relays = pastGate && ask("POST", path).status != 405;
    const bool served = got.status == 200 || got.status == 301;
    EXPECT_EQ(served || relays, !checkFinds)
        << "the server answers " << got.status;
    EXPECT_EQ(!checkFinds, c.reaches);
  }
}

}  // namespace
}  // namespace pack
