/*
 * A small HTTP client and server harness for tests, working over loopback sockets. A TestServer
 * listens and hands out connections; the test sends request bytes, then either parses one reply or
 * waits for the stream to end. Problems are recorded as test failures while the helpers still
 * return what they have, so callers get partial results. Replies framed by a length or by chunks
 * are read exactly to their end, which lets several be read in turn from one connection.
 */
#include "http/testing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "http/message.h"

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
  // Port 0 lets the system pick a free port, so the real number is read back from the listener
  // below.
  platform::Result<platform::Listener> listener =
      platform::Listener::openLoopback(0);
  EXPECT_TRUE(listener.ok()) << listener.status().message();
  // Leaves server_ null, which the destructor checks before shutting down.
  if (!listener.ok()) return;
  listener_ = std::move(*listener);
  port_ = listener_.port();
  server_ = std::make_unique<Server>(settings, std::move(handler));
  EXPECT_TRUE(server_->start(listener_).ok());
}

TestServer::~TestServer() {
  if (server_) {
    [[maybe_unused]] platform::Status s =
        server_->shutdown(Clock::now() + std::chrono::seconds(2));
  }
}

platform::Socket TestServer::connect() const {
  platform::Result<platform::Socket> socket = platform::connectLoopback(port_);
  EXPECT_TRUE(socket.ok()) << socket.status().message();
  return socket.ok() ? std::move(*socket) : platform::Socket();
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equalFold(n, name)) return v;
  }
  return std::nullopt;
}

// Counts repeated fields, which header() hides by returning the first match.
std::size_t Response::count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& field : headers) n += equalFold(field.first, name);
  return n;
}

// Framing is decided in order: replies that have no body, then Content-Length, then chunked, and
// otherwise everything up to the end of the stream.
Response readResponse(platform::Socket& socket, bool head,
                      std::chrono::milliseconds timeout) {
  const platform::Deadline deadline = Clock::now() + timeout;
  Response out;
  std::string& buf = out.raw;
  std::size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    // One byte at a time, since the header's length is unknown and a larger read could take bytes
    // of the next reply.
    if (!more(socket, buf, deadline, 1)) {
      ADD_FAILURE() << "no complete reply header; got: " << buf;
      return out;
    }
  }
  // A view into buf, valid only until buf grows; the status line and fields are therefore copied
  // out before any body byte is read.
  std::string_view head_block(buf.data(), end);
  std::size_t lineEnd = head_block.find("\r\n");
  out.statusLine = std::string(head_block.substr(0, lineEnd));
  // "HTTP/1.1 200" has 12 characters, with the code at offset 9.
  if (out.statusLine.size() >= 12) {
    out.status = std::stoi(out.statusLine.substr(9, 3));
  }
  while (lineEnd != std::string_view::npos) {
    const std::size_t next = head_block.find("\r\n", lineEnd + 2);
    std::string_view line = head_block.substr(
        lineEnd + 2, next == std::string_view::npos ? std::string_view::npos
                                                    : next - lineEnd - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      out.headers.emplace_back(std::string(line.substr(0, colon)),
                               std::string(trimSpaceTab(line.substr(colon + 1))));
    }
    lineEnd = next;
  }
  std::size_t pos = end + 4;
  // Such replies may still carry a Content-Length, and waiting for that many bytes would run into
  // the deadline.
  const bool bodyless = head || out.status == 304 || out.status == 204 ||
                        (out.status >= 100 && out.status < 200);
  if (bodyless) return out;

  if (std::optional<std::string> length = out.header("Content-Length")) {
    const std::size_t n = std::stoull(*length);
    while (buf.size() < pos + n) {
      if (!more(socket, buf, deadline, pos + n - buf.size())) {
        ADD_FAILURE() << "body cut short";
        break;
      }
    }
    out.body = buf.substr(pos, n);
    // The minimum keeps a body that was cut short from being padded with zero bytes.
    buf.resize(std::min(buf.size(), pos + n));
    return out;
  }
  if (out.header("Transfer-Encoding") == "chunked") {
    for (;;) {
      std::size_t sizeEnd;
      while ((sizeEnd = buf.find("\r\n", pos)) == std::string::npos) {
        if (!more(socket, buf, deadline, 1)) {
          ADD_FAILURE() << "chunked body cut short";
          return out;
        }
      }
      // Sizes are hexadecimal, so "1a" means 26; parsing stops at the first other character, such
      // as the ";" of an extension.
      const std::size_t size = std::stoul(buf.substr(pos, sizeEnd - pos),
                                          nullptr, 16);
      pos = sizeEnd + 2;
      // The extra 2 is the line end after the chunk's data. For "5", "hello", "0", the last chunk
      // has no data and these two bytes are the blank line that ends the body.
      while (buf.size() < pos + size + 2) {
        if (!more(socket, buf, deadline, pos + size + 2 - buf.size())) {
          ADD_FAILURE() << "chunk cut short";
          return out;
        }
      }
      out.body += buf.substr(pos, size);
      pos += size + 2;
      if (size == 0) {
        buf.resize(pos);
        return out;
      }
    }
  }
  while (more(socket, buf, deadline)) {
  }
  out.body = buf.substr(pos);
  return out;
}

std::string readUntilClose(platform::Socket& socket,
                           std::chrono::milliseconds timeout) {
  const platform::Deadline deadline = Clock::now() + timeout;
  std::string out;
  for (;;) {
    char chunk[65536];
    platform::Result<std::size_t> got =
        socket.receive(chunk, sizeof chunk, deadline);
    // An error other than a time-out, such as a reset, counts as closed and is not reported.
    if (!got.ok()) {
      if (got.status().code() == platform::Code::kTimeout) {
        ADD_FAILURE() << "connection still open after the timeout";
      }
      return out;
    }
    if (*got == 0) return out;
    out.append(chunk, *got);
  }
}

// A byte that arrives means the connection is open, and that byte is consumed.
bool closedWithin(platform::Socket& socket, std::chrono::milliseconds timeout) {
  char byte;
  platform::Result<std::size_t> got =
      socket.receive(&byte, 1, Clock::now() + timeout);
  if (got.ok()) return *got == 0;
  return got.status().code() != platform::Code::kTimeout;
}

Response roundTrip(platform::Socket& socket, std::string_view request,
                   bool head) {
  // Not fatal, so a reply sent before the whole request was taken can still be read.
  EXPECT_TRUE(socket.sendAll(request).ok());
  return readResponse(socket, head);
}

}  // namespace http::testing
