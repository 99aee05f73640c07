#include "http/server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "http/framing.h"
#include "http/refusal.h"
#include "http/reply.h"
#include "http/request.h"
#include "http/request_body.h"
#include "http/request_parser.h"
#include "http/text.h"

namespace http {

using platform::Clock;
using platform::Code;
using platform::Deadline;
using platform::Result;
using platform::Status;

namespace {

// Room the server allows beyond the header cap, as read-ahead.
constexpr std::size_t kHeaderReadAheadBytes = 4096;

// A connection accepted this long ago without having begun a request
// counts as idle for the graceful stop.
constexpr auto kNewConnectionIdleAfter = std::chrono::seconds(5);

// How long a connection closed for want of descriptors is given to let go
// of its own before the next one is closed.
constexpr auto kReclaimWait = std::chrono::milliseconds(100);

constexpr std::size_t kReadChunkBytes = 16384;

// How long, and how much, a closing connection goes on reading what the
// peer still sends, so that our last reply is not lost to a reset.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::uint64_t kLingerBytes = 1 << 20;

// Where a connection is, as its entry on the server's list says. Only its
// own thread moves it out of kIdle into kBusy, and only without the lock
// when it finds kIdle; the stop and a reclaim move it on from kIdle, and
// touch its socket, under the lock alone, so a connection that finds
// another phase takes the lock before it goes on and closes its socket.
enum class Phase {
  kBusy,        // reading or answering a request, or before its first
  kIdle,        // waiting for its next request
  kInspecting,  // idle, being looked at by a reclaim
  kReclaimed,   // idle, ended for a new connection's descriptor
  kStopped,     // idle, ended by the stop
};

// A connection as the server's list holds it, from its start to its end.
// Listed and unlisted with the count of open connections, under the lock,
// so that a kept-alive request takes no lock at all.
struct ConnectionEntry {
  const platform::Socket* socket = nullptr;  // set before its first idle
  std::atomic<Phase> phase{Phase::kBusy};
  // When it last went idle, for the longest idle to go first.
  std::atomic<Clock::rep> idleSince{0};
};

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
  // Every open connection; the list, not the entries, guarded by mu.
  std::list<ConnectionEntry> connections;

  std::atomic<std::size_t> largestInput{0};

  platform::Listener* listener = nullptr;
  std::thread acceptThread;
  bool acceptEnded = false;  // guarded by mu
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
    return receiveInto(limit, [&](char* chunk, std::size_t want) {
      return socket_.receive(chunk, want, deadline);
    });
  }

  // The same for a socket just reported readable: receives without
  // waiting for it again.
  Result<std::size_t> fillReady(std::size_t limit) {
    return receiveInto(limit, [&](char* chunk, std::size_t want) {
      return socket_.receive(chunk, want);
    });
  }

  // Waits for a kept-alive connection's next request and receives its
  // first bytes (Socket::receiveWithin).
  Result<std::size_t> fillIdle(std::chrono::milliseconds timeout,
                               const platform::Wakeup* wake) {
    return receiveInto(kReadChunkBytes, [&](char* chunk, std::size_t want) {
      return socket_.receiveWithin(chunk, want, timeout, wake);
    });
  }

 private:
  template <typename Receive>
  Result<std::size_t> receiveInto(std::size_t limit, const Receive& receive) {
    char chunk[kReadChunkBytes];
    const std::size_t want = std::min(limit, sizeof chunk);
    Result<std::size_t> got = receive(chunk, want);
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

  platform::Socket& socket_;
  std::atomic<std::size_t>& largest_;
  std::string buffer_;
};

// The connection as a reply's sink. A head that a file body follows is
// held until that body, to leave in one segment with it.
class SocketSink final : public ReplySink {
 public:
  explicit SocketSink(platform::Socket& socket) : socket_(socket) {}

  Status sendHead(std::string_view head, bool fileFollows) override {
    if (!fileFollows) return socket_.sendAll(head);
    held_.assign(head);
    return Status();
  }
  Status send(std::string_view bytes) override {
    Status s = flush();
    if (!s.ok()) return s;
    return socket_.sendAll(bytes);
  }
  Status sendFile(platform::ReadFile& file, std::uint64_t offset,
                  std::uint64_t length) override {
    Status s = platform::sendFileRange(socket_, held_, file, offset, length);
    held_.clear();
    return s;
  }

