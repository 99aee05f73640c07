#include "server/http/date.h"

#include <array>
#include <cstdio>

namespace http {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                   "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
    "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the text that each format reads field by field.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool literal(std::string_view word) {
    if (text_.substr(0, word.size()) != word) return false;
    text_.remove_prefix(word.size());
    return true;
  }

  // Exactly `width` digits.
  bool digits(int width, int& value) {
    if (text_.size() < static_cast<std::size_t>(width)) return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
      const char c = text_[static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(static_cast<std::size_t>(width));
    return true;
  }

  // The asctime day: two digits, or a space and one digit.
  bool paddedDay(int& value) {
    if (literal(" ")) return digits(1, value);
    return digits(2, value);
  }

  template <std::size_t N>
  bool oneOf(const std::array<std::string_view, N>& words, int& index) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(words[i])) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }

  // A time-zone abbreviation of upper-case letters.
  bool zone() {
    std::size_t n = 0;
    while (n < text_.size() && text_[n] >= 'A' && text_[n] <= 'Z') ++n;
    if (n < 3) return false;
    text_.remove_prefix(n);
    return true;
  }

  bool time(int& h, int& m, int& s) {
    return digits(2, h) && literal(":") && digits(2, m) && literal(":") &&
           digits(2, s);
  }

  bool done() const { return text_.empty(); }

 private:
  std::string_view text_;
};

std::optional<Seconds> makeTime(int year, int month, int day, int h, int m,
                                int s) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year),
                            std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
  return sys_days(date) + hours(h) + minutes(m) + seconds(s);
}

}  // namespace

std::string formatHttpDate(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(time);
  const auto day = floor<days>(secs);
  const year_month_day date{day};
  const hh_mm_ss clock{secs - day};
  const weekday wd{day};
  char out[40];
  std::snprintf(out, sizeof out, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[wd.c_encoding()].data(),
                static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1].data(),
                static_cast<int>(date.year()),
                static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return out;
}

std::optional<Seconds> parseHttpDate(std::string_view text) {
  int wd, day, month, year, h, m, s;
  {
    Reader r(text);  // Sun, 06 Nov 1994 08:49:37 GMT
    if (r.oneOf(kDays, wd) && r.literal(", ") && r.digits(2, day) &&
        r.literal(" ") && r.oneOf(kMonths, month) && r.literal(" ") &&
        r.digits(4, year) && r.literal(" ") && r.time(h, m, s) &&
        r.literal(" GMT") && r.done()) {
      return makeTime(year, month + 1, day, h, m, s);
    }
  }
  {
    Reader r(text);  // Sunday, 06-Nov-94 08:49:37 GMT
    if (r.oneOf(kLongDays, wd) && r.literal(", ") && r.digits(2, day) &&
        r.literal("-") && r.oneOf(kMonths, month) && r.literal("-") &&
        r.digits(2, year) && r.literal(" ") && r.time(h, m, s) &&
        r.literal(" ") && r.zone() && r.done()) {
      // Two-digit years: 69 to 99 are the 1900s, the rest the 2000s.
      year += year >= 69 ? 1900 : 2000;
      return makeTime(year, month + 1, day, h, m, s);
    }
  }
  {
    Reader r(text);  // Sun Nov  6 08:49:37 1994
    if (r.oneOf(kDays, wd) && r.literal(" ") && r.oneOf(kMonths, month) &&
        r.literal(" ") && r.paddedDay(day) && r.literal(" ") &&
        r.time(h, m, s) && r.literal(" ") && r.digits(4, year) && r.done()) {
      return makeTime(year, month + 1, day, h, m, s);
    }
  }
  return std::nullopt;
}

}  // namespace http
