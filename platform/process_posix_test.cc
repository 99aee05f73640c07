#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_test_support.h"
#include "platform/test_temp_dir.h"

namespace platform {

bool stdioIsNullDevice() {
  struct stat null = {};
  if (::stat("/dev/null", &null) != 0) return false;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) ||
        info.st_rdev != null.st_rdev) {
      return false;
    }
  }
  return true;
}

void setEnvironmentForTest(const std::string& name, const std::string& value) {
  ASSERT_EQ(::setenv(name.c_str(), value.c_str(), 1), 0);
}

std::vector<std::uint32_t> exitStatusesToCheck() { return {0, 3, 255}; }

namespace {

TEST(PosixRunProcess, EndBySignalIsAnError) {
  TestTempDir dir;
  Result<std::string> self = executablePath();
  ASSERT_TRUE(self.ok());
  Result<std::uint32_t> status =
      runProcess(*self, {kChildFlag, "abort"}, dir.path());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.status().message(), "signal: Aborted");
}

TEST(PosixRunProcess, ChildGetsNoDescriptorEvenWithoutCloseOnExec) {
  // A descriptor some library opened without O_CLOEXEC.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length),
            0);
  expectPortFreeWhileChildRuns(ntohs(address.sin_port), [&] { ::close(fd); });
}

}  // namespace
}  // namespace platform
