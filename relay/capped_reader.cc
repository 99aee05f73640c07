#include "relay/capped_reader.h"

#include <algorithm>

namespace relay {

platform::Result<std::size_t> CappedReader::read(char* buffer, std::size_t n) {
  if (!failure_.ok()) return failure_;
  if (ended_ || n == 0) return std::size_t{0};

  // One byte past the allowance is enough to tell "ends here" from "goes
  // on", and never more is taken from the browser.
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining_ + 1));
  platform::Result<std::size_t> got = body_.read(buffer, want);
  if (!got.ok()) {
    failure_ = got.status();
    return failure_;
  }
  if (*got == 0) {
    ended_ = true;
    return std::size_t{0};
  }
  if (*got <= remaining_) {
    remaining_ -= *got;
    return *got;
  }

  const auto delivered = static_cast<std::size_t>(remaining_);
  remaining_ = 0;
  overflowed_ = true;
  failure_ = platform::Status(platform::Code::kInvalid,
                              "request body over the relay's limit");
  mark_.requestTooLarge();
  // A Result carries bytes or an error, not both: hand over the bytes up
  // to the limit now and the failure on the next read. A read that has
  // none to hand over fails at once, since 0 would read as a complete body.
  if (delivered > 0) return delivered;
  return failure_;
}

}  // namespace relay
