#include "server/gate.h"

#include <gtest/gtest.h>

#include "http/testing/testing.h"
#include "server/game_server.h"

namespace server {
namespace {

// The rule as answerTarget gives it, and the gate's own reply to the same
// target: the studio's checker asks the first and must hear the second.
TEST(Gate, AnswersATargetAsTheServerTreatsIt) {
  struct Case {
    std::string_view target;
    TargetRefusal refusal;
    std::string_view path;
  };
  using R = TargetRefusal;
  const Case cases[] = {
      {"/", R::kNone, "/"},
      {"/app.3f9c1a.js?v=2", R::kNone, "/app.3f9c1a.js"},
      {"/Zo%C3%AB%20x.png", R::kNone, "/Zo\xc3\xab x.png"},
      {"/a%2Fb.png", R::kRawPath, ""},  // not the same as "/a/b.png"
      {"/%41.png", R::kRawPath, ""},    // "A" escaped needlessly
      {"/it's.png", R::kRawPath, ""},   // left as is by browsers
      {"/a%2fb.png", R::kRawPath, ""},  // lower-case hex
      {"http://127.0.0.1:47213/", R::kAbsoluteForm, ""},
      {"/%zz.png", R::kMalformed, ""},
      {"/50%.png", R::kMalformed, ""},
      {"index.html", R::kMalformed, ""},
  };
  auto gate = std::make_shared<GameServer>();
  gate->host = "127.0.0.1:47213";
  gate->root = "/nonexistent-game-root";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const TargetAnswer answer = answerTarget(c.target);
    EXPECT_EQ(answer.refusal, c.refusal);
    EXPECT_EQ(answer.path, c.path);
    // A malformed target never reaches the gate: the HTTP server refuses
    // it first (the builder would fail the test).
    if (c.refusal == R::kMalformed) continue;
    http::testing::RequestBuilder request("GET", std::string(c.target));
    request.header("Host", gate->host);
    const int status = http::testing::serve(*gate, request.build()).status;
    if (c.refusal == R::kNone) {
      EXPECT_EQ(status, 404);  // past the gate; no game folder
    } else {
      EXPECT_EQ(status, 403);
    }
  }
}

}  // namespace
}  // namespace server
