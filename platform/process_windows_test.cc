#include <winsock2.h>
// After winsock2.h, so that it does not bring in the old winsock.h.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

void setEnvironmentForTest(const std::string& name, const std::string& value) {
  ASSERT_TRUE(
      ::SetEnvironmentVariableW(toWide(name)->c_str(), toWide(value)->c_str()));
}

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
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
  ASSERT_EQ(::listen(s, 1), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length),
            0);
  expectPortFreeWhileChildRuns(::ntohs(address.sin_port),
                               [&] { ::closesocket(s); });
  ::WSACleanup();
}

}  // namespace
}  // namespace platform
