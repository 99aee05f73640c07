/*
 * Hands a handler decoded body bytes: read() decodes what input_ holds and calls more_ only when
 * that yields nothing, until it has data, the body's end or a failure, which fail() keeps for
 * later calls.
 */
#include "http/request_body.h"

#include <utility>

namespace http {

using platform::Code;
using platform::Result;
using platform::Status;

RequestBody::RequestBody(RequestParser& parser, std::string& input, More more)
    : parser_(parser), input_(input), more_(std::move(more)) {}

Result<std::size_t> RequestBody::read(char* out, std::size_t n) {
  if (!failure_.ok()) return failure_;
  if (n == 0 || parser_.bodyDone()) return std::size_t{0};
  if (beforeFirstRead) {
    Status s = beforeFirstRead();
    // Cleared before the status is looked at, so it runs at most once and started() holds from
    // here on.
    beforeFirstRead = nullptr;
    if (!s.ok()) return fail(s);
  }
  for (;;) {
    if (!input_.empty()) {
      Result<RequestParser::BodyStep> step = parser_.parseBody(input_, out, n);
      if (!step.ok()) return fail(step.status());
      input_.erase(0, step->consumed);
      wireRead_ += step->consumed;
      if (step->produced > 0) {
        read_ += step->produced;
        return step->produced;
      }
      if (parser_.bodyDone()) return std::size_t{0};
      // Only framing was taken; the rest of input_ may decode without waiting for the stream.
      if (step->consumed > 0) continue;
    }
    Result<std::size_t> got = more_();
    if (!got.ok()) return fail(got.status());
    if (*got == 0) {
      return fail(Status::closed("unexpected end of request body"));
    }
  }
}

Status RequestBody::fail(Status s) {
  failure_ = std::move(s);
  return failure_;
}

}  // namespace http
