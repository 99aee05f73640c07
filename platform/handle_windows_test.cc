#include "platform/handle_windows.h"

#include <windows.h>
#include <gtest/gtest.h>

namespace platform {
namespace {

// Each kind takes for "no handle" what its opening call fails with, and
// the other kind's failure value for a handle.
TEST(KernelHandle, EachKindKnowsItsOwnFailureValue) {
  KernelFileHandle missing(
      ::CreateFileW(L"C:\\no such folder\\no such file", GENERIC_READ, 0,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_FALSE(missing.valid());

  KernelObjectHandle noProcess(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0xFFFFFFF0u));
  EXPECT_FALSE(noProcess.valid());

  // The pseudo-handle of this process is INVALID_HANDLE_VALUE's bits, and
  // a working handle; closing it does nothing.
  KernelObjectHandle self(::GetCurrentProcess());
  EXPECT_TRUE(self.valid());
  EXPECT_EQ(::GetProcessId(self.get()), ::GetCurrentProcessId());

  KernelObjectHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event.valid());
  EXPECT_TRUE(::SetEvent(event.get()));
}

}  // namespace
}  // namespace platform
