/*
 * Drives the HTTP code from tests in two ways: over a loopback socket, with a live server and a
 * client that keeps the raw bytes, and in memory, with a built request and a recorded reply. Both
 * ways end in readReply, which feeds a ReplyParser from a source the caller supplies, so a socket
 * reply and a recorded one are judged alike. In memory, RequestBuilder yields a request that
 * points into the builder, and ReplyRecorder passes what a handler writes on to a ReplyBuffer,
 * whose output is parsed once, when the reply is first asked for.
 */
#include "http/testing/testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "http/framing.h"
#include "http/message.h"
#include "http/reply.h"
#include "http/reply_parser.h"
#include "http/request.h"
#include "http/request_body.h"
#include "http/request_parser.h"
#include "http/text.h"

namespace http::testing {
namespace {

using platform::Clock;

// Pulls at most `limit` more bytes into `buffer`; false at end of stream
// or time-out. Never reading past the reply keeps a pipelined next reply
// for the next call.
bool more(platform::Socket& socket, std::string& buffer,
          platform::Deadline deadline, std::size_t limit = 65536) {
  char chunk[65536];
  platform::Result<std::size_t> got =
      socket.receive(chunk, std::min(limit, sizeof chunk), deadline);
  if (!got.ok() || *got == 0) return false;
  buffer.append(chunk, *got);
  return true;
}

}  // namespace

TestServer::TestServer(std::shared_ptr<Handler> handler,
                       ServerSettings settings) {
  platform::Result<platform::Listener> listener =
      platform::Listener::openLoopback(0);
  EXPECT_TRUE(listener.ok()) << listener.status().message();
  // Without a listener, server_ stays null and port_ stays 0. The destructor allows for that, but
  // server() must not be used then.
  if (!listener.ok()) return;
  listener_ = std::move(*listener);
  port_ = listener_.port();
  server_ = std::make_unique<Server>(settings, std::move(handler));
  EXPECT_TRUE(server_->start(listener_).ok());
}

TestServer::~TestServer() {
  // Shutdown gets two seconds, and its status does not fail the test. server_ is declared after
  // listener_, so it is also destroyed before the listener it was started on.
  if (server_) {
    [[maybe_unused]] platform::Status s =
        server_->shutdown(Clock::now() + std::chrono::seconds(2));
  }
}

platform::Socket TestServer::connect() const {
  platform::Result<platform::Socket> socket = platform::connectLoopback(port_);
  EXPECT_TRUE(socket.ok()) << socket.status().message();
  // EXPECT does not stop the test, so a failed connect still has to return something: an empty
  // Socket.
  return socket.ok() ? std::move(*socket) : platform::Socket();
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // The first match wins when a field is repeated; count() tells whether there are more.
    if (equalsIgnoringCase(n, name)) return v;
  }
  return std::nullopt;
}

std::size_t Response::count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& field : headers) n += equalsIgnoringCase(field.first, name);
  return n;
}

namespace {

// Reads one reply, pulling bytes with more(buffer, limit): false when no
// more come. A template so that the socket and the string read alike.
template <typename More>
Response readReply(More&& more, bool head) {
  // The server's replies are far smaller; a test may set big fields.
  constexpr std::size_t kMaxHeadBytes = 16 << 20;
  constexpr std::size_t kMaxPull = 65536;
  Response out;
  ReplyParser parser(kMaxHeadBytes, std::numeric_limits<std::size_t>::max(),
                     head);
  while (!parser.done()) {
    // out.raw keeps the whole reply, so the parser is given only what this round added: with 100
    // bytes had and 20 new ones, it sees bytes 100 to 119.
    const std::size_t had = out.raw.size();
    if (!more(out.raw, std::min(parser.bytesWanted(), kMaxPull))) {
      // Running out of bytes is not a failure in itself, since it is what completes a reply framed
      // by the end of the stream. The test fails only when putEnd() objects.
      const platform::Status end = parser.putEnd();
      if (!end.ok()) {
        if (parser.headDone()) {
          ADD_FAILURE() << "body cut short: " << end.message();
        } else {
          ADD_FAILURE() << "no complete reply header; got: " << out.raw;
        }
      }
      break;
    }
    const platform::Status parsed =
        parser.put(std::string_view(out.raw).substr(had));
    if (!parsed.ok()) {
      ADD_FAILURE() << "a malformed reply (" << parsed.message()
                    << "); got: " << out.raw;
      break;
    }
  }
  // Without a whole head the caller gets raw alone, with status 0 and the rest empty. A reply
  // whose body was cut short goes on to be filled in.
  if (!parser.headDone()) return out;
  out.statusLine = out.raw.substr(0, out.raw.find("\r\n"));
  out.status = parser.status();
  out.headers = parser.fields().lines();
  out.body = parser.body();
  return out;
}

}  // namespace

