// The HTTP date reader and the formatter. Whatever the reader accepts, the
// formatter writes as IMF-fixdate that reads back to the same second; every
// second the formatter can take, from the first representable year to the
// last, reads back to itself.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "http/date.h"

namespace {

using namespace std::chrono;

// Every second of the years the format can write, 0 to 9999.
constexpr std::int64_t kFirst =
    sys_days(year(0) / January / 1).time_since_epoch().count() * 86400;
constexpr std::int64_t kLast =
    sys_days(year(10000) / January / 1).time_since_epoch().count() * 86400 - 1;

bool isImfFixdate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (text.size() != 29) return false;
  static constexpr std::string_view kShape = "Aaa, 00 Aaa 0000 00:00:00 GMT";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char want = kShape[i];
    const char c = text[i];
    if (want == '0') {
      if (c < '0' || c > '9') return false;
    } else if (want == 'A') {
      if (c < 'A' || c > 'Z') return false;
    } else if (want == 'a') {
      if (c < 'a' || c > 'z') return false;
    } else if (c != want) {
      return false;
    }
  }
  return true;
}

void roundTrip(std::int64_t second) {
  const http::Seconds time{seconds(second)};
  const std::string text = http::formatHttpDate(time);
  MF_FUZZ_CHECK(isImfFixdate(text));
  const std::optional<http::Seconds> back = http::parseHttpDate(text);
  MF_FUZZ_CHECK(back.has_value());
  MF_FUZZ_CHECK(*back == time);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint64_t raw = input.u64();
  const auto span = static_cast<std::uint64_t>(kLast - kFirst) + 1;
  roundTrip(kFirst + static_cast<std::int64_t>(raw % span));
  // The ends of the range, every run.
  roundTrip(kFirst);
  roundTrip(kLast);

  const std::string_view text = input.rest();
  const std::optional<http::Seconds> read = http::parseHttpDate(text);
  if (read) {
    const std::int64_t second = read->time_since_epoch().count();
    if (second >= kFirst && second <= kLast) roundTrip(second);
    MF_FUZZ_CHECK(http::parseHttpDate(text) == read);
  }
  return 0;
}
