// The file responder's rules: one "Range" value against a file size, and
// the four preconditions with "If-Range", from header values the input
// supplies.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "http/conditional.h"
#include "http/date.h"
#include "http/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Input input(data, size);
  // Sizes near zero and near the top of the range matter most.
  std::uint64_t fileSize = input.u64();
  switch (input.byte() % 4) {
    case 0:
      fileSize %= 64;
      break;
    case 1:
      fileSize %= 1 << 20;
      break;
    case 2:
      fileSize = UINT64_MAX - fileSize % 64;
      break;
    default:
      break;
  }
  const bool hasTime = input.byte() % 2 == 0;
  const http::ModTime modified =
      hasTime ? http::ModTime(http::Seconds(std::chrono::seconds(
                    static_cast<std::int64_t>(input.u64() % 253402300800))))
              : std::nullopt;

  const std::string_view range = input.piece('\n');
  if (!range.empty()) {
    const http::RangeChoice choice = http::chooseRange(range, fileSize);
    if (choice.kind == http::RangeChoice::kPartial) {
      // A served range is never empty and lies inside the file.
      MF_FUZZ_CHECK(choice.range.length > 0);
      MF_FUZZ_CHECK(choice.range.start < fileSize);
      MF_FUZZ_CHECK(choice.range.length <= fileSize - choice.range.start);
    }
    MF_FUZZ_CHECK(http::chooseRange(range, fileSize) == choice);
  }

  // The rest: "name\tvalue" lines for the conditional headers.
  static constexpr std::string_view kNames[] = {
      "If-Match", "If-None-Match", "If-Modified-Since", "If-Unmodified-Since",
      "If-Range"};
  http::Headers headers;
  bool anyMatch = false;
  bool anyNoneMatch = false;
  while (!input.empty()) {
    const std::size_t which = input.byte() % std::size(kNames);
    const std::string_view value = input.piece('\n');
    headers.add(std::string(kNames[which]), std::string(value));
    anyMatch |= which == 0 || which == 3;
    anyNoneMatch |= which == 1 || which == 2;
  }
  const http::Precondition result = http::checkPreconditions(headers, modified);
  // 412 comes only from If-Match and If-Unmodified-Since, 304 only from
  // If-None-Match and If-Modified-Since.
  if (result == http::Precondition::kFailed) MF_FUZZ_CHECK(anyMatch);
  if (result == http::Precondition::kNotModified) MF_FUZZ_CHECK(anyNoneMatch);

  const std::string_view ifRange = headers.get("If-Range");
  if (!ifRange.empty()) {
    const bool holds = http::ifRangeHolds(ifRange, modified);
    // No entity tag is ever produced, so none lets a range stand.
    std::string_view rest;
    if (!http::scanEntityTag(ifRange, rest).empty()) MF_FUZZ_CHECK(!holds);
    if (holds) MF_FUZZ_CHECK(modified.has_value());
  }
  return 0;
}
