// How readSmallFile sizes its buffer on both systems: by the file's own
// size, so that a small file read under a large bound (the studio's tool
// reads pages of up to 32 MiB) takes no buffer of the bound's size. Not
// for use outside platform/.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The file's size and one byte more, which shows a file grown since its
// size was read; never more than maxBytes + 1.
inline std::size_t smallFileBuffer(std::uint64_t size, std::size_t maxBytes) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(size, maxBytes) + 1);
}

// A full buffer: the file has grown, so the buffer does too, up to
// maxBytes + 1, past which the caller sees the file is too long.
inline void growSmallFileBuffer(std::string& buffer, std::size_t maxBytes) {
  const std::size_t cap = maxBytes + 1;
  if (buffer.size() >= cap) return;
  buffer.resize(buffer.size() > cap / 2 ? cap : buffer.size() * 2);
}

}  // namespace platform
