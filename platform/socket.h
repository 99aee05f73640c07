// TCP on the IPv4 loopback address: the listener the local game server
// serves, the connections it accepts, and a wake-up signal that lets the
// graceful stop interrupt threads blocked waiting for input.
//
// Thread safety: a Socket or Listener is used by one thread at a time; the
// exception is Wakeup::fire, which any thread may call while others wait.
// No handle created here is inherited by child processes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/status.h"

namespace platform {

// The native handle: an fd on POSIX, a SOCKET on Windows.
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kInvalidSocket = -1;

struct SocketTraits {
  using Native = NativeSocket;
  static constexpr Native invalid() { return kInvalidSocket; }
  static void close(Native handle);
};

using SocketHandle = UniqueHandle<SocketTraits>;

// A level-triggered signal: once fired, every wait that includes it returns
// kWoken at once, now and later. The graceful stop fires it once.
class Wakeup {
 public:
  static Result<Wakeup> create();

  void fire();

  NativeSocket waitHandle() const { return read_.get(); }

 private:
  Wakeup(NativeSocket read, NativeSocket write) : read_(read), write_(write) {}
  SocketHandle read_;
  SocketHandle write_;  // unused where one socket both sends and waits
};

enum class WaitResult { kReady, kWoken, kTimedOut };

// A connected TCP stream. Move-only; closes on destruction.
class Socket {
 public:
  Socket() = default;
  explicit Socket(NativeSocket handle) : handle_(handle) {}

  bool valid() const { return handle_.valid(); }
  NativeSocket native() const { return handle_.get(); }

  // Waits until the socket has input (or the peer closed), the wake-up
  // fired (when one is given), or the deadline passed.
  Result<WaitResult> waitReadable(Deadline deadline,
                                  const Wakeup* wake = nullptr) const;

  // Receives what is there, at most n bytes; 0 means the peer ended the
  // stream. Blocks when nothing is there: call after waitReadable.
  Result<std::size_t> receive(char* buffer, std::size_t n);

  // waitReadable then receive; kTimeout when the deadline passes first.
  Result<std::size_t> receive(char* buffer, std::size_t n, Deadline deadline);

  // The wait of a kept-alive connection for its next request, and the
  // receive of its first bytes: what arrived, 0 at the peer's end of
  // stream or after shutdownBoth; kTimeout when `timeout` passes first,
  // kClosed when the wake-up fired. On POSIX one blocking receive under
  // the socket's receive time-out (set by the first such wait, again only
  // when the time changes), one system call instead of a wait and a
  // receive for every request; it does not watch the wake-up, so its
  // owner ends it by shutdownBoth. Windows waits for the socket or the
  // wake-up, then receives.
  Result<std::size_t> receiveWithin(char* buffer, std::size_t n,
                                    std::chrono::milliseconds timeout,
                                    const Wakeup* wake);

  // Whether the peer has ended the stream or the connection failed, with
  // no unread input before that end; never waits.
  bool peerClosed() const;

  // Whether input, or the peer's end, waits to be read; never waits.
  bool hasInput() const;

  // Sends every byte, blocking as long as it takes. With kMoreFollows the
  // system may hold the bytes back to share a packet with the next send
  // (POSIX MSG_MORE; Windows sends them at once): only when a next send
  // surely follows, or they wait for one.
  enum class Push { kNow, kMoreFollows };
  Status sendAll(std::string_view data, Push push = Push::kNow);

  // Sends `first` and then `second` in one gathered send, so that a short
  // reply head shares its packet with the body's first bytes.
  Status sendAll(std::string_view first, std::string_view second);

  // Ends our direction of the stream; the peer reads end of stream.
  void shutdownSend();

  // Ends both directions. Unlike every other call here, safe from another
  // thread while the owner waits on the socket; on POSIX that wait returns,
  // and a receive reads end of stream. (Windows: the peer sees the end, but
  // a wait under way goes on, as measured under Wine.) The handle stays
  // open until the owner closes it, so its number cannot pass to another
  // file meanwhile.
  void shutdownBoth() const;

  void close() { handle_.reset(); }

 private:
  SocketHandle handle_;
  std::chrono::milliseconds receiveTimeout_{0};  // as set; 0 while unset
};

// Connects to 127.0.0.1:port (tests and test helpers).
Result<Socket> connectLoopback(std::uint16_t port);

// A TCP listener bound to 127.0.0.1. Move-only; closes on destruction.
class Listener {
 public:
  // Binds 127.0.0.1:port, 0 meaning any free port. Fails with
  // kAddressInUse while another socket listens on that port.
  static Result<Listener> openLoopback(std::uint16_t port);

  Listener() = default;

  bool valid() const { return handle_.valid(); }

  // The port the system gave the listener.
  std::uint16_t port() const { return port_; }

  // Waits for the next connection. kClosed when the wake-up fired. While
  // the process or the system has no descriptor left for it, the pending
  // connection stays queued and is retried: at once when `onExhausted`
  // (when given) says it freed one, else after a short pause, never in a
  // busy loop. Windows never calls `onExhausted`: what an owner frees by
  // shutdownBoth comes back only when its wait ends of itself.
  Result<Socket> accept(const Wakeup* wake,
                        const std::function<bool()>& onExhausted = {});

  // Idempotent.
  void close() { handle_.reset(); }

 private:
  Listener(NativeSocket handle, std::uint16_t port)
      : handle_(handle), port_(port) {}
  SocketHandle handle_;
  std::uint16_t port_ = 0;
};

}  // namespace platform
