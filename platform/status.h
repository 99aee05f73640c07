// Errors as values: Status says whether something worked, Result<T> carries
// a value or the Status that explains its absence. The message is one line
// of text meant for the player or the developer, never for an HTTP reply.
#pragma once

#include <cassert>
#include <optional>
#include <string>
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
  kOther,         // anything else; the message says what
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Code code, std::string message)
      : code_(code), message_(std::move(message)) {
    assert(code != Code::kOk);
  }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Code code_ = Code::kOk;
  std::string message_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Status status) : status_(std::move(status)) {  // NOLINT
    assert(!status_.ok());
  }

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }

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
  Status status_;
};

}  // namespace platform
