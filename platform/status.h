// Errors as values: Status says whether something worked, Result<T> carries
// a value or the Status that explains its absence (Result<T, E>: or another
// error type's value). The message is one line of text meant for the player
// or the developer, never for an HTTP reply.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace platform {

// Codes that callers branch on. Each platform maps its own error numbers to
// these in one place, so "not found" means the same everywhere.
enum class Code {
  kOk,
  kNotFound,      // no such file, path or entry
  kAccessDenied,  // the system refused access
  kExists,        // exclusive creation met an existing entry
  kAddressInUse,  // the port is taken
  kTimeout,       // a deadline passed
  kClosed,        // the peer or the owner closed the channel
  kInvalid,       // malformed input
  kNotDirectory,  // a path component is not a directory
  kIsDirectory,   // a directory where a file was expected
  kNoResources,   // the system has no descriptor or memory left for it
  kOther,         // anything else; the message says what
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Code code, std::string message)
      : code_(code), message_(std::move(message)) {
    assert(code != Code::kOk);
  }

  // The codes callers make most, by name.
  static Status notFound(std::string message) {
    return Status(Code::kNotFound, std::move(message));
  }
  static Status timeout(std::string message) {
    return Status(Code::kTimeout, std::move(message));
  }
  static Status closed(std::string message) {
    return Status(Code::kClosed, std::move(message));
  }
  static Status invalid(std::string message) {
    return Status(Code::kInvalid, std::move(message));
  }
  static Status other(std::string message) {
    return Status(Code::kOther, std::move(message));
  }

  // The same failure under another code, for a caller that knows better
  // what it means. REQUIRES: !ok()
  Status withCode(Code code) const { return Status(code, message_); }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Code code_ = Code::kOk;
  std::string message_;
};

template <typename T, typename E = Status>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : status_(std::move(error)) {  // NOLINT
    if constexpr (std::is_same_v<E, Status>) assert(!status_.ok());
  }

  bool ok() const { return value_.has_value(); }
  // REQUIRES: !ok()
  const E& status() const { return status_; }
  const E& error() const { return status_; }

  // REQUIRES: ok()
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  E status_{};
};

}  // namespace platform
