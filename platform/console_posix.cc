/*
 * Sends the bytes unchanged through stdio, flushing on each call so none wait in the buffer.
 */
#include <cstdio>

#include "platform/console.h"

namespace platform {

void writeText(Stream stream, std::string_view utf8) {
  std::FILE* to = stream == Stream::kOut ? stdout : stderr;
  std::fwrite(utf8.data(), 1, utf8.size(), to);
  std::fflush(to);
}

}  // namespace platform
