/*
 * Turns a handler's writes into one framed reply. ReplyBuffer records the status and collects the
 * body until start() can choose the framing; start() settles the request body, decides on
 * keep-alive, completes and sends the header, then passes on what was collected. From then on body
 * bytes go through FramingWriter to the sink, and finish() ends the reply and says whether the
 * connection may be used again. The first failed send is kept in FramingWriter and stops later
 * sends.
 */
#include "http/reply.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace http {

using platform::Code;
using platform::Result;
using platform::Status;

Status readFileRange(platform::ReadFile& file, std::uint64_t offset,
                     std::uint64_t length,
                     const std::function<Status(std::string_view)>& each) {
  char buffer[65536];
  while (length > 0) {
    // A range of 150000 bytes takes pieces of 65536, 65536 and 18928, or more of them if readAt()
    // yields less than asked.
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(length, sizeof buffer));
    Result<std::size_t> got = file.readAt(offset, buffer, want);
    if (!got.ok()) return got.status();
    // Without this a file that shrank would loop here forever, as length would never fall.
    if (*got == 0) return Status::other("file ended early");
    // The view is good only during the call; the next read overwrites the buffer.
    Status s = each(std::string_view(buffer, *got));
    if (!s.ok()) return s;
    offset += *got;
    length -= *got;
  }
  return Status();
}

FramingWriter::FramingWriter(ReplySink& sink, Framing framing,
                             std::optional<std::uint64_t> declared, bool head)
    : sink_(sink), framing_(framing), declared_(declared), head_(head) {}

Status FramingWriter::sendHead(std::string_view head, bool fileFollows) {
  if (!broken_.ok()) return broken_;
  Status s = sink_.sendHead(head, fileFollows);
  if (!s.ok()) broken_ = s;
  return s;
}

Status FramingWriter::body(std::string_view data) {
  // An empty piece must not reach the chunked branch: its size line would be the zero that ends
  // the body.
  if (head_ || framing_ == Framing::kNone || data.empty()) return Status();
  if (framing_ == Framing::kDeclared) {
    // Never more than the length announced.
    const std::uint64_t room = *declared_ - sent_;
    // With 10 declared and 8 sent, a piece of 5 is cut to 2; the next piece finds no room and is
    // refused.
    if (data.size() > room) data = data.substr(0, room);
    if (data.empty()) {
      return Status::invalid("body longer than its Content-Length");
    }
  }
  sent_ += data.size();
  if (framing_ != Framing::kChunked) return send(data);
  char size[32];
  // The size is in hexadecimal: 26 bytes give "1a".
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string chunk = size;
  chunk.append(data);
  chunk += "\r\n";
  return send(chunk);
}

Status FramingWriter::file(platform::ReadFile& file, std::uint64_t offset,
                           std::uint64_t length) {
  length = std::min(length, *declared_ - sent_);
  sent_ += length;
  if (!broken_.ok()) return broken_;
  Status s = sink_.sendFile(file, offset, length);
  if (!s.ok()) broken_ = s;
  return s;
}

Status FramingWriter::end() {
  if (framing_ != Framing::kChunked) return Status();
  return send("0\r\n\r\n");
}

// A HEAD reply announces a length without sending the body, so it is not short.
bool FramingWriter::shortOfDeclared() const {
  return framing_ == Framing::kDeclared && !head_ && sent_ < *declared_;
}

// After a failure part of a chunk may be out, so nothing more is sent.
Status FramingWriter::send(std::string_view bytes) {
  if (!broken_.ok()) return broken_;
  Status s = sink_.send(bytes);
  if (!s.ok()) broken_ = s;
  return s;
}

ReplyBuffer::ReplyBuffer(ReplySink& sink, RequestSide* requestSide,
                         int requestVersion, bool head,
                         bool requestWantsKeepAlive, ReplyRoom room)
    : sink_(sink),
      requestSide_(requestSide),
      version_(requestVersion),
      head_(head),
      requestWantsKeepAlive_(requestWantsKeepAlive),
      header_(std::move(room.header)),
      headText_(std::move(room.head)) {
  header_.clear();
}

