#include "http/request_parser.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <limits>

namespace http {

namespace beast = boost::beast;

class RequestParser::Impl final : public beast::http::basic_parser<true> {
 public:
  Impl() {
    // The connection caps the header before handing it over; body limits
    // belong to the handlers that read bodies.
    header_limit(std::numeric_limits<std::uint32_t>::max());
    // Not boost::none: Boost 1.74 compares the declared length with an
    // empty optional and refuses every body.
    body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  std::string method;
  std::string target;
  int version = 11;
  RequestHeaders fields;

  // Where on_body_impl and on_chunk_body_impl put decoded bytes.
  char* out = nullptr;
  std::size_t capacity = 0;
  std::size_t produced = 0;

 private:
  void on_request_impl(beast::http::verb, beast::string_view methodText,
                       beast::string_view targetText, int httpVersion,
                       beast::error_code&) override {
    method.assign(methodText.data(), methodText.size());
    target.assign(targetText.data(), targetText.size());
    version = httpVersion;
  }

  void on_response_impl(int, beast::string_view, int,
                        beast::error_code& ec) override {
    ec = beast::http::error::bad_method;
  }

  void on_field_impl(beast::http::field, beast::string_view name,
                     beast::string_view value, beast::error_code&) override {
    fields.add(std::string(name.data(), name.size()),
               std::string(value.data(), value.size()));
  }

  void on_header_impl(beast::error_code&) override {}

  void on_body_init_impl(const boost::optional<std::uint64_t>&,
                         beast::error_code&) override {}

  std::size_t take(beast::string_view body) {
    const std::size_t n = std::min(body.size(), capacity - produced);
    if (n > 0) std::memcpy(out + produced, body.data(), n);
    produced += n;
    return n;
  }

  std::size_t on_body_impl(beast::string_view body,
                           beast::error_code&) override {
    return take(body);
  }

  void on_chunk_header_impl(std::uint64_t, beast::string_view,
                            beast::error_code&) override {}

  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                 beast::error_code&) override {
    return take(body);
  }

  void on_finish_impl(beast::error_code&) override {}
};

RequestParser::RequestParser() : impl_(std::make_unique<Impl>()) {}
RequestParser::~RequestParser() = default;

platform::Status RequestParser::parseHeader(std::string_view header) {
  beast::error_code ec;
  const std::size_t used =
      impl_->put(boost::asio::const_buffer(header.data(), header.size()), ec);
  if (ec || !impl_->is_header_done() || used != header.size()) {
    return platform::Status(platform::Code::kInvalid,
                            ec ? ec.message() : "incomplete header");
  }
  return platform::Status();
}

const std::string& RequestParser::method() const { return impl_->method; }
const std::string& RequestParser::target() const { return impl_->target; }
int RequestParser::version() const { return impl_->version; }
RequestHeaders& RequestParser::fields() { return impl_->fields; }

std::optional<std::uint64_t> RequestParser::contentLength() const {
  const boost::optional<std::uint64_t> length = impl_->content_length();
  if (!length) return std::nullopt;
  return *length;
}

bool RequestParser::chunked() const { return impl_->chunked(); }

bool RequestParser::bodyDone() const { return impl_->is_done(); }

platform::Result<RequestParser::BodyStep> RequestParser::parseBody(
    std::string_view input, char* out, std::size_t capacity) {
  BodyStep step;
  impl_->out = out;
  impl_->capacity = capacity;
  impl_->produced = 0;
  // One structured element per put: an eager parser would keep offering
  // bytes that a full buffer cannot take, and never return.
  while (!impl_->is_done() && impl_->produced < capacity &&
         step.consumed < input.size()) {
    beast::error_code ec;
    const std::size_t used = impl_->put(
        boost::asio::const_buffer(input.data() + step.consumed,
                                  input.size() - step.consumed),
        ec);
    step.consumed += used;
    if (ec == beast::http::error::need_more) break;
    if (ec) return platform::Status(platform::Code::kInvalid, ec.message());
    if (used == 0) break;
  }
  step.produced = impl_->produced;
  return step;
}

}  // namespace http
