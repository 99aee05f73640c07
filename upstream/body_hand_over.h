// How the body bytes a transfer delivers reach the reader who pulls them:
// straight into the reader's buffer while it waits, at most one delivery
// kept over, and beyond that the transfer paused (the delivery refused,
// to be made again in full once resumed) until the reader asks again. So
// a reply's body is never held in memory beyond one delivery, however
// slowly it is read. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>

namespace upstream {

class BodyHandOver {
 public:
  // Bytes delivered before the reader came, to be taken first.
  bool hasSpare() const { return !spare_.empty(); }
  std::size_t takeSpare(char* buffer, std::size_t n);

  // The reader waits for up to `n` bytes in `buffer`. True when the
  // transfer was paused and must be resumed now.
  bool expect(char* buffer, std::size_t n);
  // How many bytes the reader has got since expect().
  std::size_t delivered() const { return delivered_; }
  // The reader stops waiting; the buffer is its own again.
  void withdraw() { target_ = nullptr; }

  // A delivery of the transfer: true when every byte was taken, false
  // when the transfer must pause and deliver the same bytes again later.
  bool deliver(const char* data, std::size_t size);

  // Forgets what was kept over: the body will not be read further.
  void clear();

 private:
  char* target_ = nullptr;
  std::size_t targetSize_ = 0;
  std::size_t delivered_ = 0;
  std::string spare_;
  std::size_t spareAt_ = 0;
  bool paused_ = false;
};

}  // namespace upstream
