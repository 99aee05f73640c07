/*
 * Parses one HTTP reply with Beast's push parser. put() appends new bytes to held and offers them
 * to Beast one element at a time; Beast calls back into Impl, which stores the status, fields and
 * body, and put() then drops from held what was taken. Between chunks, the next chunk line is
 * first checked against its bound, which relies on chunkLeft and sawDataChunk as the callbacks
 * leave them. Once the stream has ended, putEnd() completes or refuses the reply.
 */
#include "http/reply_parser.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <limits>

#include "http/parser_bounds.h"

namespace http {

namespace beast = boost::beast;

class ReplyParser::Impl final : public beast::http::basic_parser<false> {
 public:
  Impl(std::size_t maxHead, std::size_t keep, bool toHead)
      : maxHeadBytes(maxHead), keepBodyBytes(keep) {
    // header_limit takes 32 bits, so a larger cap is clamped rather than truncated: 2^32 would
    // otherwise become 0.
    header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(
        maxHead, std::numeric_limits<std::uint32_t>::max())));
    liftBodyLimit(*this);
    skip(toHead);
  }

  const std::size_t maxHeadBytes;
  const std::size_t keepBodyBytes;
  int status = 0;
  Headers fields;
  std::string body;
  std::uint64_t bodyBytes = 0;
  // Bytes put but not yet taken by Beast: a head or chunk line not ended.
  std::string held;
  // Data bytes left in the current chunk; 0 between chunks.
  std::uint64_t chunkLeft = 0;
  // A chunk with data was seen, so the next chunk-size line comes after
  // the CRLF that ends that data.
  bool sawDataChunk = false;

 private:
  void on_request_impl(beast::http::verb, beast::string_view,
                       beast::string_view, int,
                       beast::error_code& ec) override {
    // Beast declares this hook for requests and replies alike, so it has to be overridden, but a
    // reply parser does not call it.
    ec = beast::http::error::bad_version;
  }
  void on_response_impl(int code, beast::string_view, int,
                        beast::error_code&) override {
    status = code;
  }
  void on_field_impl(beast::http::field, beast::string_view name,
                     beast::string_view value, beast::error_code&) override {
    fields.add(std::string_view(name.data(), name.size()),
               std::string(value.data(), value.size()));
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&,
                         beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view data,
                           beast::error_code&) override {
    take(data);
    // Claims all of the data even when take() kept only a part, so that Beast moves on past the
    // bytes beyond the cap.
    return data.size();
  }
  void on_chunk_header_impl(std::uint64_t size, beast::string_view,
                            beast::error_code&) override {
    // The last chunk has size 0 and no data, so the state kept for data chunks stays as it is.
    if (size == 0) return;
    chunkLeft = size;
    sawDataChunk = true;
  }
  std::size_t on_chunk_body_impl(std::uint64_t remain, beast::string_view data,
                                 beast::error_code&) override {
    take(data);
    // remain still counts data itself: with 6 bytes left in the chunk and 4 of them here, 2 are
    // left.
    chunkLeft = remain - data.size();
    return data.size();
  }
  void on_finish_impl(beast::error_code&) override {}

  void take(beast::string_view data) {
    bodyBytes += data.size();
    // body never grows past keepBodyBytes, so the subtraction cannot wrap.
    const std::size_t room = keepBodyBytes - body.size();
    body.append(data.data(), std::min(room, data.size()));
  }
};

ReplyParser::ReplyParser(std::size_t maxHeadBytes, std::size_t keepBodyBytes,
                         bool toHead)
    : impl_(std::make_unique<Impl>(maxHeadBytes, keepBodyBytes, toHead)) {}
ReplyParser::~ReplyParser() = default;

platform::Status ReplyParser::put(std::string_view bytes) {
  Impl& p = *impl_;
  if (p.is_done()) return platform::Status();
  p.held.append(bytes);
  std::size_t used = 0;
  platform::Status result;
  // One structured element per put, so that each chunk line is judged by
  // its bound before Beast is offered it.
  while (!p.is_done() && used < p.held.size()) {
    const std::string_view rest = std::string_view(p.held).substr(used);
    // Only between chunks does rest start with chunk framing; inside a chunk it is data and must
    // not be judged as a line.
    if (p.is_header_done() && p.chunked() && p.chunkLeft == 0) {
      const platform::Result<bool> whole =
          checkChunkHead(rest, p.sawDataChunk, p.maxHeadBytes);
      if (!whole.ok()) {
        result = whole.status();
        break;
      }
      if (!*whole) break;
    }
    beast::error_code ec;
    const std::size_t n =
        p.put(boost::asio::const_buffer(rest.data(), rest.size()), ec);
    // Counted before ec is looked at, since Beast can take some bytes and still ask for more.
    used += n;
    if (ec == beast::http::error::need_more) break;
    if (ec) {
      result = platform::Status::invalid(ec.message());
      break;
    }
    // Without progress or an error, the same call would repeat forever.
    if (n == 0) break;
  }
  p.held.erase(0, used);
  return result;
}

platform::Status ReplyParser::putEnd() {
  Impl& p = *impl_;
  if (p.is_done()) return platform::Status();
  // Beast's end of stream takes a reply begun (it asserts as much).
  if (!p.got_some()) {
    return platform::Status::closed("the connection closed unanswered");
  }
  beast::error_code ec;
  p.put_eof(ec);
  // A body framed by the end of the stream becomes done here; a head, a declared length or a run
  // of chunks cut short does not.
  if (ec || !p.is_done()) {
    return platform::Status::invalid(
        "the reply ended early" +
        (ec ? " (" + ec.message() + ")" : std::string()));
  }
  return platform::Status();
}

bool ReplyParser::done() const { return impl_->is_done(); }
bool ReplyParser::headDone() const { return impl_->is_header_done(); }

std::size_t ReplyParser::bytesWanted() const {
  const Impl& p = *impl_;
  if (p.is_done()) return 0;
  // Where a line ends is unknown until its last byte is read, so asking for more than one could
  // run into the next reply.
  if (!p.is_header_done() || !p.held.empty()) return 1;
  if (p.chunked()) {
    if (p.chunkLeft == 0) return 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(
        p.chunkLeft, std::numeric_limits<std::size_t>::max()));
  }
  if (const boost::optional<std::uint64_t> left =
          p.content_length_remaining()) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(
        *left, std::numeric_limits<std::size_t>::max()));
  }
  return std::numeric_limits<std::size_t>::max();
}

int ReplyParser::status() const { return impl_->status; }
const Headers& ReplyParser::fields() const { return impl_->fields; }
const std::string& ReplyParser::body() const { return impl_->body; }
std::uint64_t ReplyParser::bodyBytes() const { return impl_->bodyBytes; }

}  // namespace http