  // Sends a head still held: no file came after all.
  Status flush() {
    if (held_.empty()) return Status();
    Status s = socket_.sendAll(held_);
    held_.clear();
    return s;
  }

 private:
  platform::Socket& socket_;
  std::string held_;  // kept by the connection, so its room is reused
};

// The request's body and the server's stop, as its reply sees them.
class ConnectionRequestSide final : public RequestSide {
 public:
  ConnectionRequestSide(const Request& request, RequestBody& body,
                        const std::atomic<bool>& stopping)
      : request_(request), body_(body), stopping_(stopping) {}

  // A small rest is drained so the connection can go on; a big or endless
  // one closes the connection instead.
  bool settleBody(bool tooLarge) override {
    const UnreadBody plan = planUnreadBody({
        .hasBody = request_.hasBody,
        .done = body_.done(),
        .failed = body_.failed(),
        .started = body_.started(),
        .tooLarge = tooLarge,
        .contentLength = request_.contentLength,
        .bytesRead = body_.bytesRead(),
    });
    if (plan != UnreadBody::kDrain) return plan == UnreadBody::kSettled;
    char sink[kReadChunkBytes];
    const std::uint64_t from = body_.wireBytesRead();
    while (body_.wireBytesRead() - from <= kMaxDrainWireBytes) {
      Result<std::size_t> got = body_.read(sink, sizeof sink);
      if (!got.ok()) return false;
      if (*got == 0) break;
    }
    return body_.done() && body_.wireBytesRead() - from <= kMaxDrainWireBytes;
  }

  bool stopping() const override { return stopping_.load(); }
  bool bodyFailed() const override { return body_.failed(); }

 private:
  const Request& request_;
  RequestBody& body_;
  const std::atomic<bool>& stopping_;
};

// Answers "OPTIONS *", which names no resource of the handler's.
class OptionsHandler final : public Handler {
 public:
  void ServeHTTP(ResponseWriter& w, Request&) override {
    w.header().set("Content-Length", "0");
    w.writeHeader(200);
  }
};

// A connection's time as idle while it waits between requests.
class IdleEntry {
 public:
  IdleEntry(Server::State& state, ConnectionEntry& entry)
      : state_(state), entry_(entry) {
    entry_.idleSince.store(Clock::now().time_since_epoch().count(),
                           std::memory_order_relaxed);
    entry_.phase.store(Phase::kIdle);
    // After the phase, as the stop sets `stopping` before it looks at the
    // phases: a connection that goes idle after the stop ended the idle
    // ones learns of the stop here.
    stopping_ = state_.stopping.load();
  }
  IdleEntry(const IdleEntry&) = delete;
  IdleEntry& operator=(const IdleEntry&) = delete;
  ~IdleEntry() { leave(); }

  // Whether the server was stopping when the connection went idle.
  bool stopping() const { return stopping_; }

  // Ends the connection's time as idle. Whether it was reclaimed meanwhile.
  bool leave() {
    if (!listed_) return reclaimed_;
    listed_ = false;
    Phase was = Phase::kIdle;
    if (!entry_.phase.compare_exchange_strong(was, Phase::kBusy)) {
      // Looked at or ended: whoever did holds the lock until done with
      // the socket, and leaves the phase final.
      std::lock_guard<std::mutex> lock(state_.mu);
      was = entry_.phase.exchange(Phase::kBusy);
    }
    reclaimed_ = was == Phase::kReclaimed;
    return reclaimed_;
  }

