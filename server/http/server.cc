#include "server/http/server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "server/http/date.h"
#include "server/http/request_parser.h"
#include "server/http/target.h"

namespace http {

using platform::Clock;
using platform::Code;
using platform::Deadline;
using platform::Result;
using platform::Status;

namespace {

// Room the server allows beyond the header cap, as read-ahead.
constexpr std::size_t kHeaderReadAheadBytes = 4096;

// A handler that leaves this much of a declared body unread gets its
// connection closed instead of the body drained: draining it would cost
// more than a new connection. Counted in bytes off the wire, since chunk
// framing can carry one body byte in thousands.
constexpr std::uint64_t kMaxPostHandlerReadBytes = 262144;

// A reply shorter than this, when the handler ends, goes out with a
// "Content-Length"; from this size on it is sent chunked as it is written.
constexpr std::size_t kBufferBeforeChunkingBytes = 512;

// A connection accepted this long ago without having begun a request
// counts as idle for the graceful stop.
constexpr auto kNewConnectionIdleAfter = std::chrono::seconds(5);

// The stop's waits between its checks: doubling from the first to the
// last, each lengthened by up to a tenth at random.
constexpr auto kFirstStopPoll = std::chrono::milliseconds(1);
constexpr auto kLastStopPoll = std::chrono::milliseconds(500);

constexpr std::size_t kReadChunkBytes = 16384;

// How long, and how much, a closing connection goes on reading what the
// peer still sends, so that our last reply is not lost to a reset.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::uint64_t kLingerBytes = 1 << 20;

std::string rawReply(std::string_view statusLine, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out += statusLine;
  out += "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

// The server's own refusal of a request that never reaches the handler.
std::string badRequest(std::string_view why) {
  std::string text = "400 Bad Request";
  if (!why.empty()) {
    text += ": ";
    text += why;
  }
  return rawReply(text, text);
}

// Whether a comma-separated value holds the token, in any letter case.
bool listHasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (equalFold(trimSpaceTab(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

bool bodyAllowedForStatus(int status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

bool hasToken(const RequestHeaders& headers, std::string_view name,
              std::string_view token) {
  for (std::string_view value : headers.values(name)) {
    if (listHasToken(value, token)) return true;
  }
  return false;
}

}  // namespace

struct Server::State {
  State(ServerSettings s, std::shared_ptr<Handler> h, platform::Wakeup w)
      : settings(s), handler(std::move(h)), wake(std::move(w)) {}

  const ServerSettings settings;
  const std::shared_ptr<Handler> handler;
  platform::Wakeup wake;
  std::atomic<bool> stopping{false};

  std::mutex mu;
  std::condition_variable changed;
  std::size_t open = 0;  // guarded by mu

  std::atomic<std::size_t> largestInput{0};

  platform::Listener* listener = nullptr;
  std::thread acceptThread;
};

namespace {

// One connection's input: bytes received but not yet parsed, and the
// deadline that the current read runs against.
class Input {
 public:
  Input(platform::Socket& socket, std::atomic<std::size_t>& largest)
      : socket_(socket), largest_(largest) {}

  std::string& buffer() { return buffer_; }

  // Receives at most `limit` more bytes. 0 at the peer's end of stream.
  Result<std::size_t> fill(Deadline deadline, std::size_t limit) {
    char chunk[kReadChunkBytes];
    const std::size_t want = std::min(limit, sizeof chunk);
    Result<std::size_t> got = socket_.receive(chunk, want, deadline);
    if (got.ok()) {
      buffer_.append(chunk, *got);
      std::size_t seen = largest_.load(std::memory_order_relaxed);
      while (buffer_.size() > seen &&
             !largest_.compare_exchange_weak(seen, buffer_.size(),
                                             std::memory_order_relaxed)) {
      }
    }
    return got;
  }

 private:
  platform::Socket& socket_;
  std::atomic<std::size_t>& largest_;
  std::string buffer_;
};

// The request body as the handler reads it, decoded from the connection's
// input under the request's read deadline. Failures are sticky.
class Body final : public BodyReader {
 public:
  Body(RequestParser& parser, Input& input, Deadline deadline)
      : parser_(parser), input_(input), deadline_(deadline) {}

  // Called before the first read; sends "100 Continue" when asked for.
  std::function<Status()> beforeFirstRead;

  Result<std::size_t> read(char* out, std::size_t n) override {
    if (!failure_.ok()) return failure_;
    if (n == 0 || parser_.bodyDone()) return std::size_t{0};
    if (beforeFirstRead) {
      Status s = beforeFirstRead();
      beforeFirstRead = nullptr;
      if (!s.ok()) return fail(s);
    }
    for (;;) {
      std::string& buffer = input_.buffer();
      if (!buffer.empty()) {
        Result<RequestParser::BodyStep> step =
            parser_.parseBody(buffer, out, n);
        if (!step.ok()) return fail(step.status());
        buffer.erase(0, step->consumed);
        wireRead_ += step->consumed;
        if (step->produced > 0) {
          read_ += step->produced;
          return step->produced;
        }
        if (parser_.bodyDone()) return std::size_t{0};
        if (step->consumed > 0) continue;
      }
      Result<std::size_t> got = input_.fill(deadline_, kReadChunkBytes);
      if (!got.ok()) return fail(got.status());
      if (*got == 0) {
        return fail(Status(Code::kClosed, "unexpected end of request body"));
      }
    }
  }

  bool started() const { return !beforeFirstRead; }
  bool done() const { return parser_.bodyDone(); }
  bool failed() const { return !failure_.ok(); }
  std::uint64_t bytesRead() const { return read_; }
  // The body's bytes as sent, chunk framing and trailers included.
  std::uint64_t wireBytesRead() const { return wireRead_; }

 private:
  Status fail(Status s) {
    failure_ = std::move(s);
    return failure_;
  }

  RequestParser& parser_;
  Input& input_;
  const Deadline deadline_;
  Status failure_;
  std::uint64_t read_ = 0;
  std::uint64_t wireRead_ = 0;
};

class Reply final : public ResponseWriter {
 public:
  Reply(platform::Socket& socket, const Request& request, Body* body,
        const std::atomic<bool>& stopping, bool keepAliveWanted)
      : socket_(socket),
        request_(request),
        body_(body),
        stopping_(stopping),
        keepAlive_(keepAliveWanted),
        isHead_(request.method == "HEAD") {}

  Header& header() override { return header_; }

  void writeHeader(int status) override {
    if (status_ != 0) return;
    status_ = status;
    // Taken now, as the handler meant it; later changes to the map do not
    // count once the status is set.
    if (header_.has("Content-Length")) {
      declared_ = parseDecimal(header_.get("Content-Length"));
    }
  }

  Status write(std::string_view data) override {
    if (status_ == 0) writeHeader(200);
    if (!broken_.ok()) return broken_;
    if (!bodyAllowedForStatus(status_)) {
      return Status(Code::kInvalid, "reply status allows no body");
    }
    written_ += data.size();
    if (isHead_) return Status();
    if (!headerSent_) {
      pending_.append(data);
      if (declared_ || pending_.size() >= kBufferBeforeChunkingBytes) {
        return sendHeader(false);
      }
      return Status();
    }
    return sendBody(data);
  }

  Status writeFile(platform::ReadFile& file, std::uint64_t offset,
                   std::uint64_t length) override {
    if (status_ == 0) writeHeader(200);
    if (!broken_.ok()) return broken_;
    if (isHead_) {
      written_ += length;  // counted for the length, never read
      return Status();
    }
    if (!declared_ || !bodyAllowedForStatus(status_)) {
      return copyFile(file, offset, length);
    }
    if (!headerSent_) {
      Status s = sendHeader(false);
      if (!s.ok()) return s;
    }
    length = std::min(length, *declared_ - sentBody_);
    written_ += length;
    sentBody_ += length;
    Status s = platform::sendFileRange(socket_, file, offset, length);
    if (!s.ok()) {
      broken_ = s;
      keepAlive_ = false;
    }
    return s;
  }

  void markRequestTooLarge() override { tooLarge_.store(true); }

  // Completes the reply once the handler has returned. Whether the
  // connection may carry another request.
  bool finish() {
    if (status_ == 0) writeHeader(200);
    if (!headerSent_) {
      if (!sendHeader(true).ok()) return false;
    } else if (chunked_) {
      if (!send("0\r\n\r\n").ok()) return false;
    }
    if (declared_ && !isHead_ && bodyAllowedForStatus(status_) &&
        sentBody_ < *declared_) {
      // The peer still waits for bytes the handler never wrote.
      return false;
    }
    // What is left of a body that failed would be read as a request.
    if (body_ != nullptr && body_->failed()) return false;
    return keepAlive_ && broken_.ok();
  }

 private:
  // The file through our own buffer, for replies the system cannot send
  // straight from the file (chunked, or no body at all).
  Status copyFile(platform::ReadFile& file, std::uint64_t offset,
                  std::uint64_t length) {
    char buffer[65536];
    while (length > 0) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof buffer));
      Result<std::size_t> got = file.readAt(offset, buffer, want);
      if (!got.ok()) return got.status();
      if (*got == 0) return Status(Code::kOther, "file ended early");
      Status s = write(std::string_view(buffer, *got));
      if (!s.ok()) return s;
      offset += *got;
      length -= *got;
    }
    return Status();
  }

  // Settles a body the handler left unread, before the header goes out:
  // a small rest is drained so the connection can go on; a big or endless
  // one closes the connection instead.
  void settleUnreadBody() {
    if (body_ == nullptr || !request_.hasBody || body_->done()) return;
    if (tooLarge_.load() || body_->failed()) {
      keepAlive_ = false;
      return;
    }
    if (!body_->started()) {
      // The client waits for "100 Continue" that never came: it may never
      // send the body, so nothing can be drained.
      keepAlive_ = false;
      return;
    }
    if (request_.contentLength &&
        *request_.contentLength - body_->bytesRead() >=
            kMaxPostHandlerReadBytes) {
      keepAlive_ = false;
      return;
    }
    char sink[kReadChunkBytes];
    const std::uint64_t from = body_->wireBytesRead();
    while (body_->wireBytesRead() - from <= kMaxPostHandlerReadBytes) {
      Result<std::size_t> got = body_->read(sink, sizeof sink);
      if (!got.ok()) {
        keepAlive_ = false;
        return;
      }
      if (*got == 0) break;
    }
    if (!body_->done() ||
        body_->wireBytesRead() - from > kMaxPostHandlerReadBytes) {
      keepAlive_ = false;
    }
  }

  Status sendHeader(bool handlerDone) {
    headerSent_ = true;
    settleUnreadBody();
    if (tooLarge_.load() || stopping_.load()) keepAlive_ = false;
    if (listHasToken(header_.get("Connection"), "close")) keepAlive_ = false;

    const bool bodyAllowed = bodyAllowedForStatus(status_);
    header_.del("Transfer-Encoding");
    if (!bodyAllowed) {
      header_.del("Content-Length");
    } else if (!declared_) {
      header_.del("Content-Length");
      if (handlerDone) {
        if (!isHead_ || written_ > 0) {
          header_.set("Content-Length", std::to_string(written_));
        }
      } else if (request_.version >= 11) {
        chunked_ = true;
        header_.set("Transfer-Encoding", "chunked");
      } else {
        // HTTP/1.0 has no chunking: the end of the body is the end of the
        // connection.
        keepAlive_ = false;
      }
    }
    if (!header_.has("Date")) {
      header_.set("Date", formatHttpDate(std::chrono::system_clock::now()));
    }
    if (!keepAlive_) {
      header_.set("Connection", "close");
    } else if (request_.version < 11) {
      header_.set("Connection", "keep-alive");
    } else {
      header_.del("Connection");
    }

    std::string head = "HTTP/1.1 " + std::to_string(status_) + " ";
    std::string_view reason = reasonPhrase(status_);
    head += reason.empty() ? "status code " + std::to_string(status_)
                           : std::string(reason);
    head += "\r\n";
    for (const auto& [name, value] : header_.fields()) {
      // A value with a line break would start a header of its own.
      if (value.find_first_of("\r\n") != std::string::npos) continue;
      head += name;
      head += ": ";
      head += value;
      head += "\r\n";
    }
    head += "\r\n";
    Status s = send(head);
    if (!s.ok()) return s;
    std::string pending = std::move(pending_);
    pending_.clear();
    if (pending.empty() || isHead_ || !bodyAllowed) return Status();
    return sendBody(pending);
  }

  Status sendBody(std::string_view data) {
    if (data.empty()) return Status();
    if (declared_) {
      // Never more than the length announced.
      const std::uint64_t room = *declared_ - sentBody_;
      if (data.size() > room) data = data.substr(0, room);
      if (data.empty()) {
        return Status(Code::kInvalid, "body longer than its Content-Length");
      }
    }
    sentBody_ += data.size();
    if (!chunked_) return send(data);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string chunk = size;
    chunk.append(data);
    chunk += "\r\n";
    return send(chunk);
  }

  Status send(std::string_view bytes) {
    if (!broken_.ok()) return broken_;
    Status s = socket_.sendAll(bytes);
    if (!s.ok()) {
      broken_ = s;
      keepAlive_ = false;
    }
    return s;
  }

  platform::Socket& socket_;
  const Request& request_;
  Body* body_;
  const std::atomic<bool>& stopping_;
  bool keepAlive_;
  const bool isHead_;

  Header header_;
  int status_ = 0;
  std::optional<std::uint64_t> declared_;
  bool headerSent_ = false;
  bool chunked_ = false;
  std::string pending_;
  std::uint64_t written_ = 0;
  std::uint64_t sentBody_ = 0;
  std::atomic<bool> tooLarge_{false};
  Status broken_;
};

// Answers "OPTIONS *", which names no resource of the handler's.
class OptionsHandler final : public Handler {
 public:
  void ServeHTTP(ResponseWriter& w, Request&) override {
    w.header().set("Content-Length", "0");
    w.writeHeader(200);
  }
};

class Connection {
 public:
  Connection(std::shared_ptr<Server::State> state, platform::Socket socket)
      : state_(std::move(state)),
        socket_(std::move(socket)),
        input_(socket_, state_->largestInput),
        accepted_(Clock::now()) {}

  // Ends the connection without a reset that could destroy the last reply
  // before the peer reads it: closing a socket with unread input sends
  // RST, so our side ends first and what the peer still sends is read
  // away, for a short while at most.
  void lingeringClose() {
    socket_.shutdownSend();
    const Deadline until = Clock::now() + kLingerTime;
    std::uint64_t drained = 0;
    char sink[kReadChunkBytes];
    while (drained < kLingerBytes) {
      Result<std::size_t> got = socket_.receive(sink, sizeof sink, until);
      if (!got.ok() || *got == 0) break;
      drained += *got;
    }
    socket_.close();
  }

  void serve() {
    const ServerSettings& settings = state_->settings;
    bool first = true;
    for (;;) {
      if (input_.buffer().empty() && !awaitRequest(first)) return;
      // The request's clocks start with its first byte, or with the
      // connection itself for the first request.
      const auto start = first ? accepted_ : Clock::now();
      first = false;
      const Deadline headerDeadline = start + settings.readHeaderTimeout;
      const Deadline readDeadline = start + settings.readTimeout;
      if (!serveOne(headerDeadline, readDeadline)) return;
      if (state_->stopping.load()) return;
    }
  }

 private:
  // Waits for the first byte of the next request. False when the
  // connection is to be closed: a time-out, the peer's end, or the stop.
  bool awaitRequest(bool first) {
    const ServerSettings& settings = state_->settings;
    const Deadline deadline =
        first ? accepted_ + settings.readHeaderTimeout
              : Clock::now() + settings.idleTimeout;
    const platform::Wakeup* wake =
        state_->stopping.load() ? nullptr : &state_->wake;
    if (wake == nullptr && (!first || stopIdles())) return false;
    for (;;) {
      Result<platform::WaitResult> waited =
          socket_.waitReadable(deadline, wake);
      if (!waited.ok() || *waited == platform::WaitResult::kTimedOut) {
        return false;
      }
      if (*waited == platform::WaitResult::kReady) break;
      // Stopping. An idle connection goes at once; a new one only once it
      // has waited long enough to count as idle.
      if (!first || stopIdles()) return false;
      wake = nullptr;
    }
    Result<std::size_t> got = input_.fill(deadline, kReadChunkBytes);
    return got.ok() && *got > 0;
  }

  bool stopIdles() const {
    return Clock::now() - accepted_ >= kNewConnectionIdleAfter;
  }

  Status reject(const std::string& bytes) { return socket_.sendAll(bytes); }

  // Reads, answers and completes one request. Whether the connection may
  // carry the next one.
  bool serveOne(Deadline headerDeadline, Deadline readDeadline) {
    const std::size_t cap =
        state_->settings.maxHeaderBytes + kHeaderReadAheadBytes;
    std::string& buffer = input_.buffer();
    std::size_t searched = 0;
    std::size_t headerEnd = std::string::npos;
    for (;;) {
      const std::size_t from = searched >= 3 ? searched - 3 : 0;
      const std::size_t found = buffer.find("\r\n\r\n", from);
      if (found != std::string::npos && found + 4 <= cap) {
        headerEnd = found + 4;
        break;
      }
      searched = buffer.size();
      if (buffer.size() >= cap) {
        [[maybe_unused]] Status s = reject(
            "HTTP/1.1 431 Request Header Fields Too Large\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n\r\n"
            "431 Request Header Fields Too Large");
        return false;
      }
      // A late header gets no reply: the connection just ends.
      Result<std::size_t> got =
          input_.fill(headerDeadline, cap - buffer.size());
      if (!got.ok() || *got == 0) return false;
    }

    RequestParser parser(cap);
    const Status parsed =
        parser.parseHeader(std::string_view(buffer).substr(0, headerEnd));
    buffer.erase(0, headerEnd);
    if (!parsed.ok()) {
      [[maybe_unused]] Status s = reject(badRequest(""));
      return false;
    }
    if (parser.version() < 10 || parser.version() > 11) {
      [[maybe_unused]] Status s = reject(rawReply(
          "505 HTTP Version Not Supported", "505 HTTP Version Not Supported"));
      return false;
    }

    Request request;
    request.method = parser.method();
    request.target = parser.target();
    request.version = parser.version();
    request.header = std::move(parser.fields());
    request.contentLength = parser.contentLength();
    request.hasBody = !parser.bodyDone();

    const std::size_t hosts = request.header.count("Host");
    if (hosts > 1) {
      [[maybe_unused]] Status s = reject(badRequest("too many Host headers"));
      return false;
    }
    if (hosts == 0 && request.version >= 11 && request.method != "CONNECT") {
      [[maybe_unused]] Status s =
          reject(badRequest("missing required Host header"));
      return false;
    }
    const std::string_view hostHeader = request.header.get("Host");
    if (!validHost(hostHeader)) {
      [[maybe_unused]] Status s = reject(badRequest("malformed Host header"));
      return false;
    }
    Result<TargetParts> target = parseTarget(request.method, request.target);
    if (!target.ok()) {
      [[maybe_unused]] Status s = reject(badRequest(target.status().message()));
      return false;
    }
    request.hasScheme = target->hasScheme;
    request.host = target->authority ? *target->authority
                                     : std::string(hostHeader);
    request.path = std::move(target->path);
    request.rawPath = std::move(target->rawPath);
    request.rawQuery = std::move(target->rawQuery);

    bool keepAlive = request.version >= 11
                         ? !hasToken(request.header, "Connection", "close")
                         : hasToken(request.header, "Connection", "keep-alive");

    Body body(parser, input_, readDeadline);
    if (request.version >= 11 &&
        equalFold(request.header.get("Expect"), "100-continue")) {
      body.beforeFirstRead = [this] {
        return socket_.sendAll("HTTP/1.1 100 Continue\r\n\r\n");
      };
    }
    request.body = &body;
    request.clientGone = [this, &body] {
      return body.done() && socket_.peerClosed();
    };

    Reply reply(socket_, request, &body, state_->stopping, keepAlive);
    OptionsHandler optionsHandler;
    Handler& handler = request.method == "OPTIONS" && request.target == "*"
                           ? static_cast<Handler&>(optionsHandler)
                           : *state_->handler;
    handler.ServeHTTP(reply, request);
    return reply.finish();
  }

  std::shared_ptr<Server::State> state_;
  platform::Socket socket_;
  Input input_;
  const Clock::time_point accepted_;
};

void acceptLoop(const std::shared_ptr<Server::State>& state) {
  for (;;) {
    Result<platform::Socket> accepted = state->listener->accept(&state->wake);
    if (!accepted.ok()) return;
    {
      std::lock_guard<std::mutex> lock(state->mu);
      ++state->open;
    }
    // The thread owns its share of the state, so a connection still busy
    // when the stop gives up never touches freed memory.
    auto serveConnection = [state, socket = std::move(*accepted)]() mutable {
      {
        Connection connection(state, std::move(socket));
        connection.serve();
        connection.lingeringClose();
      }
      std::lock_guard<std::mutex> lock(state->mu);
      --state->open;
      state->changed.notify_all();
    };
    try {
      std::thread(std::move(serveConnection)).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the connection is closed unanswered, and the
      // server goes on with the next one.
      std::lock_guard<std::mutex> lock(state->mu);
      --state->open;
      state->changed.notify_all();
    }
  }
}

}  // namespace

Server::Server(ServerSettings settings, std::shared_ptr<Handler> handler) {
  Result<platform::Wakeup> wake = platform::Wakeup::create();
  if (wake.ok()) {
    state_ = std::make_shared<State>(settings, std::move(handler),
                                     std::move(*wake));
  } else {
    // Without a wake-up the server cannot be stopped, so it never starts.
    state_ = nullptr;
  }
}

Server::~Server() {
  if (state_ && state_->acceptThread.joinable()) {
    state_->stopping.store(true);
    state_->wake.fire();
    state_->acceptThread.join();
  }
}

Status Server::start(platform::Listener& listener) {
  if (!state_) return Status(Code::kOther, "server: no wake-up signal");
  state_->listener = &listener;
  state_->acceptThread = std::thread(acceptLoop, state_);
  return Status();
}

Status Server::shutdown(Deadline deadline) {
  if (!state_) return Status();
  state_->stopping.store(true);
  state_->wake.fire();
  if (state_->acceptThread.joinable()) state_->acceptThread.join();
  if (state_->listener != nullptr) state_->listener->close();

  std::mt19937 random(std::random_device{}());
  auto wait = std::chrono::duration_cast<Clock::duration>(kFirstStopPoll);
  std::unique_lock<std::mutex> lock(state_->mu);
  for (;;) {
    if (state_->open == 0) return Status();
    if (Clock::now() >= deadline) {
      return Status(Code::kTimeout, "server stop: connections still busy");
    }
    std::uniform_int_distribution<long long> jitter(0, wait.count() / 10);
    const Deadline until =
        std::min(deadline, Clock::now() + wait + Clock::duration(jitter(random)));
    state_->changed.wait_until(lock, until,
                               [&] { return state_->open == 0; });
    wait = std::min(wait * 2, std::chrono::duration_cast<Clock::duration>(
                                  kLastStopPoll));
  }
}

std::size_t Server::largestInputBytes() const {
  return state_ ? state_->largestInput.load() : 0;
}

std::size_t Server::openConnections() const {
  if (!state_) return 0;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->open;
}

}  // namespace http
