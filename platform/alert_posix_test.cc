/*
 * Captures what alert writes by pointing descriptor 2 at a pipe for one call, then compares the
 * bytes exactly, for ordinary, empty and NUL-holding text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/alert.h"

namespace platform {
namespace {

// Standard error, caught in a pipe for the length of one alert.
std::string alertOutput(const std::string& text) {
  int pipeFds[2];
  EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  const int saved = ::dup(2);
  ::dup2(pipeFds[1], 2);
  alert("Caption never shown", text);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(pipeFds[1]);
  // The loop below reaches end of file only because both write ends, descriptor 2's copy and
  // pipeFds[1], are closed by now; with one still open the last read would block.
  std::string got;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
    got.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  return got;
}

TEST(PosixAlert, WritesTheTextAndOneLineFeedToStandardError) {
  EXPECT_EQ(alertOutput("Extract the entire game archive before running "
                        "MarrowFields."),
            "Extract the entire game archive before running MarrowFields.\n");
  EXPECT_EQ(alertOutput(""), "\n");
  EXPECT_EQ(alertOutput(std::string("a\0b", 3)), std::string("a\0b\n", 4));
}

}  // namespace
}  // namespace platform
