/*
 * Converts between whole-second UTC times and HTTP date text. The two parsers drive a Reader, a
 * cursor that takes fields off the front of the text, and pass the numbers to makeTime, which
 * rejects impossible dates and clock times. A failed attempt may leave the cursor part way
 * through, so parseHttpDate gives each format a new Reader over the whole text. Writing takes
 * another path: formatHttpDate fills in a fixed template. The parsers need a day name but never
 * compare it with the date.
 */
#include "http/date.h"

#include <algorithm>
#include <array>

#include "http/text.h"

namespace http {
namespace {

using namespace std::chrono;

// Sunday comes first because weekday::c_encoding() counts from Sunday as 0, and formatHttpDate
// uses that number as the index.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                   "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Sunday",   "Monday", "Tuesday", "Wednesday",
    "Thursday", "Friday", "Saturday"};
// Indexed from 0 while calendar months count from 1, hence the "- 1" when writing and the "+ 1"
// when reading.
constexpr std::array<std::string_view, 12> kMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// What four year digits can say.
constexpr Seconds kFirstWritable{sys_days(year(0) / January / 1)};
constexpr Seconds kLastWritable{sys_days(year(9999) / December / 31) +
                                hours(23) + minutes(59) + seconds(59)};

// Governs names and zones; literal() compares exactly in both modes.
enum class Letters { kExact, kAnyCase };

// A cursor over the text that each format reads field by field.
class Reader {
 public:
  Reader(std::string_view text, Letters letters)
      : text_(text), letters_(letters) {}

  bool literal(std::string_view word) {
    if (!text_.starts_with(word)) return false;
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
    // Consumed only once all the digits have passed, so a failed call leaves the text where it
    // was, although `value` may have changed.
    text_.remove_prefix(static_cast<std::size_t>(width));
    return true;
  }

  // The asctime day: two digits, or a space and one digit.
  bool paddedDay(int& value) {
    // The separator before the day is already gone: "Nov  6" leaves " 6" here, which reads as 6,
    // and "Nov 06" leaves "06".
    if (literal(" ")) return digits(1, value);
    return digits(2, value);
  }

  template <std::size_t N>
  bool oneOf(const std::array<std::string_view, N>& words, int& index) {
    for (std::size_t i = 0; i < N; ++i) {
      // substr stops at the end of the text, so a text shorter than the word yields a shorter head
      // and no match.
      const std::string_view head = text_.substr(0, words[i].size());
      if (letters_ == Letters::kExact ? head == words[i]
                                      : equalsIgnoringCase(head, words[i])) {
        // The first match wins and takes just its own length. With kDays, "Sunday, " matches "Sun"
        // and leaves "day, ", so the next literal fails and the caller moves on to the long-name
        // format.
        index = static_cast<int>(i);
        text_.remove_prefix(head.size());
        return true;
      }
    }
    return false;
  }

  // A time-zone abbreviation: three or more letters, upper case only when
  // letter case is exact.
  bool zone() {
    std::size_t n = 0;
    while (n < text_.size() && isZoneLetter(text_[n])) ++n;
    // The whole run of letters is taken: "GM" is too short, while "GMT1" passes here and leaves a
    // "1" for done() to refuse.
    if (n < 3) return false;
    text_.remove_prefix(n);
    return true;
  }

  bool time(int& h, int& m, int& s) {
    // Checks shape only. "24:00:00" reads fine here and is refused by makeTime.
    return digits(2, h) && literal(":") && digits(2, m) && literal(":") &&
           digits(2, s);
  }

  bool done() const { return text_.empty(); }

 private:
  bool isZoneLetter(char c) const {
    if (c >= 'A' && c <= 'Z') return true;
    return letters_ == Letters::kAnyCase && c >= 'a' && c <= 'z';
  }

