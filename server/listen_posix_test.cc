// A "port" that a local program replaced by what only POSIX calls make: a
// FIFO, or a link to a device that never ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "platform/test_temp_dir.h"
#include "server/listen.h"

namespace server {
namespace {

TEST(ListenPosix, PortThatIsNoFileFailsAtOnceAndStays) {
  struct Case {
    const char* name;
    const char* linkTo;  // nullptr: a FIFO
  };
  const Case cases[] = {
      {"fifo", nullptr},
      {"link to /dev/zero", "/dev/zero"},
      {"link to /dev/urandom", "/dev/urandom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TestTempDir dir;
    const std::string port = dir / "port";
    if (c.linkTo) {
      std::filesystem::create_symlink(c.linkTo,
                                      platform::TestTempDir::fsPath(port));
    } else {
      ASSERT_EQ(::mkfifo(port.c_str(), 0600), 0);
    }
    std::future<platform::Result<platform::Listener>> opened =
        std::async(std::launch::async, [&] { return listen(dir.path()); });
    if (opened.wait_for(std::chrono::seconds(20)) !=
        std::future_status::ready) {
      ::close(::open(port.c_str(), O_WRONLY | O_NONBLOCK));
      FAIL() << "listen waited";
    }
    platform::Result<platform::Listener> listener = opened.get();
    ASSERT_FALSE(listener.ok());
    EXPECT_NE(listener.status().code(), platform::Code::kNotFound);
    EXPECT_NE(listener.status().message(), "invalid local port");

    struct stat st = {};
    ASSERT_EQ(::lstat(port.c_str(), &st), 0);
    EXPECT_EQ(c.linkTo ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode), true);
  }
}

}  // namespace
}  // namespace server