Response readResponse(platform::Socket& socket, bool head,
                      std::chrono::milliseconds timeout) {
  // The bound is on silence: a big reply on a busy machine takes as long
  // as it takes while bytes keep coming.
  return readReply(
      [&](std::string& buffer, std::size_t limit) {
        // Taking the time inside the lambda restarts the deadline on each pull; taken outside, it
        // would bound the whole reply.
        return more(socket, buffer, Clock::now() + timeout, limit);
      },
      head);
}

Response parseResponse(std::string_view bytes, bool head) {
  return readReply(
      [&](std::string& buffer, std::size_t limit) {
        // Running out of bytes plays the part of the peer closing the connection.
        if (bytes.empty()) return false;
        const std::size_t n = std::min(limit, bytes.size());
        buffer.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        return true;
      },
      head);
}

std::string readUntilClose(platform::Socket& socket,
                           std::chrono::milliseconds timeout) {
  // One deadline covers the whole wait, unlike in readResponse: a peer that keeps sending does not
  // extend it.
  const platform::Deadline deadline = Clock::now() + timeout;
  std::string out;
  for (;;) {
    char chunk[65536];
    platform::Result<std::size_t> got =
        socket.receive(chunk, sizeof chunk, deadline);
    if (!got.ok()) {
      // Any other error, such as a reset, counts as the close being waited for and does not fail
      // the test.
      if (got.status().code() == platform::Code::kTimeout) {
        ADD_FAILURE() << "connection still open after the timeout";
      }
      return out;
    }
    if (*got == 0) return out;
    out.append(chunk, *got);
  }
}

bool closedWithin(platform::Socket& socket, std::chrono::milliseconds timeout) {
  char byte;
  platform::Result<std::size_t> got =
      socket.receive(&byte, 1, Clock::now() + timeout);
  if (got.ok()) return *got == 0;
  // A time-out means the connection is still open; any other error counts as closed.
  return got.status().code() != platform::Code::kTimeout;
}

Response roundTrip(platform::Socket& socket, std::string_view request,
                   bool head) {
  // A failed send is recorded but the reply is still read, since a server may answer before it has
  // taken the whole request.
  EXPECT_TRUE(socket.sendAll(request).ok());
  return readResponse(socket, head);
}

// The body bytes as sent, decoded by the server's own body reader; an
// error, as on a connection, when they end before the body does.
class RequestBuilder::StringBody {
 public:
  explicit StringBody(std::string bytes) : bytes_(std::move(bytes)) {}

  RequestParser parser;
  RequestBody& reader() { return reader_; }

 private:
  std::string bytes_;
  // Members are built in the order declared, so parser and bytes_ must stay above reader_, whose
  // initializer uses both. The callback's 0 stands for the end of the stream.
  RequestBody reader_{parser, bytes_,
                      [] { return platform::Result<std::size_t>(0); }};
};

RequestBuilder::RequestBuilder(std::string method, std::string target)
    : method_(std::move(method)), target_(std::move(target)) {}

// Defaulted here because deleting through unique_ptr needs the complete StringBody, which the
// header only declares.
RequestBuilder::~RequestBuilder() = default;

RequestBuilder& RequestBuilder::version(int version) {
  version_ = version;
  return *this;
}

RequestBuilder& RequestBuilder::header(std::string name, std::string value) {
  // Nothing is checked or trimmed here, so a malformed field reaches the parser as written and is
  // judged there.
  lines_ += name + ": " + value + "\r\n";
  return *this;
}

RequestBuilder& RequestBuilder::rawHeaders(std::string_view lines) {
  lines_ += lines;
  return *this;
}

RequestBuilder& RequestBuilder::body(std::string bytes) {
  body_ = std::move(bytes);
  return *this;
}

