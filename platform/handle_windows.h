// A kernel object handle of our own, closed when its owner goes. Windows
// only; no <windows.h> here (HANDLE is void*).
#pragma once

#include <cstdint>

#include "platform/handle.h"

namespace platform {

// The value a call that opens a kernel object fails with. Windows has two:
// CreateFile returns INVALID_HANDLE_VALUE, while CreateProcess, OpenProcess,
// CreateEvent and the like return NULL, and for them INVALID_HANDLE_VALUE
// is a valid handle (the current process's pseudo-handle).
enum class NoHandle : std::intptr_t { kNull = 0, kInvalidHandleValue = -1 };

void closeKernelHandle(void* handle);

template <NoHandle kNoHandle>
struct KernelHandleTraits {
  using Native = void*;
  static constexpr NoHandle noHandle = kNoHandle;
  static Native invalid() {
    return reinterpret_cast<Native>(static_cast<std::intptr_t>(kNoHandle));
  }
  static void close(Native handle) { closeKernelHandle(handle); }
};

// A file, folder or device, as CreateFileW opens it.
using KernelFileHandle =
    UniqueHandle<KernelHandleTraits<NoHandle::kInvalidHandleValue>>;
// A process, a thread or another object that is not a file.
using KernelObjectHandle = UniqueHandle<KernelHandleTraits<NoHandle::kNull>>;

}  // namespace platform