 private:
  Server::State& state_;
  ConnectionEntry& entry_;
  bool listed_ = true;
  bool reclaimed_ = false;
  bool stopping_ = false;
};

// The stop's end of every idle connection's wait, called with the server's
// lock held as it sets `stopping`: on POSIX that wait is a receive, which
// only a shutdown ends (Socket::receiveWithin).
void endIdleWaits(Server::State& state) {
  for (ConnectionEntry& entry : state.connections) {
    Phase idle = Phase::kIdle;
    if (entry.phase.compare_exchange_strong(idle, Phase::kStopped)) {
      entry.socket->shutdownBoth();
    }
  }
}

// Ends the connections that have waited longest for their next request,
// for a new connection that the system has no descriptor left for: a
// kept-alive connection costs its client only a new connection later,
// while the new one would wait unanswered until some connection ends. An
// eighth of them, at least one: the new connection needs descriptors
// beyond its own (the file it asks for) and others may queue behind it,
// yet one refused accept should not end every kept-alive connection. Busy
// connections, and idle ones whose next request is arriving, are left
// alone. Whether any was ended.
bool reclaimIdle(Server::State& state) {
  std::unique_lock<std::mutex> lock(state.mu);
  std::vector<std::pair<Clock::rep, ConnectionEntry*>> idle;
  for (ConnectionEntry& entry : state.connections) {
    if (entry.phase.load() == Phase::kIdle) {
      idle.emplace_back(entry.idleSince.load(std::memory_order_relaxed),
                        &entry);
    }
  }
  std::stable_sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) {
    return a.first < b.first;
  });
  const std::size_t want = std::max<std::size_t>(1, idle.size() / 8);
  std::size_t ended = 0;
  for (const auto& [since, entry] : idle) {
    if (ended == want) break;
    Phase was = Phase::kIdle;
    if (!entry->phase.compare_exchange_strong(was, Phase::kInspecting)) {
      continue;  // left meanwhile
    }
    if (entry->socket->hasInput()) {
      entry->phase.store(Phase::kIdle);
      continue;
    }
    entry->socket->shutdownBoth();
    entry->phase.store(Phase::kReclaimed);
    ++ended;
  }
  if (ended == 0) return false;
  // Their own threads close them: wait for that before the accept is tried
  // again, or it would find no descriptor and end more.
  const std::size_t until = state.open - ended;
  state.changed.wait_for(lock, kReclaimWait, [&] {
    return state.open <= until || state.stopping.load();
  });
  return true;
}

class Connection {
 public:
  Connection(std::shared_ptr<Server::State> state, platform::Socket socket,
             ConnectionEntry& entry)
      : state_(std::move(state)),
        socket_(std::move(socket)),
        input_(socket_, state_->largestInput),
        sink_(socket_),
        accepted_(Clock::now()),
        entry_(entry) {
    entry_.socket = &socket_;
  }

  // Ends the connection without a reset that could destroy the last reply
  // before the peer reads it: closing a socket with unread input sends
  // RST, so our side ends first and what the peer still sends is read
  // away, for a short while at most. A connection reclaimed while idle
  // holds no such input and goes at once: its descriptor is wanted.
  void close() {
    if (reclaimed_) {
      socket_.close();
      return;
    }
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
    if (first) return awaitFirstRequest();
    // Stopping, an idle connection goes at once: the stop ends its wait.
    IdleEntry idle(*state_, entry_);
    if (idle.stopping()) {
      reclaimed_ = idle.leave();
      return false;
    }
    Result<std::size_t> got =
        input_.fillIdle(state_->settings.idleTimeout, &state_->wake);
    reclaimed_ = idle.leave();
    return !reclaimed_ && got.ok() && *got > 0;
  }

  // The same for the first request, which may be on its way: such a
  // connection is not idle, and the stop ends it only once it has waited
  // long enough to count as idle.
  bool awaitFirstRequest() {
    const Deadline deadline = accepted_ + state_->settings.readHeaderTimeout;
    const platform::Wakeup* wake =
        state_->stopping.load() ? nullptr : &state_->wake;
    if (wake == nullptr && stopIdles()) return false;
    for (;;) {
      Result<platform::WaitResult> waited =
          socket_.waitReadable(deadline, wake);
      if (!waited.ok() || *waited == platform::WaitResult::kTimedOut) {
        return false;
      }
      if (*waited == platform::WaitResult::kReady) break;
      if (stopIdles()) return false;
      wake = nullptr;
    }
    Result<std::size_t> got = input_.fillReady(kReadChunkBytes);
    return got.ok() && *got > 0;
  }

  bool stopIdles() const {
    return Clock::now() - accepted_ >= kNewConnectionIdleAfter;
  }