// Only records: the header goes out in start(), so lines changed in between still count, except
// the length, which is taken here.
void ReplyBuffer::writeHeader(int status) {
  if (status_ != 0) return;
  status_ = status;
  declared_ = declaredLength(header_);
}

Status ReplyBuffer::write(std::string_view data) {
  if (status_ == 0) writeHeader(200);
  if (writer_ && writer_->failed()) return writer_->failure();
  if (!statusAllowsBody(status_)) {
    return Status::invalid("reply status allows no body");
  }
  // Counted before the HEAD return, so that start() knows the length of a body that is never sent.
  written_ += data.size();
  if (head_) return Status();
  if (!writer_) {
    pending_.append(data);
    if (declared_ || pending_.size() >= bufferBeforeChunkingBytes) {
      return start(false, false);
    }
    return Status();
  }
  return writer_->body(data);
}

Status ReplyBuffer::writeFile(platform::ReadFile& file, std::uint64_t offset,
                              std::uint64_t length) {
  if (status_ == 0) writeHeader(200);
  if (writer_ && writer_->failed()) return writer_->failure();
  if (head_) {
    written_ += length;  // counted for the length, never read
    return Status();
  }
  if (!declared_ || !statusAllowsBody(status_)) {
    // Through our own buffer: the sink takes a file straight only for a
    // declared length (not chunked, and not for a status without a body).
    return readFileRange(file, offset, length,
                         [this](std::string_view data) { return write(data); });
  }
  if (!writer_) {
    // pending_ is empty here, since with a declared length write() starts the reply at once; so
    // the file's bytes do follow the header directly.
    Status s = start(false, true);
    if (!s.ok()) return s;
  }
  return writer_->file(file, offset, length);
}

bool ReplyBuffer::finish() {
  if (status_ == 0) writeHeader(200);
  if (!writer_) {
    if (!start(true, false).ok()) return false;
  } else if (!writer_->end().ok()) {
    return false;
  }
  return mayKeepOpen({
      .headerKeptAlive = keepAlive_,
      .sendFailed = writer_->failed(),
      .bodyShort = writer_->shortOfDeclared(),
      .requestBodyFailed =
          requestSide_ != nullptr && requestSide_->bodyFailed(),
  });
}

Status ReplyBuffer::start(bool handlerDone, bool fileFollows) {
  // Comes first because its outcome goes into keepAlive_, which the header is completed with.
  const bool settled =
      requestSide_ == nullptr || requestSide_->settleBody(tooLarge_.load());
  const Framing framing = chooseFraming({
      .status = status_,
      .head = head_,
      .version = version_,
      .declared = declared_,
      .handlerDone = handlerDone,
      .written = written_,
  });
  keepAlive_ = keepAliveInHeader({
      .requestWants = requestWantsKeepAlive_,
      .requestBodySettled = settled,
      .tooLarge = tooLarge_.load(),
      .stopping = requestSide_ != nullptr && requestSide_->stopping(),
      .replySaysClose = listHasToken(header_.get("Connection"), "close"),
      .framing = framing,
  });
  finishReplyHeader(header_, framing, written_, keepAlive_, version_,
                    std::chrono::floor<std::chrono::seconds>(
                        std::chrono::system_clock::now()));
  // Made before the header is sent: if that fails, writer_ holds the failure, and later writes
  // return it instead of starting again.
  writer_.emplace(sink_, framing, declared_, head_);
  renderReplyHead(status_, header_, headText_);
  Status s = writer_->sendHead(headText_, fileFollows);
  if (!s.ok()) return s;
  const std::string pending = std::exchange(pending_, std::string());
  return writer_->body(pending);
}

}  // namespace http
