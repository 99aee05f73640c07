/*
 * Checks the request-target rules case by case: accepted targets are split and compared part by
 * part, malformed ones must be refused, and canonical escaping and the Host byte set are tested
 * directly. The functions under test work only on their arguments, so no socket or server is
 * needed and the order of the tests does not matter.
 */
#include "http/target.h"

#include <gtest/gtest.h>

namespace http {
namespace {

// The raw path is kept only when escaping the decoded path again does not give back the bytes
// sent. "/a%2Fb" decodes to "/a/b", and since a slash is written plain, only the raw path still
// shows that it was escaped.
TEST(ParseTarget, OriginFormKeepsRawPathOnlyWhenNotCanonical) {
  struct Case {
    std::string_view target;
    std::string_view path;
    std::optional<std::string_view> rawPath;
    // Empty both for a target without "?" and for one that ends in it, as rawQuery is a plain
    // string.
    std::string_view query;
  };
  const Case cases[] = {
      {"/", "/", std::nullopt, ""},
      {"/index.html?experimental", "/index.html", std::nullopt, "experimental"},
      {"/a%20b", "/a b", std::nullopt, ""},
      {"/caf%C3%A9", "/caf\xc3\xa9", std::nullopt, ""},
      {"/caf%c3%a9", "/caf\xc3\xa9", "/caf%c3%a9", ""},  // lower-case hex
      {"/%41", "/A", "/%41", ""},                        // canonical is /A
      {"/a!b", "/a!b", "/a!b", ""},
      {"/a(1).png", "/a(1).png", "/a(1).png", ""},
      {"/%61pi/me", "/api/me", "/%61pi/me", ""},
      {"/$&+,:;=@-._~", "/$&+,:;=@-._~", std::nullopt, ""},
      {"//name.js", "//name.js", std::nullopt, ""},
      {"/a#b", "/a#b", "/a#b", ""},  // no fragment in a request target
      {"/coop?x=1?y", "/coop", std::nullopt, "x=1?y"},
      {"/caf\xc3\xa9", "/caf\xc3\xa9", "/caf\xc3\xa9", ""},  // raw UTF-8
      {"/a%2Fb", "/a/b", "/a%2Fb", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    platform::Result<TargetParts, Refusal> parts = parseTarget("GET", c.target);
    // Fatal, because the checks below dereference the result; a refusal here also skips the
    // remaining rows.
    ASSERT_TRUE(parts.ok()) << refusalText(parts.error());
    EXPECT_FALSE(parts->hasScheme);
    EXPECT_FALSE(parts->authority.has_value());
    EXPECT_EQ(parts->path, c.path);
    EXPECT_EQ(parts->rawPath, c.rawPath);
    EXPECT_EQ(parts->rawQuery, c.query);
  }
}

TEST(ParseTarget, OtherForms) {
  platform::Result<TargetParts, Refusal> absolute =
      parseTarget("GET", "http://127.0.0.1:5000/x?q");
  ASSERT_TRUE(absolute.ok());
  EXPECT_TRUE(absolute->hasScheme);
  EXPECT_EQ(absolute->authority, "127.0.0.1:5000");
  EXPECT_EQ(absolute->path, "/x");
  EXPECT_EQ(absolute->rawQuery, "q");

  // Nothing follows the authority, so the path stays empty and is not turned into "/".
  platform::Result<TargetParts, Refusal> noPath =
      parseTarget("GET", "HTTP://h:1");
  ASSERT_TRUE(noPath.ok());
  EXPECT_TRUE(noPath->hasScheme);
  EXPECT_EQ(noPath->authority, "h:1");
  EXPECT_EQ(noPath->path, "");

  // Without "//" after the colon no authority is looked for.
  platform::Result<TargetParts, Refusal> opaque =
      parseTarget("GET", "mailto:x");
  ASSERT_TRUE(opaque.ok());
  EXPECT_TRUE(opaque->hasScheme);
  EXPECT_FALSE(opaque->authority.has_value());

  platform::Result<TargetParts, Refusal> connect =
      parseTarget("CONNECT", "127.0.0.1:5000");
  ASSERT_TRUE(connect.ok());
  EXPECT_FALSE(connect->hasScheme);
  EXPECT_EQ(connect->authority, "127.0.0.1:5000");
  EXPECT_EQ(connect->path, "");
  EXPECT_FALSE(connect->rawPath.has_value());

  // A leading slash takes CONNECT out of the authority form and into ordinary path splitting.
  platform::Result<TargetParts, Refusal> connectPath =
      parseTarget("CONNECT", "/x");
  ASSERT_TRUE(connectPath.ok());
  EXPECT_FALSE(connectPath->authority.has_value());
  EXPECT_EQ(connectPath->path, "/x");

  // The asterisk form names no path that could be served.
  platform::Result<TargetParts, Refusal> star = parseTarget("GET", "*");
  ASSERT_TRUE(star.ok());
  EXPECT_TRUE(star->rawPath.has_value());
}

TEST(ParseTarget, RefusesWhatIsNoRequestTarget) {
  // The literal holding \x01 is split because a hex escape would otherwise swallow the "b" after
  // it.
  const std::string_view cases[] = {
      "",
      "foo",
      "/%zz",
      "/%4",
      "/a%",
      "/a%g0",
      "1http:/",
      "/a\x01"
      "b",
      "/a\x7f",
      "http://h/%zz",
      "http://a b/",
  };
  for (std::string_view target : cases) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(parseTarget("GET", target).ok());
  }
  EXPECT_FALSE(parseTarget("CONNECT", "a/b c").ok());
}

TEST(CanonicalEscapePath, EscapesEverythingOutsideTheSafeSet) {
  EXPECT_EQ(canonicalEscapePath("/a b%!'()*?#"),
            "/a%20b%25%21%27%28%29%2A%3F%23");
  EXPECT_EQ(canonicalEscapePath("/\xc3\xa9\x7f"), "/%C3%A9%7F");
  EXPECT_EQ(canonicalEscapePath("/AZaz09-._~$&+,/:;=@"),
            "/AZaz09-._~$&+,/:;=@");
}

TEST(ValidHost, AcceptsHostsAndRefusesOtherBytes) {
  EXPECT_TRUE(validHost(""));
  EXPECT_TRUE(validHost("127.0.0.1:51234"));
  EXPECT_TRUE(validHost("[::1]:80"));
  EXPECT_TRUE(validHost("localhost"));
  EXPECT_FALSE(validHost("a b"));
  EXPECT_FALSE(validHost("a/b"));
  EXPECT_FALSE(validHost("a\"b"));
  EXPECT_FALSE(validHost("caf\xc3\xa9"));
}

}  // namespace
}  // namespace http