Request& RequestBuilder::build() {
  std::string head = method_ + " " + target_ + " HTTP/" +
                     (version_ == 10 ? "1.0" : "1.1") + "\r\n" + lines_;
  const std::string folded = toLowerAscii(lines_);
  const auto hasField = [&](std::string_view name) {
    for (std::size_t at = folded.find(name); at != std::string::npos;
         at = folded.find(name, at + 1)) {
      // A name counts only at the start of a line: in "x-content-length: 5" the match at offset 2
      // follows a '-', so the search goes on.
      if (at == 0 || folded[at - 1] == '\n') return true;
    }
    return false;
  };
  const bool framed =
      hasField("content-length:") || hasField("transfer-encoding:");
  // body("") still adds "Content-Length: 0"; without a call to body() nothing is added.
  if (body_ && !framed) {
    head += "Content-Length: " + std::to_string(body_->size()) + "\r\n";
  }
  head += "\r\n";

  // Held in a member because request_.body points into it after the return. The parser that reads
  // the head is the one the body reader was built with, so the head's framing governs the body.
  reader_ = std::make_unique<StringBody>(body_.value_or(""));
  RequestParser& parser = reader_->parser;
  request_.method = method_;
  request_.target = target_;
  const platform::Status parsed = parser.parseHeader(head);
  if (!parsed.ok()) {
    ADD_FAILURE() << "the server refuses this head: " << parsed.message();
    return request_;
  }
  platform::Result<Request, Refusal> built = requestFromParsedHead(parser);
  if (!built.ok()) {
    ADD_FAILURE() << "the server refuses this request: "
                  << refusalText(built.error());
    return request_;
  }
  request_ = std::move(*built);
  // Set after the move above, which replaces the whole request.
  request_.body = &reader_->reader();
  request_.clientGone = [] { return false; };
  return request_;
}

// The reply's bytes, kept; a file's bytes are read into them.
class ReplyRecorder::StringSink final : public ReplySink {
 public:
  std::string bytes;

  platform::Status sendHead(std::string_view head, bool) override {
    bytes += head;
    return platform::Status();
  }
  platform::Status send(std::string_view data) override {
    bytes += data;
    return platform::Status();
  }
  platform::Status sendFile(platform::ReadFile& file, std::uint64_t offset,
                            std::uint64_t length) override {
    return readFileRange(file, offset, length, [this](std::string_view data) {
      bytes += data;
      return platform::Status();
    });
  }
};

// The last three arguments are the version, whether the request was HEAD, and whether it allows
// keep-alive. sink_ is declared before reply_, so it exists when the reply is built on it and
// outlives it.
ReplyRecorder::ReplyRecorder()
    : sink_(std::make_unique<StringSink>()),
      reply_(std::make_unique<ReplyBuffer>(*sink_, nullptr, 11, false, true)) {}

ReplyRecorder::ReplyRecorder(const Request& request)
    : sink_(std::make_unique<StringSink>()),
      reply_(std::make_unique<ReplyBuffer>(
          *sink_, nullptr, request.version, request.method == "HEAD",
          requestWantsKeepAlive(request.version, request.header))),
      head_(request.method == "HEAD") {}

ReplyRecorder::~ReplyRecorder() = default;

Headers& ReplyRecorder::header() { return reply_->header(); }

void ReplyRecorder::writeHeader(int status) {
  // Only the first status is recorded, with a copy of the header, so later changes to the live map
  // do not show in headers(). Repeated calls are still passed on to the server's own code.
  if (status_ == 0) {
    status_ = status;
    snapshot_ = reply_->header();
  }
  reply_->writeHeader(status);
}

platform::Status ReplyRecorder::write(std::string_view data) {
  if (status_ == 0) writeHeader(200);
  body_ += data;
  return reply_->write(data);
}

platform::Status ReplyRecorder::writeFile(platform::ReadFile& file,
                                          std::uint64_t offset,
                                          std::uint64_t length) {
  if (status_ == 0) writeHeader(200);
  // The range is read twice: here into body_, then by the reply for its own output.
  platform::Status read =
      readFileRange(file, offset, length, [this](std::string_view data) {
        body_ += data;
        return platform::Status();
      });
  EXPECT_TRUE(read.ok()) << "recording the file: " << read.message();
  return reply_->writeFile(file, offset, length);
}

void ReplyRecorder::markRequestTooLarge() {
  tooLarge_.store(true);
  reply_->markRequestTooLarge();
}

const Headers& ReplyRecorder::headers() const {
  return status_ == 0 ? reply_->header() : snapshot_;
}

void ReplyRecorder::end() {
  // sent_ doubles as the mark that the reply has ended: finish() and the parse run once, so sent()
  // and keptOpen() may be called in either order and repeatedly.
  if (sent_) return;
  keptOpen_ = reply_->finish();
  sent_ = parseResponse(sink_->bytes, head_);
}

const Response& ReplyRecorder::sent() {
  end();
  return *sent_;
}

bool ReplyRecorder::keptOpen() {
  end();
  return keptOpen_;
}

Response serve(Handler& handler, Request& request) {
  ReplyRecorder w(request);
  handler.ServeHTTP(w, request);
  // sent() returns a reference into the local recorder, so the reply must be returned by value.
  return w.sent();
}

}  // namespace http::testing
