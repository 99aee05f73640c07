// Names the file system answers to besides a file's own: Windows makes an
// 8.3 short name for every long one, and the rules that keep ".env.js" or
// "notes.pngx" from the browser must not be passed by that name.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "http/testing/testing.h"
#include "platform/fs.h"
#include "platform/test_temp_dir.h"
#include "platform/unicode_windows.h"
#include "server/game_server.h"

namespace server {
namespace {

// The short name the system gives the file, in lower case; "" when it has
// none.
std::string shortName(const std::string& path) {
  const std::wstring wide = *platform::toWide(path);
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = ::GetShortPathNameW(wide.c_str(), buffer, std::size(buffer));
  if (n == 0 || n >= std::size(buffer)) return {};
  const std::wstring_view full(buffer, n);
  std::string name =
      platform::toUtf8(full.substr(full.find_last_of(L'\\') + 1));
  // Asked for in lower case, so that its extension is one the table has.
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

TEST(StaticFilesWindows, AShortNameReachesNothing) {
  platform::TestTempDir root;
  GameServer gate;
  gate.host = "127.0.0.1:47213";
  gate.root = root.path();
  const auto get = [&](const std::string& name) {
    http::testing::RequestBuilder request("GET", "/" + name);
    request.header("Host", gate.host);
    return http::testing::serve(gate, request.build());
  };

  std::string noShortName;
  for (const char* name :
       {".env.js", ".hidden.png", "notes.pngx", "averylongname.js"}) {
    SCOPED_TRACE(name);
    platform::writeNewFile(root / name, name);
    const std::string alias = shortName(root / name);
    if (alias.empty() || alias == std::string_view(name)) {
      noShortName += std::string(" ") + name;
      continue;
    }
    SCOPED_TRACE(alias);
    const http::testing::Response r = get(alias);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
  }
  // The long name itself, in the letter case the file system ignores.
  EXPECT_EQ(get("averylongname.js").body, "averylongname.js");
  EXPECT_EQ(get("AveryLongName.js").body, "averylongname.js");
  if (!noShortName.empty()) {
    GTEST_SKIP() << "the file system here made no short name for:"
                 << noShortName;
  }
}

}  // namespace
}  // namespace server
