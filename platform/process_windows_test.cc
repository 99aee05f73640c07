/*
 * Checks on Windows which handles a launched child ends up with, and supplies the system-specific
 * helpers that the shared process test calls. The two tests at the end take opposite sides: an
 * inheritable socket that was not passed must stay out of the child, while a pipe end that was not
 * inheritable but was passed must reach it. The second test launches this same program in a child
 * mode and reads what the child wrote from the other end of the pipe.
 */
#include <winsock2.h>
// After winsock2.h, so that it does not bring in the old winsock.h.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_test_support.h"
#include "platform/unicode_windows.h"

namespace platform {

bool stdioIsNullDevice() {
  const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD id : ids) {
    const HANDLE handle = ::GetStdHandle(id);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    // A character device that is not a console: the null device.
    DWORD mode = 0;
    if (::GetFileType(handle) != FILE_TYPE_CHAR ||
        ::GetConsoleMode(handle, &mode)) {
      return false;
    }
  }
  // And it reads as an empty stream at once.
  char byte = 0;
  DWORD got = 1;
  return ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got,
                    nullptr) &&
         got == 0;
}

// An empty value leaves the variable set but empty, since only a null pointer would remove it.
void setEnvironmentForTest(const std::string& name, const std::string& value) {
  ASSERT_TRUE(
      ::SetEnvironmentVariableW(toWide(name)->c_str(), toWide(value)->c_str()));
}

bool writeToInheritedHandle(const std::string& number,
                            const std::string& text) {
  // An inherited handle keeps its numeric value in the child, so the decimal text converts
  // straight back to a usable handle.
  const HANDLE handle = reinterpret_cast<HANDLE>(
      static_cast<std::intptr_t>(std::strtoll(number.c_str(), nullptr, 10)));
  DWORD written = 0;
  return ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()),
                     &written, nullptr) &&
         written == text.size();
}

// Cut to 8 bits, 256 would read as 0, and so would 65536 cut to 16 bits.
std::vector<std::uint32_t> exitStatusesToCheck() {
  // The whole 32 bits, as the shell's message shows them.
  return {0, 3, 255, 256, 65535, 65536, 0xC0000005u};
}

namespace {

TEST(WindowsRunProcess, ChildGetsNoneOfOurInheritableHandles) {
  // A socket as inheritable as any handle some library may create.
  WSADATA data;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED);
  ASSERT_NE(s, INVALID_SOCKET);
  ASSERT_TRUE(::SetHandleInformation(reinterpret_cast<HANDLE>(s),
                                     HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  // The port stays 0, so bind picks a free one and getsockname reads it back.
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
  ASSERT_EQ(::listen(s, 1), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length),
            0);
  // Once our handle is closed, only a copy in the child could still keep the port bound.
  expectPortFreeWhileChildRuns(::ntohs(address.sin_port),
                               [&] { ::closesocket(s); });
  ::WSACleanup();
}

TEST(WindowsLaunch, APassedHandleArrivesUnderItsValue) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  // Not inheritable: the launch makes it so for this child alone.
  ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
  Result<std::string> self = executablePath();
  ASSERT_TRUE(self.ok());
  const std::intptr_t value = reinterpret_cast<std::intptr_t>(write);
  LaunchOptions options;
  options.program = *self;
  options.args = {kChildFlag, "write-handle", std::to_string(value), "passed"};
  // On Windows startChild uses only the handle of this pair, so the 3 has no effect here.
  options.pass = {{value, 3}};
  Result<Child> child = launch(options);
  ASSERT_TRUE(child.ok()) << child.status().message();
  // Waiting before reading works because six bytes fit in the pipe's buffer; a text larger than
  // the buffer would block the child for good.
  Result<ExitStatus> ended = child->wait(kNoDeadline);
  ASSERT_TRUE(ended.ok()) << ended.status().message();
  EXPECT_EQ(ended->code, 0u);
  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(write, &flags));
  // The Inherited object in startChild clears the flag again when the launch returns.
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << "left inheritable";
  ::CloseHandle(write);
  char buffer[64];
  DWORD got = 0;
  // With both write ends closed, a child that wrote nothing makes this read fail instead of hang.
  ASSERT_TRUE(::ReadFile(read, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "passed");
  ::CloseHandle(read);
}

}  // namespace
}  // namespace platform