  // Reads, answers and completes one request. Whether the connection may
  // carry the next one.
  bool serveOne(Deadline headerDeadline, Deadline readDeadline) {
    const std::size_t cap =
        state_->settings.maxHeaderBytes + kHeaderReadAheadBytes;
    const std::optional<std::size_t> headEnd = readHead(headerDeadline, cap);
    if (!headEnd) return false;

    RequestParser parser(cap);
    parser.fields() = std::move(requestRoom_);
    Request request;
    if (std::optional<Refusal> refused = parseHead(parser, *headEnd, request)) {
      return refuse(*refused);
    }

    RequestBody body(parser, input_.buffer(), [this, readDeadline] {
      return input_.fill(readDeadline, kReadChunkBytes);
    });
    attachBody(request, body);

    ConnectionRequestSide requestSide(request, body, state_->stopping);
    ReplyBuffer reply(sink_, &requestSide, request.version,
                      request.method == "HEAD",
                      requestWantsKeepAlive(request.version, request.header),
                      std::move(replyRoom_));
    dispatch(reply, request);
    const bool keepOpen = reply.finish();
    replyRoom_ = reply.takeRoom();
    requestRoom_ = std::move(request.header);
    requestRoom_.clear();
    return sink_.flush().ok() && keepOpen;
  }

  // Reads until the end of the request's header block, within the cap.
  // Its length; nullopt when the connection is to end: a header too large
  // (answered 431), or one that is late or cut off (no reply).
  std::optional<std::size_t> readHead(Deadline deadline, std::size_t cap) {
    std::string& buffer = input_.buffer();
    std::size_t searched = 0;
    for (;;) {
      const std::size_t from = searched >= 3 ? searched - 3 : 0;
      const std::size_t found = buffer.find("\r\n\r\n", from);
      if (found != std::string::npos && found + 4 <= cap) return found + 4;
      searched = buffer.size();
      if (buffer.size() >= cap) {
        refuse(Refusal::kHeaderTooLarge);
        return std::nullopt;
      }
      Result<std::size_t> got = input_.fill(deadline, cap - buffer.size());
      if (!got.ok() || *got == 0) return std::nullopt;
    }
  }

  // Parses and checks the header block at the front of the input into
  // `request`, and takes it off; the refusal, if any. The parser's own
  // reason stays unsaid: its text is for logs, not for the wire.
  std::optional<Refusal> parseHead(RequestParser& parser, std::size_t headEnd,
                                   Request& request) {
    std::string& buffer = input_.buffer();
    const Status parsed =
        parser.parseHeader(std::string_view(buffer).substr(0, headEnd));
    buffer.erase(0, headEnd);
    if (!parsed.ok()) return Refusal::kMalformed;
    return readParsedHead(parser, request);
  }

  void attachBody(Request& request, RequestBody& body) {
    if (request.version >= 11 &&
        equalsIgnoringCase(request.header.get("Expect"), "100-continue")) {
      body.beforeFirstRead = [this] {
        return socket_.sendAll("HTTP/1.1 100 Continue\r\n\r\n");
      };
    }
    request.body = &body;
    request.clientGone = [this, &body] {
      return body.done() && socket_.peerClosed();
    };
    request.reclaimIdle = [this] { http::reclaimIdle(*state_); };
  }

  void dispatch(ResponseWriter& reply, Request& request) {
    OptionsHandler optionsHandler;
    Handler& handler = request.method == "OPTIONS" && request.target == "*"
                           ? static_cast<Handler&>(optionsHandler)
                           : *state_->handler;
    handler.ServeHTTP(reply, request);
  }

  // Answers with the server's own refusal; the connection ends after it.
  // Always false, the connection's fate.
  bool refuse(Refusal refusal) {
    // A peer that went away needs no refusal.
    [[maybe_unused]] Status s = socket_.sendAll(rawReply(refusalText(refusal)));
    return false;
  }

  std::shared_ptr<Server::State> state_;
  platform::Socket socket_;
  Input input_;
  SocketSink sink_;
  const Clock::time_point accepted_;
  bool reclaimed_ = false;  // ended for a new connection's descriptor
  // What the last request and reply left: a kept-alive connection reuses
  // their room instead of allocating it for every request.
  Headers requestRoom_;
  ReplyRoom replyRoom_;
  ConnectionEntry& entry_;  // on the server's list while it is open
};

