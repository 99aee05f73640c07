/*
 * Implements loopback TCP streams, the listener and the wake-up on POSIX system calls, turning
 * each failed call that is not retried into a status built from errno. Waits that a deadline or a
 * wake-up can end go through one poll loop, waitFor, which reads nothing itself: the receive or
 * accept after it takes the data or the connection. The wait between requests skips that loop and
 * relies on a receive time-out kept on the socket. Descriptors are created close-on-exec and
 * handed to an owning object at once, so the early error returns close them.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "platform/error_posix.h"
#include "platform/socket.h"

namespace platform {
namespace {

Status socketError(const char* op, int error) { return errnoStatus(op, error); }

// Waits for input on fd or the wake-up; loops over EINTR and over the cap
// that pollTimeoutMs puts on very long waits.
Result<WaitResult> waitFor(NativeSocket fd, Deadline deadline,
                           const Wakeup* wake) {
  for (;;) {
    pollfd fds[2] = {};
    fds[0].fd = static_cast<int>(fd);
    fds[0].events = POLLIN;
    nfds_t count = 1;
    if (wake != nullptr) {
      fds[1].fd = static_cast<int>(wake->waitHandle());
      fds[1].events = POLLIN;
      count = 2;
    }
    // Computed afresh in each round from the fixed deadline, so a signal or a capped wait does not
    // lengthen the whole wait.
    const int timeout = pollTimeoutMs(deadline);
    const int n = ::poll(fds, count, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return socketError("poll", errno);
    }
    // The wake-up is looked at before the socket: when both are ready the result is kWoken, so
    // steady input cannot hold off a stop.
    if (count == 2 && fds[1].revents != 0) return WaitResult::kWoken;
    // Any event counts, not just POLLIN: poll also reports POLLHUP and POLLERR unasked, and the
    // call that follows then returns the end of stream or the error.
    if (fds[0].revents != 0) return WaitResult::kReady;
    // Reached when poll saw nothing. That may only be the cap running out, so the clock decides
    // between giving up and another round. As poll runs first, input already there wins over a
    // deadline that has passed.
    if (Clock::now() >= deadline) return WaitResult::kTimedOut;
  }
}

}  // namespace

void SocketTraits::close(Native handle) { ::close(static_cast<int>(handle)); }

Result<Wakeup> Wakeup::create() {
  int fds[2];
  // O_NONBLOCK keeps fire from ever blocking on a full pipe.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return socketError("pipe", errno);
  }
  return Wakeup(fds[0], fds[1]);
}

void Wakeup::fire() {
  // Nobody reads the byte, so the pipe stays readable for every later wait.
  const char byte = 1;
  // The result is dropped on purpose: a write refused because the pipe is full means unread bytes
  // already keep it readable.
  [[maybe_unused]] ssize_t n =
      ::write(static_cast<int>(write_.get()), &byte, 1);
}

Result<WaitResult> Socket::waitReadable(Deadline deadline,
                                        const Wakeup* wake) const {
  return waitFor(handle_.get(), deadline, wake);
}

Result<std::size_t> Socket::receive(char* buffer, std::size_t n) {
  for (;;) {
    const ssize_t got = ::recv(static_cast<int>(handle_.get()), buffer, n, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    return socketError("recv", errno);
  }
}

Result<std::size_t> Socket::receive(char* buffer, std::size_t n,
                                    Deadline deadline) {
  Result<WaitResult> waited = waitReadable(deadline);
  if (!waited.ok()) return waited.status();
  // No wake-up is passed to the wait, so kWoken cannot come back; what remains is kReady.
  if (*waited == WaitResult::kTimedOut) {
    return Status::timeout("recv: deadline passed");
  }
  return receive(buffer, n);
}

Result<std::size_t> Socket::receiveWithin(char* buffer, std::size_t n,
                                          std::chrono::milliseconds timeout,
                                          const Wakeup*) {
  const int fd = static_cast<int>(handle_.get());
  // A zero time-out would mean none at all; a millisecond is the least.
  const auto wanted = std::max(timeout, std::chrono::milliseconds(1));
  // The field starts at 0 and wanted is at least 1 ms, so the first call always sets the option.
  // Later calls with the same time go straight to recv.
  if (wanted != receiveTimeout_) {
    // Splits the time for timeval: 1500 ms gives tv_sec 1 and tv_usec 500000.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(wanted);
    timeval time = {};
    time.tv_sec = static_cast<time_t>(seconds.count());
    time.tv_usec = static_cast<suseconds_t>(
        std::chrono::microseconds(wanted - seconds).count());
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &time, sizeof time) != 0) {
      return socketError("setsockopt", errno);
    }
    // Recorded only after setsockopt succeeded, so that a failed attempt is made again by the next
    // call. The option stays on the socket and so bounds a plain receive too.
    receiveTimeout_ = wanted;
  }
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, n, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    // A signal starts the time over; the program handles none that come
    // often.
    if (errno == EINTR) continue;
    // The socket is in blocking mode, so these errors mean that SO_RCVTIMEO ran out, not that the
    // caller should poll.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return Status::timeout("recv: time-out passed");
    }
    return socketError("recv", errno);
  }
}

bool Socket::peerClosed() const {
  pollfd fd = {};
  fd.fd = static_cast<int>(handle_.get());
  fd.events = POLLIN;
  if (::poll(&fd, 1, 0) <= 0) return false;
  char byte;
  // MSG_PEEK leaves the byte for the next receive. One byte got means unread input, so the answer
  // is false even if the peer has closed after sending it.
  const ssize_t got = ::recv(static_cast<int>(handle_.get()), &byte, 1,
                             MSG_PEEK | MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
}

bool Socket::hasInput() const {
  pollfd fd = {};
  fd.fd = static_cast<int>(handle_.get());
  fd.events = POLLIN;
  // Hang-up and error count as well, so true means that a receive would not block, not that bytes
  // are there.
  return ::poll(&fd, 1, 0) > 0;
}

Status Socket::sendAll(std::string_view data, Push push) {
  // MSG_NOSIGNAL: a peer that went away is an error value, not SIGPIPE.
  const int flags = MSG_NOSIGNAL | (push == Push::kMoreFollows ? MSG_MORE : 0);
  while (!data.empty()) {
    const ssize_t sent = ::send(static_cast<int>(handle_.get()), data.data(),
                                data.size(), flags);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return socketError("send", errno);
    }
    // send may take only part: of 10 bytes with 4 taken, the next round sends the remaining 6.
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return Status();
}

Status Socket::sendAll(std::string_view first, std::string_view second) {
  // Gathers only while some of the first part is left. The iovec array is rebuilt each round
  // because both views shrink.
  while (!first.empty()) {
    iovec parts[2] = {
        {const_cast<char*>(first.data()), first.size()},
        {const_cast<char*>(second.data()), second.size()},
    };
    msghdr message = {};
    message.msg_iov = parts;
    message.msg_iovlen = second.empty() ? 1 : 2;
    const ssize_t sent =
        ::sendmsg(static_cast<int>(handle_.get()), &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return socketError("sendmsg", errno);
    }
    auto done = static_cast<std::size_t>(sent);
    // The count covers both parts in order. With 5 and 10 bytes and 8 sent, the first loses 5 and
    // the second 3, leaving 7 for the plain sendAll below; with 3 sent, the first keeps 2 and the
    // loop runs again.
    const std::size_t fromFirst = std::min(done, first.size());
    first.remove_prefix(fromFirst);
    second.remove_prefix(done - fromFirst);
  }
  return sendAll(second);
}

void Socket::shutdownSend() {
  if (valid()) ::shutdown(static_cast<int>(handle_.get()), SHUT_WR);
}

void Socket::shutdownBoth() const {
  if (valid()) ::shutdown(static_cast<int>(handle_.get()), SHUT_RDWR);
}

Result<Socket> connectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return socketError("socket", errno);
  Socket socket(fd);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
        0) {
      break;
    }
    if (errno == EINTR) continue;
    return socketError("connect", errno);
  }
  return socket;
}

Result<Listener> Listener::openLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return socketError("socket", errno);
  Listener listener(fd, 0);
  // On Linux this only lets a restart bind over connections of an earlier
  // run left in TIME_WAIT; a second listener on the port is still refused.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return socketError("bind", errno);
  }
  if (::listen(fd, SOMAXCONN) != 0) return socketError("listen", errno);
  // Port 0 lets the system choose, so the real number must be read back after bind; until then the
  // listener holds 0.
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return socketError("getsockname", errno);
  }
  listener.port_ = ntohs(address.sin_port);
  return listener;
}

Result<Socket> Listener::accept(const Wakeup* wake,
                                const std::function<bool()>& onExhausted) {
  for (;;) {
    Result<WaitResult> waited = waitFor(handle_.get(), kNoDeadline, wake);
    if (!waited.ok()) return waited.status();
    if (*waited == WaitResult::kWoken) {
      return Status::closed("accept: listener stopping");
    }
    // On Linux an accepted socket does not take close-on-exec from the listener, so it is asked
    // for here.
    const int fd = ::accept4(static_cast<int>(handle_.get()), nullptr, nullptr,
                             SOCK_CLOEXEC);
    if (fd >= 0) {
      // Turns off Nagle's algorithm, so a short reply does not wait for the peer to acknowledge
      // earlier data.
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return Socket(fd);
    }
    // A connection that was reset before we took it, or a transient
    // shortage, is no reason to stop serving.
    const int error = errno;
    if (error == EINTR || error == ECONNABORTED || error == EAGAIN) continue;
    const bool noDescriptor = error == EMFILE || error == ENFILE;
    if (noDescriptor || error == ENOBUFS || error == ENOMEM) {
      // Only a descriptor shortage asks the callback; a memory shortage goes straight to the
      // pause. True retries without any pause, so it must mean that a descriptor was really freed,
      // or this loop spins. The pause does not watch the wake-up, but the next waitFor still sees
      // it, about 10 ms later.
      if (noDescriptor && onExhausted && onExhausted()) continue;
      // The pending connection stays queued: pause instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    return socketError("accept", error);
  }
}

}  // namespace platform
