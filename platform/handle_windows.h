// A kernel object handle of our own (a file, a process, a thread), closed
// when its owner goes. Windows only; no <windows.h> here (HANDLE is void*).
#pragma once

#include <cstdint>

#include "platform/handle.h"

namespace platform {

struct KernelHandleTraits {
  using Native = void*;
  // INVALID_HANDLE_VALUE
  static Native invalid() {
    return reinterpret_cast<Native>(static_cast<std::intptr_t>(-1));
  }
  static void close(Native handle);
};

using KernelHandle = UniqueHandle<KernelHandleTraits>;

}  // namespace platform
