#include "upstream/body_hand_over.h"

#include <algorithm>
#include <cstring>

namespace upstream {

std::size_t BodyHandOver::takeSpare(char* buffer, std::size_t n) {
  const std::size_t count = std::min(n, spare_.size() - spareAt_);
  std::memcpy(buffer, spare_.data() + spareAt_, count);
  spareAt_ += count;
  if (spareAt_ == spare_.size()) clear();
  return count;
}

bool BodyHandOver::expect(char* buffer, std::size_t n) {
  target_ = buffer;
  targetSize_ = n;
  delivered_ = 0;
  const bool resume = paused_;
  paused_ = false;
  return resume;
}

bool BodyHandOver::deliver(const char* data, std::size_t size) {
  // Refused whole, before any byte is taken: the same bytes come again.
  if (!spare_.empty()) {
    paused_ = true;
    return false;
  }
  std::size_t used = 0;
  if (target_ != nullptr && delivered_ < targetSize_) {
    used = std::min(size, targetSize_ - delivered_);
    std::memcpy(target_ + delivered_, data, used);
    delivered_ += used;
  }
  if (used == size) return true;
  spare_.assign(data + used, size - used);
  spareAt_ = 0;
  return true;
}

void BodyHandOver::clear() {
  spare_.clear();
  spareAt_ = 0;
}

}  // namespace upstream
