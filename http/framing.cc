/*
 * Decides how a reply is framed and whether its connection goes on, then renders the head as
 * bytes. The decisions take plain facts and keep no state, and the result of one feeds the next:
 * the framing is an input to keepAliveInHeader, both go into finishReplyHeader, which edits the
 * caller's header, and renderReplyHead turns that header into text. mayKeepOpen comes last, when
 * the outcome of sending is known.
 */
#include "http/framing.h"

#include <charconv>
#include <cstring>
#include <string>

#include "http/message.h"
#include "http/text.h"

namespace http {

bool statusAllowsBody(int status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

// The order of the checks is the precedence. A 204 with a declared length still has no body, and a
// declared length wins over the number of bytes written, so a HEAD reply can announce a length
// without writing anything.
Framing chooseFraming(const FramingFacts& f) {
  if (!statusAllowsBody(f.status)) return Framing::kNone;
  if (f.declared) return Framing::kDeclared;
  if (f.handlerDone) {
    // A HEAD reply of nothing says nothing of the length it would have.
    return f.head && f.written == 0 ? Framing::kNone : Framing::kLength;
  }
  // The handler is still writing, so the length is unknown. Versions are major times ten plus
  // minor: 11 is HTTP/1.1.
  return f.version >= 11 ? Framing::kChunked : Framing::kUntilClose;
}

std::optional<std::uint64_t> declaredLength(const Headers& reply) {
  for (const auto& [name, value] : reply.lines()) {
    // Untrimmed on purpose: the value goes out as set, so only a value the
    // peer reads as this very length may frame the body.
    if (equalsIgnoringCase(name, "Content-Length")) return parseLength(value);
  }
  return std::nullopt;
}

bool listHasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    // Whole elements are compared, so "closed" is not "close". For the last element `comma` is
    // npos and substr takes all that remains.
    if (equalsIgnoringCase(trimOws(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

namespace {

bool hasToken(const Headers& headers, std::string_view name,
              std::string_view token) {
  for (std::string_view value : headers.values(name)) {
    if (listHasToken(value, token)) return true;
  }
  return false;
}

}  // namespace

bool requestWantsKeepAlive(int version, const Headers& request) {
  return version >= 11 ? !hasToken(request, "Connection", "close")
                       : hasToken(request, "Connection", "keep-alive");
}

UnreadBody planUnreadBody(const RequestBodyFacts& f) {
  // Tested before tooLarge, so a body read to its end is settled even if it was marked too large;
  // keepAliveInHeader checks that mark itself and still closes.
  if (!f.hasBody || f.done) return UnreadBody::kSettled;
  if (f.tooLarge || f.failed) return UnreadBody::kClose;
  // The client waits for "100 Continue" that never came: it may never send
  // the body, so nothing can be drained.
  if (!f.started) return UnreadBody::kClose;
  // The difference is unsigned, so bytesRead must not exceed the length. With 262145 declared and
  // 1 read, 262144 are left and the connection closes; one byte less is drained. A chunked body
  // has no length to judge here and goes on to kDrain.
  if (f.contentLength && *f.contentLength - f.bytesRead >= kMaxDrainWireBytes) {
    return UnreadBody::kClose;
  }
  return UnreadBody::kDrain;
}

bool keepAliveInHeader(const KeepAliveFacts& f) {
  return f.requestWants && f.requestBodySettled && !f.tooLarge && !f.stopping &&
         !f.replySaysClose && f.framing != Framing::kUntilClose;
}

// Can withdraw what the header promised but never extend it: once the header said close, the
// answer is false.
bool mayKeepOpen(const ReplyEndFacts& f) {
  return f.headerKeptAlive && !f.sendFailed && !f.bodyShort &&
         !f.requestBodyFailed;
}

void finishReplyHeader(Headers& header, Framing framing, std::uint64_t written,
                       bool keepAlive, int requestVersion, Seconds now) {
  // Dropped for every framing, so a handler's own value never reaches the wire; kChunked sets it
  // anew.
  header.del("Transfer-Encoding");
  switch (framing) {
    case Framing::kDeclared:
      break;
    case Framing::kLength:
      header.del("Content-Length");
      header.set("Content-Length", std::to_string(written));
      break;
    case Framing::kChunked:
      header.del("Content-Length");
      header.set("Transfer-Encoding", "chunked");
      break;
    case Framing::kNone:
    case Framing::kUntilClose:
      header.del("Content-Length");
      break;
  }
  if (!header.has("Date")) header.set("Date", formatHttpDate(now));
  if (!keepAlive) {
    header.set("Connection", "close");
  } else if (requestVersion < 11) {
    // HTTP/1.0 closes by default, so staying open has to be said; for HTTP/1.1 it is the default
    // and the line is dropped.
    header.set("Connection", "keep-alive");
  } else {
    header.del("Connection");
  }
}

std::string renderReplyHead(int status, const Headers& header) {
  std::string head;
  renderReplyHead(status, header, head);
  return head;
}

void renderReplyHead(int status, const Headers& header, std::string& head) {
  char code[16];
  const std::string_view codeText(
      code, static_cast<std::size_t>(
                std::to_chars(code, code + sizeof code, status).ptr - code));
  const std::string_view reason = reasonPhrase(status);
  constexpr std::string_view kUnknown = "status code ";
  // Sized once and written in place: the head is built for every reply.
  std::size_t size =
      9 + codeText.size() + 1 +
      (reason.empty() ? kUnknown.size() + codeText.size() : reason.size()) + 2 +
      2;
  // The 4 covers ": " and the line end. Lines skipped below are counted too, so `size` is an upper
  // bound.
  for (const auto& [name, value] : header.lines()) {
    size += name.size() + value.size() + 4;
  }
  head.assign(size, '\0');
  char* at = head.data();
  // put() does no bounds check and `at` points into `head`. Whatever is written must be counted in
  // `size` first, and `head` must not grow before the last put.
  const auto put = [&at](std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  };
  put("HTTP/1.1 ");
  put(codeText);
  put(" ");
  if (reason.empty()) {
    put(kUnknown);
    put(codeText);
  } else {
    put(reason);
  }
  put("\r\n");
  for (const auto& [name, value] : header.lines()) {
    // Two scans, not find_first_of: that one scans the set once per byte.
    if (value.find('\r') != std::string::npos ||
        value.find('\n') != std::string::npos) {
      continue;
    }
    put(name);
    put(": ");
    put(value);
    put("\r\n");
  }
  put("\r\n");
  // Cuts off the room reserved for skipped lines, which would otherwise go out as null bytes.
  head.resize(static_cast<std::size_t>(at - head.data()));
}

std::string rawReply(std::string_view statusText) {
  std::string out = "HTTP/1.1 ";
  out += statusText;
  out +=
      "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
      "close\r\n\r\n";
  // No length is sent: the body is ended by the close that the header announces.
  out += statusText;
  return out;
}

}  // namespace http
