// Names the file system answers to besides a file's own: Windows makes an
// 8.3 short name for every long one, and the rules that keep ".env.js" or
// "notes.pngx" from the browser must not be passed by that name; and it
// folds letter case, so the game page is reached by "Index.html" too.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "http/testing/testing.h"
#include "platform/fs.h"
#include "platform/test_temp_dir.h"
#include "platform/unicode_windows.h"
#include "server/game_server.h"
#include "server/static_files.h"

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

// A local program renames new versions of the game page over it while
// the browser asks for it in other letter case. Whichever version a
// request opens, its bytes are the page's, and so is its policy: the
// decision is the open file's own, not that of whatever the name holds a
// moment later.
TEST(StaticFilesWindows, TheGamePageKeepsItsPolicyWhileItIsReplaced) {
  platform::TestTempDir root;
  GameServer gate;
  gate.host = "127.0.0.1:47213";
  gate.root = root.path();
  const std::string versions[] = {"<!doctype html><title>a</title>",
                                  "<!doctype html><title>b</title>"};
  platform::writeNewFile(root / "index.html", versions[0]);
  const std::wstring page = *platform::toWide(root / "index.html");

  // Each swap writes a version under a name of its own and renames it over
  // the page, so the page's name always names one of them; two swappers,
  // so that swaps fall between any two steps of a request.
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  const auto swap = [&](const std::string& next) {
    const std::wstring nextWide = *platform::toWide(root / next);
    for (int i = 1; !stop.load(); ++i) {
      platform::writeNewFile(root / next, versions[i % 2]);
      if (::MoveFileExW(nextWide.c_str(), page.c_str(),
                        MOVEFILE_REPLACE_EXISTING)) {
        ++swaps;
        continue;
      }
      // Windows itself may refuse to replace a file that is open, even
      // one shared for deletion; that swap is tried again.
      const DWORD error = ::GetLastError();
      ::DeleteFileW(nextWide.c_str());
      if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
        ADD_FAILURE() << "rename failed: " << error;
        return;
      }
    }
  };
  std::thread swappers[] = {std::thread(swap, "next1.tmp"),
                            std::thread(swap, "next2.tmp")};

  // At least 400 requests, and enough that a good number of swaps fell
  // among them.
  int pages = 0;
  int withoutPolicy = 0;
  int i = 0;
  for (; (i < 400 || swaps.load() < 40) && i < 20000; ++i) {
    http::testing::RequestBuilder request("GET", "/Index.html");
    request.header("Host", gate.host);
    const http::testing::Response r =
        http::testing::serve(gate, request.build());
    if (r.status != 200) {
      // The name was never absent: every swap is one rename.
      ADD_FAILURE() << r.raw;
      break;
    }
    EXPECT_TRUE(r.body == versions[0] || r.body == versions[1]) << r.body;
    ++pages;
    if (r.header("Content-Security-Policy") != std::string(gamePagePolicy)) {
      ++withoutPolicy;
    }
  }
  stop = true;
  for (std::thread& t : swappers) t.join();
  EXPECT_EQ(pages, i);
  EXPECT_EQ(withoutPolicy, 0)
      << "of " << pages << " page replies, " << swaps.load() << " swaps";
  EXPECT_GE(swaps.load(), 40);
}

}  // namespace
}  // namespace server
