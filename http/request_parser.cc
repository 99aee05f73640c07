#include "http/request_parser.h"

#include <algorithm>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <limits>

#include "http/parser_bounds.h"
#include "http/text.h"

namespace http {

namespace beast = boost::beast;

class RequestParser::Impl final : public beast::http::basic_parser<true> {
 public:
  explicit Impl(std::size_t trailerLimit) : maxTrailerBytes(trailerLimit) {
    // The connection caps the header before handing it over; body limits
    // belong to the handlers that read bodies.
    header_limit(std::numeric_limits<std::uint32_t>::max());
    liftBodyLimit(*this);
  }

  std::string method;
  std::string target;
  int version = 11;
  Headers fields;

  // Any Transfer-Encoding field, and the last coding its values list.
  bool transferEncoding = false;
  std::string lastCoding;

  const std::size_t maxTrailerBytes;
  // Data bytes left in the current chunk; 0 between chunks.
  std::uint64_t chunkLeft = 0;
  // A chunk with data was seen, so the next chunk-size line comes after
  // the CRLF that ends that data.
  bool sawDataChunk = false;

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

  void on_field_impl(beast::http::field field, beast::string_view name,
                     beast::string_view value, beast::error_code&) override {
    fields.add(std::string(name.data(), name.size()),
               std::string(value.data(), value.size()));
    if (field == beast::http::field::transfer_encoding) {
      transferEncoding = true;
      std::string_view rest(value.data(), value.size());
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view coding = trimOws(rest.substr(0, comma));
        if (!coding.empty()) lastCoding.assign(coding);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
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

  void on_chunk_header_impl(std::uint64_t size, beast::string_view,
                            beast::error_code&) override {
    if (size == 0) return;
    chunkLeft = size;
    sawDataChunk = true;
  }

  std::size_t on_chunk_body_impl(std::uint64_t remain, beast::string_view body,
                                 beast::error_code&) override {
    const std::size_t n = take(body);
    chunkLeft = remain - n;
    return n;
  }

  void on_finish_impl(beast::error_code&) override {}
};

RequestParser::RequestParser(std::size_t maxTrailerBytes)
    : impl_(std::make_unique<Impl>(maxTrailerBytes)) {}
RequestParser::~RequestParser() = default;

platform::Status RequestParser::parseHeader(std::string_view header) {
  beast::error_code ec;
  const std::size_t used =
      impl_->put(boost::asio::const_buffer(header.data(), header.size()), ec);
  if (ec || !impl_->is_header_done() || used != header.size()) {
    return platform::Status(platform::Code::kInvalid,
                            ec ? ec.message() : "incomplete header");
  }
  // RFC 9112 section 6.3: unless chunked is the final coding, the body's
  // length cannot be known, whatever Content-Length says; Beast would
  // frame it by Content-Length or as empty, and the body would be read
  // as the next request.
  if (impl_->transferEncoding &&
      (!impl_->chunked() ||
       !equalsIgnoringCase(impl_->lastCoding, "chunked"))) {
    return platform::Status(platform::Code::kInvalid,
                            "Transfer-Encoding does not end in chunked");
  }
  return platform::Status();
}

const std::string& RequestParser::method() const { return impl_->method; }
const std::string& RequestParser::target() const { return impl_->target; }
int RequestParser::version() const { return impl_->version; }
Headers& RequestParser::fields() { return impl_->fields; }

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
    if (impl_->chunked() && impl_->chunkLeft == 0) {
      const platform::Result<bool> whole =
          checkChunkHead(input.substr(step.consumed), impl_->sawDataChunk,
                         impl_->maxTrailerBytes);
      if (!whole.ok()) return whole.status();
      if (!*whole) break;
    }
    beast::error_code ec;
    const std::size_t used =
        impl_->put(boost::asio::const_buffer(input.data() + step.consumed,
                                             input.size() - step.consumed),
                   ec);
    step.consumed += used;
    if (ec == beast::http::error::need_more) break;
    if (ec) return platform::Status::invalid(ec.message());
    if (used == 0) break;
  }
  step.produced = impl_->produced;
  return step;
}

}  // namespace http
