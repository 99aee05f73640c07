// One reply in two layers: the reply buffer that handlers write to, which
// holds the header map and a short body until the framing can be known,
// and the framing writer below it, which takes the framing decided once
// and frames every body byte by it. Below both is the sink: the connection,
// or a string in tests.
//
// A reply is used by its request's own thread, except markRequestTooLarge.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/framing.h"
#include "http/headers.h"
#include "http/message.h"
#include "platform/file.h"
#include "platform/status.h"

namespace http {

// Where a reply's bytes go.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // The status line and header. `fileFollows`: the body's first bytes come
  // from sendFile next, so the header may wait to share their packet.
  virtual platform::Status sendHead(std::string_view head,
                                    bool fileFollows) = 0;
  virtual platform::Status send(std::string_view bytes) = 0;
  virtual platform::Status sendFile(platform::ReadFile& file,
                                    std::uint64_t offset,
                                    std::uint64_t length) = 0;
};

// Reads `length` bytes of the file from `offset` in pieces, handing each to
// `each`; stops at the first failure, a file that ends early among them.
platform::Status readFileRange(
    platform::ReadFile& file, std::uint64_t offset, std::uint64_t length,
    const std::function<platform::Status(std::string_view)>& each);

// Frames body bytes by a framing decided before it was made: caps a
// declared body at its length, chunks a chunked one, ends it. A failed send
// is sticky.
class FramingWriter {
 public:
  FramingWriter(ReplySink& sink, Framing framing,
                std::optional<std::uint64_t> declared, bool head);

  platform::Status sendHead(std::string_view head, bool fileFollows);
  // Body bytes; never more than a declared length (kInvalid past it).
  platform::Status body(std::string_view data);
  // File bytes straight to the sink. REQUIRES: Framing::kDeclared.
  platform::Status file(platform::ReadFile& file, std::uint64_t offset,
                        std::uint64_t length);
  // The end of a chunked body.
  platform::Status end();

  Framing framing() const { return framing_; }
  // Body bytes the peer was promised and not sent.
  bool shortOfDeclared() const;
  bool failed() const { return !broken_.ok(); }
  const platform::Status& failure() const { return broken_; }

 private:
  platform::Status send(std::string_view bytes);

  ReplySink& sink_;
  const Framing framing_;
  const std::optional<std::uint64_t> declared_;
  const bool head_;
  std::uint64_t sent_ = 0;  // body bytes, framing not counted
  platform::Status broken_;
};

// What a reply asks of the request it answers, at the moment its header
// goes out.
class RequestSide {
 public:
  virtual ~RequestSide() = default;
  // Settles a body the handler left unread: false when the connection must
  // close after the reply.
  virtual bool settleBody(bool tooLarge) = 0;
  virtual bool stopping() const = 0;
  // The body failed after the header went: what is left would be read as
  // the next request.
  virtual bool bodyFailed() const = 0;
};

// The buffers a reply leaves for the next reply of its connection: a
// kept-alive connection reuses their room instead of allocating it for
// every request. What they hold does not count.
struct ReplyRoom {
  Headers header;
  std::string head;
};

// The ResponseWriter a handler gets. Holds the status and header until the
// framing can be known (the length was declared, the buffered body reached
// bufferBeforeChunkingBytes, or the handler returned), then sends through a
// FramingWriter.
class ReplyBuffer final : public ResponseWriter {
 public:
  // `requestSide` may be null: a request without a body, never stopping.
  // `room`: what an earlier reply of the connection left, for its room.
  ReplyBuffer(ReplySink& sink, RequestSide* requestSide, int requestVersion,
              bool head, bool requestWantsKeepAlive,
              ReplyRoom room = ReplyRoom());

  Headers& header() override { return header_; }
  void writeHeader(int status) override;
  platform::Status write(std::string_view data) override;
  platform::Status writeFile(platform::ReadFile& file, std::uint64_t offset,
                             std::uint64_t length) override;
  void markRequestTooLarge() override { tooLarge_.store(true); }

  // Completes the reply once the handler has returned. Whether the
  // connection may carry another request. REQUIRES: called once.
  bool finish();

  // The header map and head text, for the next reply's room. REQUIRES:
  // after finish().
  ReplyRoom takeRoom() { return {std::move(header_), std::move(headText_)}; }

 private:
  // Decides the framing and the connection's fate, and sends the header
  // and what is buffered.
  platform::Status start(bool handlerDone, bool fileFollows);

  ReplySink& sink_;
  RequestSide* const requestSide_;
  const int version_;
  const bool head_;
  const bool requestWantsKeepAlive_;

  Headers header_;
  std::string headText_;  // the rendered head, in the room given
  int status_ = 0;
  // Taken when the status is set, as the handler meant it; later changes
  // to the map do not count.
  std::optional<std::uint64_t> declared_;
  std::string pending_;
  std::uint64_t written_ = 0;
  std::atomic<bool> tooLarge_{false};

  // Set when the header goes out.
  std::optional<FramingWriter> writer_;
  bool keepAlive_ = false;
};

}  // namespace http
