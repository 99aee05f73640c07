// The request body of an online call as the upstream client pulls it,
// stopped at relayBodyLimit bytes. A remote service never receives more
// than that, however much the browser sends or declares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/message.h"
#include "platform/status.h"
#include "upstream/https_client.h"

namespace relay {

// The largest request body that may pass upstream, declared or read: what
// the game's calls need, and little enough that a page cannot turn the
// launcher into a bulk uploader.
inline constexpr std::uint64_t relayBodyLimit = 65536;

// What the reader tells the local reply when the browser's body outgrew
// the allowance: the connection is to end after the reply instead of being
// read on. Told at most once, from the thread that pulls the body (the
// upstream client's, which need not be the request's own), so an
// implementation must be safe to call from any thread.
class TooLargeMark {
 public:
  virtual void requestTooLarge() = 0;

 protected:
  ~TooLargeMark() = default;
};

// Passes the browser's body through until the allowance is spent. The read
// that would go past it delivers the bytes up to the limit, tells `mark`
// and leaves the reader failed: that read, or the next one when it
// delivered bytes, fails with kInvalid. Once a read has reported the end of
// the body or a failure, every later read reports the same.
//
// Used by one thread at a time. Holds references to `body` and `mark`,
// which must outlive it.
class CappedReader final : public upstream::BodySource {
 public:
  CappedReader(http::BodyReader& body, TooLargeMark& mark,
               std::uint64_t allowance = relayBodyLimit)
      : body_(body), mark_(mark), remaining_(allowance) {}

  platform::Result<std::size_t> read(char* buffer, std::size_t n) override;

  // Whether the body outgrew the allowance.
  bool overflowed() const { return overflowed_; }

 private:
  http::BodyReader& body_;
  TooLargeMark& mark_;
  std::uint64_t remaining_;
  bool ended_ = false;
  bool overflowed_ = false;
  platform::Status failure_;
};

}  // namespace relay