void acceptLoop(const std::shared_ptr<Server::State>& state) {
  for (;;) {
    Result<platform::Socket> accepted = state->listener->accept(
        &state->wake, [&state] { return reclaimIdle(*state); });
    if (!accepted.ok()) {
      std::lock_guard<std::mutex> lock(state->mu);
      state->acceptEnded = true;
      state->changed.notify_all();
      return;
    }
    std::list<ConnectionEntry>::iterator entry;
    {
      std::lock_guard<std::mutex> lock(state->mu);
      ++state->open;
      entry = state->connections.emplace(state->connections.end());
    }
    const auto ended = [state, entry] {
      std::lock_guard<std::mutex> lock(state->mu);
      state->connections.erase(entry);
      --state->open;
      state->changed.notify_all();
    };
    // The thread owns its share of the state, so a connection still busy
    // when the stop gives up never touches freed memory.
    auto serveConnection = [state, entry, ended,
                            socket = std::move(*accepted)]() mutable {
      {
        Connection connection(state, std::move(socket), *entry);
        connection.serve();
        connection.close();
      }
      ended();
    };
    try {
      std::thread(std::move(serveConnection)).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the connection is closed unanswered, and the
      // server goes on with the next one.
      ended();
    }
  }
}

}  // namespace

Server::Server(ServerSettings settings, std::shared_ptr<Handler> handler) {
  Result<platform::Wakeup> wake = platform::Wakeup::create();
  if (wake.ok()) {
    state_ =
        std::make_shared<State>(settings, std::move(handler), std::move(*wake));
  } else {
    // Without a wake-up the server cannot be stopped, so it never starts.
    state_ = nullptr;
  }
}

Server::~Server() {
  if (!state_ || !state_->acceptThread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopping.store(true);
    endIdleWaits(*state_);
  }
  state_->wake.fire();
  if (serving()) {
    // A stop whose deadline passed first: the thread keeps its share of
    // the state, and its listener lives on with the process.
    state_->acceptThread.detach();
  } else {
    state_->acceptThread.join();
  }
}

Status Server::start(platform::Listener& listener) {
  if (!state_) return Status::other("server: no wake-up signal");
  state_->listener = &listener;
  try {
    state_->acceptThread = std::thread(acceptLoop, state_);
  } catch (const std::system_error&) {
    // The system has no thread to give: the caller reports it, instead of
    // the exception ending the process with no word to the player.
    state_->listener = nullptr;
    return Status::other("server: no thread to accept connections");
  }
  return Status();
}

Status Server::shutdown(Deadline deadline) {
  if (!state_) return Status();
  {
    // Under the lock, so that a wait for a reclaimed connection sees it,
    // and a connection going idle sees it or is ended here.
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopping.store(true);
    endIdleWaits(*state_);
    state_->changed.notify_all();
  }
  state_->wake.fire();
  std::unique_lock<std::mutex> lock(state_->mu);
  // The wake-up reaches the accept thread through the system, which a
  // loaded machine can hold up for seconds (Wine's server, measured): that
  // wait counts against the deadline like the connections'.
  const auto acceptDone = [&] { return state_->acceptEnded; };
  if (deadline == platform::kNoDeadline) {
    state_->changed.wait(lock, acceptDone);
  } else if (!state_->changed.wait_until(lock, deadline, acceptDone)) {
    return Status::timeout("server stop: the accept thread is still running");
  }
  lock.unlock();
  if (state_->acceptThread.joinable()) state_->acceptThread.join();
  if (state_->listener != nullptr) state_->listener->close();
  lock.lock();

  // Every connection's end notifies, so there is nothing to poll.
  const auto allClosed = [&] { return state_->open == 0; };
  if (deadline == platform::kNoDeadline) {
    state_->changed.wait(lock, allClosed);
  } else if (!state_->changed.wait_until(lock, deadline, allClosed)) {
    return Status::timeout("server stop: connections still busy");
  }
  return Status();
}

bool Server::serving() const {
  if (!state_ || !state_->acceptThread.joinable()) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  return !state_->acceptEnded;
}

std::size_t Server::largestInputBytes() const {
  return state_ ? state_->largestInput.load() : 0;
}

std::size_t Server::idleConnections() const {
  if (!state_) return 0;
  std::lock_guard<std::mutex> lock(state_->mu);
  return static_cast<std::size_t>(std::count_if(
      state_->connections.begin(), state_->connections.end(),
      [](const ConnectionEntry& entry) {
        const Phase phase = entry.phase.load();
        return phase == Phase::kIdle || phase == Phase::kInspecting;
      }));
}

std::size_t Server::openConnections() const {
  if (!state_) return 0;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->open;
}

}  // namespace http