  std::string_view text_;
  Letters letters_;
};

// REQUIRES: month from 1.
std::optional<Seconds> makeTime(int y, int month, int day, int h, int m,
                                int s) {
  const year_month_day date{year(y),
                            std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // The calendar types accept impossible fields, and ok() reports them: day 0, or 31 February. A
  // second of 60 is refused too, so a leap second does not parse.
  if (!date.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
  return sys_days(date) + hours(h) + minutes(m) + seconds(s);
}

}  // namespace

std::string formatHttpDate(Seconds time) {
  // Clamped first: the calendar arithmetic below counts days in int.
  time = std::clamp(time, kFirstWritable, kLastWritable);
  // Rounds down, not toward zero. For -1 this gives the day before the epoch with 86399 seconds
  // left, written as 31 Dec 1969 23:59:59; truncation would leave a negative clock.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  const weekday wd{day};
  // Written digit by digit into a buffer of its own, and made a string
  // once: every reply carries a date or two, and the general formatter cost
  // more than the rest of the header together.
  char out[] = "Sun, 00 Jan 0000 00:00:00 GMT";
  // Fills a fixed width from the right, so 6 in width 2 becomes "06". Digits beyond the width are
  // lost, and the clamp above keeps the year within its four.
  const auto put = [&out](std::size_t at, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      out[at + static_cast<std::size_t>(i)] =
          static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  const auto word = [&out](std::size_t at, std::string_view text) {
    std::copy(text.begin(), text.end(), out + at);
  };
  // The offsets are columns of the template: day name at 0, day at 5, month at 8, year at 12, and
  // the clock fields at 17, 20 and 23. They must change together with it.
  word(0, kDays[wd.c_encoding()]);
  put(5, static_cast<unsigned>(date.day()), 2);
  word(8, kMonths[static_cast<unsigned>(date.month()) - 1]);
  put(12, static_cast<unsigned>(static_cast<int>(date.year())), 4);
  put(17, static_cast<unsigned>(clock.hours().count()), 2);
  put(20, static_cast<unsigned>(clock.minutes().count()), 2);
  put(23, static_cast<unsigned>(clock.seconds().count()), 2);
  // The array also holds the terminating null, which is not part of the 29-character date.
  return std::string(out, sizeof out - 1);
}

std::optional<Seconds> parseHttpDate(std::string_view text) {
  int wd, day, month, y, h, m, s;
  {
    Reader r(text, Letters::kExact);  // Sun, 06 Nov 1994 08:49:37 GMT
    if (r.oneOf(kDays, wd) && r.literal(", ") && r.digits(2, day) &&
        r.literal(" ") && r.oneOf(kMonths, month) && r.literal(" ") &&
        r.digits(4, y) && r.literal(" ") && r.time(h, m, s) &&
        r.literal(" GMT") && r.done()) {
      return makeTime(y, month + 1, day, h, m, s);
    }
  }
  {
    Reader r(text, Letters::kExact);  // Sunday, 06-Nov-94 08:49:37 GMT
    if (r.oneOf(kLongDays, wd) && r.literal(", ") && r.digits(2, day) &&
        r.literal("-") && r.oneOf(kMonths, month) && r.literal("-") &&
        r.digits(2, y) && r.literal(" ") && r.time(h, m, s) && r.literal(" ") &&
        r.zone() && r.done()) {
      // 69 to 99 land in the 1900s and the rest in the 2000s: 94 becomes 1994, 20 becomes 2020 and
      // 68 becomes 2068.
      y += y >= 69 ? 1900 : 2000;
      return makeTime(y, month + 1, day, h, m, s);
    }
  }
  {
    Reader r(text, Letters::kExact);  // Sun Nov  6 08:49:37 1994
    // This form carries no zone, so its fields are taken as UTC like the others.
    if (r.oneOf(kDays, wd) && r.literal(" ") && r.oneOf(kMonths, month) &&
        r.literal(" ") && r.paddedDay(day) && r.literal(" ") &&
        r.time(h, m, s) && r.literal(" ") && r.digits(4, y) && r.done()) {
      return makeTime(y, month + 1, day, h, m, s);
    }
  }
  return std::nullopt;
}

std::optional<Seconds> parseCookieDate(std::string_view text) {
  Reader r(text, Letters::kAnyCase);
  int wd, day, month, y, h, m, s;
  if (!r.oneOf(kDays, wd) || !r.literal(", ") || !r.digits(2, day)) {
    return std::nullopt;
  }
  // Either separator, but the same one on both sides of the month.
  const std::string_view separator = r.literal(" ")   ? " "
                                     : r.literal("-") ? "-"
                                                      : "";
  // The empty check has to come first: literal("") matches any text, so a missing separator would
  // otherwise pass on both sides of the month.
  if (separator.empty() || !r.oneOf(kMonths, month) || !r.literal(separator) ||
      !r.digits(4, y) || !r.literal(" ") || !r.time(h, m, s) ||
      !r.literal(" ") || !r.zone() || !r.done()) {
    return std::nullopt;
  }
  return makeTime(y, month + 1, day, h, m, s);
}

}  // namespace http
