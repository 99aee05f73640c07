/*
 * Decides from header values, a modification time and a size how a file request is answered,
 * keeping no state between calls. checkPreconditions weighs the four conditional headers into
 * proceed, 304 or 412, while ifRangeHolds and chooseRange settle whether a range stands and which
 * bytes it covers. Both tag lists and "If-Range" go through scanEntityTag, and dates are compared
 * as whole seconds.
 */
#include "http/conditional.h"

#include <algorithm>

#include "http/text.h"

namespace http {
namespace {

// kNone means the header is absent or can't be judged (no modification time, unreadable date),
// which is different from a condition that was tested and failed.
enum class Cond { kNone, kTrue, kFalse };

// Walks a comma-separated list of entity tags. True when it reaches "*"
// before any malformed item; no tag of ours exists to match otherwise.
bool listReachesStar(std::string_view list) {
  // Each pass drops a comma or a whole tag, so the loop ends. `"a", *` reaches the star, but `"a"
  // x, *` stops at x and gives false.
  for (;;) {
    list = trimOws(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return true;
    std::string_view rest;
    if (scanEntityTag(list, rest).empty()) return false;
    list = rest;
  }
}

Cond checkIfMatch(const Headers& h) {
  std::string_view value = h.get("If-Match");
  if (value.empty()) return Cond::kNone;
  return listReachesStar(value) ? Cond::kTrue : Cond::kFalse;
}

Cond checkIfUnmodifiedSince(const Headers& h, ModTime modified) {
  std::string_view value = h.get("If-Unmodified-Since");
  if (value.empty() || !modified) return Cond::kNone;
  std::optional<Seconds> date = parseHttpDate(value);
  if (!date) return Cond::kNone;
  return *modified <= *date ? Cond::kTrue : Cond::kFalse;
}

Cond checkIfNoneMatch(const Headers& h) {
  std::string_view value = h.get("If-None-Match");
  if (value.empty()) return Cond::kNone;
  // The reverse of If-Match: a star gives kFalse, while a list of tags alone gives kTrue because
  // none can match.
  return listReachesStar(value) ? Cond::kFalse : Cond::kTrue;
}

Cond checkIfModifiedSince(const Headers& h, ModTime modified) {
  std::string_view value = h.get("If-Modified-Since");
  if (value.empty() || !modified) return Cond::kNone;
  std::optional<Seconds> date = parseHttpDate(value);
  if (!date) return Cond::kNone;
  return *modified <= *date ? Cond::kFalse : Cond::kTrue;
}

}  // namespace

ModTime knownModTime(std::optional<Seconds> fileTime) {
  // Without a time, both date conditions become kNone and no "If-Range" date can hold.
  if (fileTime && fileTime->time_since_epoch().count() == 0) return {};
  return fileTime;
}

Precondition checkPreconditions(const Headers& headers, ModTime modified) {
  Cond cond = checkIfMatch(headers);
  // The date counts only when If-Match is absent: "If-Match: *" proceeds past an
  // If-Unmodified-Since that would fail.
  if (cond == Cond::kNone) cond = checkIfUnmodifiedSince(headers, modified);
  if (cond == Cond::kFalse) return Precondition::kFailed;
  switch (checkIfNoneMatch(headers)) {
    case Cond::kFalse:
      return Precondition::kNotModified;
    case Cond::kNone:
      // Reached only without If-None-Match; a tag list there yields kTrue and the date is ignored.
      if (checkIfModifiedSince(headers, modified) == Cond::kFalse) {
        return Precondition::kNotModified;
      }
      break;
    case Cond::kTrue:
      break;
  }
  return Precondition::kProceed;
}

bool ifRangeHolds(std::string_view ifRange, ModTime modified) {
  std::string_view rest;
  if (!scanEntityTag(ifRange, rest).empty()) return false;
  if (!modified) return false;
  std::optional<Seconds> date = parseHttpDate(ifRange);
  // Needs the exact second; a later date does not hold, unlike in the preconditions.
  return date && *date == *modified;
}

RangeChoice chooseRange(std::string_view value, std::uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (value.substr(0, kPrefix.size()) != kPrefix) {
    return {RangeChoice::kInvalid, {}};
  }
  std::string_view spec = value.substr(kPrefix.size());
  // Only one range is ever served: a list goes out as the whole file.
  if (spec.find(',') != std::string_view::npos) return {RangeChoice::kFull, {}};
  spec = trimOws(spec);
  if (spec.empty()) return {RangeChoice::kFull, {}};

  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return {RangeChoice::kInvalid, {}};
  const std::string_view first = trimOws(spec.substr(0, dash));
  const std::string_view last = trimOws(spec.substr(dash + 1));

  // Clients that add a range to every request get an empty file whole.
  const RangeChoice noOverlap = size == 0
                                    ? RangeChoice{RangeChoice::kFull, {}}
                                    : RangeChoice{RangeChoice::kNoOverlap, {}};
  if (first.empty()) {
    // The last n bytes.
    std::optional<std::uint64_t> n = parseLength(last);
    if (!n) return {RangeChoice::kInvalid, {}};
    if (*n == 0) return noOverlap;
    // With size 100, "-30" gives start 70 and length 30; "-500" is cut to the whole 100 bytes.
    const std::uint64_t length = std::min(*n, size);
    if (length == 0) return noOverlap;  // an empty file
    return {RangeChoice::kPartial, {size - length, length}};
  }
  std::optional<std::uint64_t> start = parseLength(first);
  if (!start) return {RangeChoice::kInvalid, {}};
  // A start past the end selects nothing, whatever follows the dash.
  if (*start >= size) return noOverlap;
  // size is above start here, so it is not zero and the subtraction can't wrap.
  std::uint64_t end = size - 1;
  if (!last.empty()) {
    std::optional<std::uint64_t> lastByte = parseLength(last);
    if (!lastByte || *lastByte < *start) return {RangeChoice::kInvalid, {}};
    end = std::min(end, *lastByte);
  }
  // Both ends are inclusive: "90-200" of 100 bytes has end 99 and length 10.
  return {RangeChoice::kPartial, {*start, end - *start + 1}};
}

// A found tag has at least its two quotes, so an empty result always means none; rest is then left
// unwritten.
std::string_view scanEntityTag(std::string_view value, std::string_view& rest) {
  value = trimOws(value);
  std::size_t start = value.substr(0, 2) == "W/" ? 2 : 0;
  if (value.size() < start + 2 || value[start] != '"') return {};
  for (std::size_t i = start + 1; i < value.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test below.
    const auto c = static_cast<unsigned char>(value[i]);
    if (c == '"') {
      rest = value.substr(i + 1);
      return value.substr(0, i + 1);
    }
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80)) return {};
  }
  return {};
}

}  // namespace http
