#include <winsock2.h>
#include <ws2tcpip.h>
// After the Winsock headers, so that it does not bring in the old winsock.h.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <utility>

#include "platform/error_windows.h"
#include "platform/socket.h"

namespace platform {
namespace {

SOCKET toSocket(NativeSocket handle) { return static_cast<SOCKET>(handle); }

NativeSocket fromSocket(SOCKET socket) {
  return socket == INVALID_SOCKET ? kInvalidSocket
                                  : static_cast<NativeSocket>(socket);
}

Status socketError(const char* op, int error) {
  return systemErrorStatus(op, static_cast<unsigned long>(error));
}

Status lastSocketError(const char* op) {
  return socketError(op, ::WSAGetLastError());
}

// Winsock is started once for the process and never cleaned up: sockets
// may be in use on other threads until the process ends.
Status startWinsock() {
  static const int error = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (error != 0) return socketError("WSAStartup", error);
  return Status();
}

// A new socket that child processes do not inherit.
Result<NativeSocket> newSocket(int type, int protocol) {
  if (Status started = startWinsock(); !started.ok()) return started;
  const SOCKET s =
      ::WSASocketW(AF_INET, type, protocol, nullptr, 0,
                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return lastSocketError("socket");
  return fromSocket(s);
}

sockaddr_in loopbackAddress(std::uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  return address;
}

// Waits for input on the socket or the wake-up; loops over the cap that
// pollTimeoutMs puts on very long waits.
Result<WaitResult> waitFor(NativeSocket handle, Deadline deadline,
                           const Wakeup* wake) {
  for (;;) {
    WSAPOLLFD fds[2] = {};
    fds[0].fd = toSocket(handle);
    fds[0].events = POLLRDNORM;
    ULONG count = 1;
    if (wake != nullptr) {
      fds[1].fd = toSocket(wake->waitHandle());
      fds[1].events = POLLRDNORM;
      count = 2;
    }
    const int n = ::WSAPoll(fds, count, pollTimeoutMs(deadline));
    if (n == SOCKET_ERROR) return lastSocketError("poll");
    // Hang-up and error count as ready: the receive or accept that follows
    // reports what happened.
    if (count == 2 && fds[1].revents != 0) return WaitResult::kWoken;
    if (fds[0].revents != 0) return WaitResult::kReady;
    if (Clock::now() >= deadline) return WaitResult::kTimedOut;
  }
}

// A length for one send or recv call, which take an int.
int chunkSize(std::size_t n) {
  return static_cast<int>(std::min<std::size_t>(n, INT_MAX));
}

}  // namespace

void SocketTraits::close(Native handle) { ::closesocket(toSocket(handle)); }

Result<Wakeup> Wakeup::create() {
  // A UDP socket that sends to itself: the datagram is never read, so the
  // socket stays readable for every later wait (WSAPoll takes only sockets,
  // so a pipe or an event cannot serve).
  Result<NativeSocket> created = newSocket(SOCK_DGRAM, IPPROTO_UDP);
  if (!created.ok()) return created.status();
  Wakeup wakeup(*created, kInvalidSocket);
  const SOCKET s = toSocket(*created);
  sockaddr_in address = loopbackAddress(0);
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return lastSocketError("bind");
  }
  int length = sizeof address;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return lastSocketError("getsockname");
  }
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
      0) {
    return lastSocketError("connect");
  }
  return wakeup;
}

void Wakeup::fire() {
  // The one socket both sends and waits (write_ stays unused here). A full
  // receive buffer drops the datagram, which is fine: one is enough.
  const char byte = 1;
  ::send(toSocket(read_.get()), &byte, 1, 0);
}

Result<WaitResult> Socket::waitReadable(Deadline deadline,
                                        const Wakeup* wake) const {
  return waitFor(handle_.get(), deadline, wake);
}

Result<std::size_t> Socket::receive(char* buffer, std::size_t n) {
  const int got = ::recv(toSocket(handle_.get()), buffer, chunkSize(n), 0);
  if (got == SOCKET_ERROR) return lastSocketError("recv");
  return static_cast<std::size_t>(got);
}

Result<std::size_t> Socket::receive(char* buffer, std::size_t n,
                                    Deadline deadline) {
  Result<WaitResult> waited = waitReadable(deadline);
  if (!waited.ok()) return waited.status();
  if (*waited == WaitResult::kTimedOut) {
    return Status::timeout("recv: deadline passed");
  }
  return receive(buffer, n);
}

Result<std::size_t> Socket::receiveWithin(char* buffer, std::size_t n,
                                          std::chrono::milliseconds timeout,
                                          const Wakeup* wake) {
  // shutdownBoth does not end a wait under way here, so the wake-up must.
  Result<WaitResult> waited =
      waitFor(handle_.get(), Clock::now() + timeout, wake);
  if (!waited.ok()) return waited.status();
  if (*waited == WaitResult::kTimedOut) {
    return Status::timeout("recv: time-out passed");
  }
  if (*waited == WaitResult::kWoken) return Status::closed("recv: woken");
  return receive(buffer, n);
}

