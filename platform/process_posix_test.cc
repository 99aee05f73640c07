/*
 * Supplies the POSIX half of the helpers that the shared process tests call, and tests what is
 * particular to POSIX: an end by signal, a descriptor opened without close-on-exec, and passed
 * descriptors that trade numbers. The tests start this same executable with kChildFlag as first
 * argument, so the new process runs one mode of childMain instead of the tests. Its answer comes
 * back as an exit status, a signal or bytes in a pipe.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_test_support.h"
#include "platform/test_temp_dir.h"

namespace platform {

// Runs in the child. A descriptor carries no path, so the device number is compared; st_rdev means
// something only for device files, hence the S_ISCHR test first.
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

bool writeToInheritedHandle(const std::string& number,
                            const std::string& text) {
  const int fd = std::atoi(number.c_str());
  return ::write(fd, text.data(), text.size()) ==
         static_cast<ssize_t>(text.size());
}

// Only the low eight bits of an exit status reach a POSIX parent, so 255 is the largest that can
// be checked: 256 would arrive as 0.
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
  // Port 0 in the bind let the kernel choose a free port; this reads back which one.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length),
            0);
  expectPortFreeWhileChildRuns(ntohs(address.sin_port), [&] { ::close(fd); });
}

TEST(PosixLaunch, PassedDescriptorsArriveUnderTheirNumbersEvenCrosswise) {
  int first[2];
  int second[2];
  ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
  // Each write end sits where the other is to arrive: a dup2 done in
  // order would overwrite the second before passing it.
  ASSERT_EQ(::dup3(first[1], 60, O_CLOEXEC), 60);
  ASSERT_EQ(::dup3(second[1], 61, O_CLOEXEC), 61);
  ::close(first[1]);
  ::close(second[1]);
  Result<std::string> self = executablePath();
  ASSERT_TRUE(self.ok());
  for (const auto& [number, text] :
       {std::pair{"61", "to the first"}, std::pair{"60", "to the second"}}) {
    LaunchOptions options;
    options.program = *self;
    options.args = {kChildFlag, "write-handle", number, text};
    // The highest target is 61, so prepareFileActions copies both to 62 or above before any dup2.
    // Our 60, the first pipe, then lands on 61, and our 61 on 60.
    options.pass = {{60, 61}, {61, 60}};
    Result<Child> child = launch(options);
    ASSERT_TRUE(child.ok()) << child.status().message();
    Result<ExitStatus> ended = child->wait(kNoDeadline);
    ASSERT_TRUE(ended.ok()) << ended.status().message();
    EXPECT_EQ(ended->code, 0u) << number;
  }
  ::close(60);
  ::close(61);
  for (const auto& [fd, want] : {std::pair{first[0], "to the first"},
                                 std::pair{second[0], "to the second"}}) {
    char buffer[64];
    // No write end is left open here, so a text that never arrived reads as end of stream and
    // fails the comparison instead of blocking.
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0),
              want);
    ::close(fd);
  }
}

TEST(PosixLaunch, AKilledChildReportsItsSignal) {
  TestTempDir dir;
  Result<std::string> self = executablePath();
  ASSERT_TRUE(self.ok());
  LaunchOptions options;
  options.program = *self;
  options.args = {kChildFlag, "abort"};
  Result<Child> child = launch(options);
  ASSERT_TRUE(child.ok()) << child.status().message();
  Result<ExitStatus> ended =
      child->wait(Clock::now() + std::chrono::seconds(60));
  ASSERT_TRUE(ended.ok()) << ended.status().message();
  EXPECT_EQ(ended->signal, SIGABRT);
  EXPECT_EQ(signalText(ended->signal), "Aborted");
}

}  // namespace
}  // namespace platform
