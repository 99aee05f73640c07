// The local HTTP/1.1 server: serves a listener on a background thread, one
// thread per connection, with the read-header, read and idle time-outs,
// the request-header cap, the unread-body rule and a graceful stop.
//
// Thread safety: start and shutdown are called from one thread (the
// launcher's main thread); connection threads only read the handler.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "http/message.h"
#include "platform/socket.h"
#include "platform/status.h"

namespace http {

struct ServerSettings {
  // From the start of a request to the end of its request line and fields.
  std::chrono::milliseconds readHeaderTimeout{5000};
  // From the start of a request to the end of its body.
  std::chrono::milliseconds readTimeout{15000};
  // Between the end of a reply and the first byte of the next request.
  std::chrono::milliseconds idleTimeout{45000};
  // Header bytes a request may take; the server allows 4,096 more for
  // read-ahead, so 20,480 in all.
  std::size_t maxHeaderBytes = 16384;
};

class Server {
 public:
  Server(ServerSettings settings, std::shared_ptr<Handler> handler);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Waits for the serving thread, unless a stop's deadline passed before
  // it ended (serving()); busy connection threads left by such a stop, and
  // that serving thread, keep what they use alive themselves.
  ~Server();

  // Starts accepting on a background thread. The listener must stay valid
  // until shutdown() has returned and serving() is false; shutdown closes
  // it. After a stop whose deadline passed while serving() was still true,
  // it must stay valid for the rest of the process.
  // REQUIRES: called at most once.
  platform::Status start(platform::Listener& listener);

  // Graceful stop: ends the serving thread and closes the listener, closes
  // idle connections at once, lets busy ones finish their reply and waits
  // for them until `deadline`, which the serving thread's end counts
  // against too. kTimeout when the serving thread or connections were
  // still busy at the deadline.
  platform::Status shutdown(platform::Deadline deadline);

  // Whether the serving thread is still running: after start, until a
  // stop has reached it.
  bool serving() const;

  // Connections currently open (tests).
  std::size_t openConnections() const;

  // Kept-alive connections waiting for their next request (tests).
  std::size_t idleConnections() const;

  // The most bytes one connection has held received but not yet parsed,
  // over the server's life (tests: memory stays flat under hostile input).
  std::size_t largestInputBytes() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace http
