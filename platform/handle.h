// A system handle with one owner: move-only, closed on destruction. What
// "no handle" is and how one is closed come from a trait, one for each
// kind of handle, since systems mark "no handle" differently even within
// one kind of value (Windows: NULL from one call, INVALID_HANDLE_VALUE from
// another):
//
//   struct Traits {
//     using Native = ...;
//     static Native invalid();  // the value the opening call fails with
//     static void close(Native handle);  // errors are of no use here
//   };
#pragma once

#include <cstdint>
#include <utility>

namespace platform {

template <typename Traits>
class UniqueHandle {
 public:
  using Native = typename Traits::Native;

  UniqueHandle() = default;
  explicit UniqueHandle(Native handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  bool valid() const { return handle_ != Traits::invalid(); }
  Native get() const { return handle_; }

  // Gives up ownership without closing: for a close whose result matters.
  Native release() { return std::exchange(handle_, Traits::invalid()); }

  // Closes the handle held, unless it is `handle` itself: resetting to the
  // handle already owned keeps it open.
  void reset(Native handle = Traits::invalid()) {
    if (handle == handle_) return;
    const Native old = std::exchange(handle_, handle);
    if (old != Traits::invalid()) Traits::close(old);
  }

 private:
  Native handle_ = Traits::invalid();
};

// An open file: an fd on POSIX, a HANDLE on Windows.
struct FileTraits {
  using Native = std::intptr_t;
  static constexpr Native invalid() { return -1; }
  static void close(Native handle);
};

using FileHandle = UniqueHandle<FileTraits>;

}  // namespace platform