bool Socket::peerClosed() const {
  WSAPOLLFD fd = {};
  fd.fd = toSocket(handle_.get());
  fd.events = POLLRDNORM;
  if (::WSAPoll(&fd, 1, 0) <= 0) return false;
  // Readable: either input waits (the peer is there) or the stream ended.
  char byte;
  const int got = ::recv(toSocket(handle_.get()), &byte, 1, MSG_PEEK);
  return got == 0 ||
         (got == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK);
}

bool Socket::hasInput() const {
  WSAPOLLFD fd = {};
  fd.fd = toSocket(handle_.get());
  fd.events = POLLRDNORM;
  return ::WSAPoll(&fd, 1, 0) > 0;
}

Status Socket::sendAll(std::string_view data, Push) {
  while (!data.empty()) {
    const int sent =
        ::send(toSocket(handle_.get()), data.data(), chunkSize(data.size()), 0);
    if (sent == SOCKET_ERROR) return lastSocketError("send");
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return Status();
}

Status Socket::sendAll(std::string_view first, std::string_view second) {
  while (!first.empty()) {
    WSABUF parts[2] = {
        {static_cast<ULONG>(chunkSize(first.size())),
         const_cast<char*>(first.data())},
        {static_cast<ULONG>(chunkSize(second.size())),
         const_cast<char*>(second.data())},
    };
    DWORD sent = 0;
    if (::WSASend(toSocket(handle_.get()), parts, second.empty() ? 1 : 2, &sent,
                  0, nullptr, nullptr) == SOCKET_ERROR) {
      return lastSocketError("send");
    }
    const std::size_t done = sent;
    const std::size_t fromFirst = std::min<std::size_t>(done, first.size());
    first.remove_prefix(fromFirst);
    second.remove_prefix(done - fromFirst);
  }
  return sendAll(second);
}

void Socket::shutdownSend() {
  if (valid()) ::shutdown(toSocket(handle_.get()), SD_SEND);
}

void Socket::shutdownBoth() const {
  if (valid()) ::shutdown(toSocket(handle_.get()), SD_BOTH);
}

Result<Socket> connectLoopback(std::uint16_t port) {
  Result<NativeSocket> created = newSocket(SOCK_STREAM, IPPROTO_TCP);
  if (!created.ok()) return created.status();
  Socket socket(*created);
  sockaddr_in address = loopbackAddress(port);
  if (::connect(toSocket(*created), reinterpret_cast<sockaddr*>(&address),
                sizeof address) != 0) {
    return lastSocketError("connect");
  }
  return socket;
}

Result<Listener> Listener::openLoopback(std::uint16_t port) {
  Result<NativeSocket> created = newSocket(SOCK_STREAM, IPPROTO_TCP);
  if (!created.ok()) return created.status();
  Listener listener(*created, 0);
  const SOCKET s = toSocket(*created);
  // No address option at all. Windows refuses a second bind of a bound port
  // unless that socket asks for SO_REUSEADDR, and since Windows Server 2003
  // a socket bound without options cannot be taken over that way by another
  // user's program. SO_EXCLUSIVEADDRUSE would shut out the same user too,
  // but it also keeps the port from being bound again while connections
  // accepted by an earlier run are still open or closing, which is just
  // when a restart needs it.
  sockaddr_in address = loopbackAddress(port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return lastSocketError("bind");
  }
  if (::listen(s, SOMAXCONN) != 0) return lastSocketError("listen");
  int length = sizeof address;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return lastSocketError("getsockname");
  }
  listener.port_ = ::ntohs(address.sin_port);
  return listener;
}

Result<Socket> Listener::accept(const Wakeup* wake,
                                const std::function<bool()>&) {
  for (;;) {
    Result<WaitResult> waited = waitFor(handle_.get(), kNoDeadline, wake);
    if (!waited.ok()) return waited.status();
    if (*waited == WaitResult::kWoken) {
      return Status::closed("accept: listener stopping");
    }
    const SOCKET s = ::accept(toSocket(handle_.get()), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      // An accepted socket takes its flags from the listener, but say so
      // outright: no child process may hold a connection open.
      ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT,
                             0);
      const BOOL on = TRUE;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY,
                   reinterpret_cast<const char*>(&on), sizeof on);
      return Socket(fromSocket(s));
    }
    const int error = ::WSAGetLastError();
    // A connection reset before we took it, or a transient shortage, is no
    // reason to stop serving.
    if (error == WSAECONNRESET || error == WSAEWOULDBLOCK ||
        error == WSAEINTR) {
      continue;
    }
    // Out of descriptors: WSAEMFILE, or under Wine, whose sockets are the
    // host's descriptors, WSAEINVAL (measured: the connection stays queued
    // and is taken once a descriptor is free). Its usual meaning, a socket
    // that does not listen, cannot be ours: this one listens since it was
    // opened, and the wait just reported a connection for it. No call to
    // onExhausted: a shutdownBoth does not end a WSAPoll under way (Wine,
    // measured), so the connections it ended would hold their descriptors
    // until their own time-out, and their clients would lose them for
    // nothing.
    if (error == WSAEMFILE || error == WSAEINVAL || error == WSAENOBUFS) {
      // The pending connection stays queued: pause instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    return socketError("accept", error);
  }
}

}  // namespace platform
