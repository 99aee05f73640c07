// A "port" that a local program replaced by what only POSIX calls make: a
// FIFO, or a link to a device that never ends; and a write the system
// refuses, as a full disk does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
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

// Without root, no small disk of our own can be mounted to fill; a file
// size limit of 0 refuses the write the same way, with no other change.
// The start fails, leaves nothing, and the next start records its port.
TEST(ListenPosix, WriteRefusedLeavesNoPortFileAndTheNextStartRuns) {
  platform::TestTempDir dir;
  rlimit old = {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Past the limit the system sends SIGXFSZ, which would end the test.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit none = old;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  platform::Result<platform::Listener> refused = listen(dir.path());
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), "unable to record local port");
  EXPECT_TRUE(
      std::filesystem::is_empty(platform::TestTempDir::fsPath(dir.path())));

  platform::Result<platform::Listener> next = listen(dir.path());
  ASSERT_TRUE(next.ok()) << next.status().message();
  EXPECT_TRUE(
      std::filesystem::exists(platform::TestTempDir::fsPath(dir / "port")));
}

}  // namespace
}  // namespace server
