// Pure rules of the file responder: conditional requests and single byte
// ranges. No entity tags are ever produced, so none ever matches.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/date.h"
#include "http/headers.h"

namespace http {

// The file's modification time to the second; nullopt when it has none.
using ModTime = std::optional<Seconds>;

// The time the rules below go by: none when the system keeps none or gives
// the Unix epoch, which archives and copies write for a time never set.
ModTime knownModTime(std::optional<Seconds> fileTime);

enum class Precondition { kProceed, kNotModified, kFailed };

// If-Match, If-Unmodified-Since, If-None-Match and If-Modified-Since, in
// that order: kFailed means 412, kNotModified means 304.
Precondition checkPreconditions(const Headers& headers, ModTime modified);

// Whether the "If-Range" value lets the range stand. REQUIRES: not empty.
bool ifRangeHolds(std::string_view ifRange, ModTime modified);

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

struct RangeChoice {
  enum Kind {
    kFull,       // serve the whole file
    kPartial,    // serve `range` with 206
    kInvalid,    // 416 "invalid range"
    kNoOverlap,  // 416 "invalid range: failed to overlap"
  };
  Kind kind = kFull;
  ByteRange range;
  bool operator==(const RangeChoice&) const = default;
};

// The first "Range" value against a file of `size` bytes. REQUIRES: the
// value is not empty.
RangeChoice chooseRange(std::string_view value, std::uint64_t size);

// A leading entity tag ("W/" optional, then a quoted string) of the value,
// with the text after it in `rest`; empty when the value does not start
// with one.
std::string_view scanEntityTag(std::string_view value, std::string_view& rest);

}  // namespace http
