#include "server/listen.h"

#include "http/text.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace server {
namespace {

// The first run lets the system choose a port and records it; the lowest
// recorded port we accept keeps clear of the privileged range.
constexpr int kLowestPort = 1024;
constexpr int kHighestPort = 65535;

// Space for the trim: ASCII white space plus the Unicode space characters
// (decoded from UTF-8), so a file an editor padded still reads.
std::size_t spaceLength(std::string_view text, bool fromEnd) {
  static constexpr std::string_view kSpaces[] = {
      "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80",
      "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84",
      "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
      "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9",
      "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  if (text.empty()) return 0;
  const char c = fromEnd ? text.back() : text.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view space : kSpaces) {
    if (fromEnd ? text.ends_with(space) : text.starts_with(space)) {
      return space.size();
    }
  }
  return 0;
}

std::string_view trimSpace(std::string_view text) {
  while (std::size_t n = spaceLength(text, false)) text.remove_prefix(n);
  while (std::size_t n = spaceLength(text, true)) text.remove_suffix(n);
  return text;
}

}  // namespace

std::optional<std::uint16_t> parsePortFile(std::string_view content) {
  if (content.size() > maxPortFileBytes) return std::nullopt;
  // Leading zeros may be many; a number too large for 64 bits is out of
  // range like any other past the highest port.
  const std::optional<std::int64_t> value =
      http::parseSignedDigits(trimSpace(content));
  if (!value || *value < kLowestPort || *value > kHighestPort) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(*value);
}

PortRecord readPortRecord(std::string_view content) {
  if (content.empty()) return {};
  const std::optional<std::uint16_t> port = parsePortFile(content);
  if (!port) return {PortRecord::kInvalid};
  return {PortRecord::kPort, *port};
}

std::string formatPortFile(std::uint16_t port) {
  return std::to_string(port) + "\n";
}

namespace {

// Gives the port file its first content, or its only valid one when an
// older run left it empty.
platform::Status recordPort(const std::string& portFile, std::uint16_t port,
                            bool overEmpty, const BeforeRename& beforeRename) {
  // Named after the port, which this process holds: no other running copy
  // writes under the same name.
  const std::string written = portFile + "." + std::to_string(port) + ".new";
  platform::Result<platform::WriteFile> file =
      platform::createExclusive(written, 0600);
  if (!file.ok() && file.status().code() == platform::Code::kExists) {
    // Left by a run that held this port before us and ended on the way.
    [[maybe_unused]] platform::Status gone = platform::removeFile(written);
    file = platform::createExclusive(written, 0600);
  }
  if (!file.ok()) return file.status();
  platform::Status s = file->write(formatPortFile(port));
  if (s.ok()) s = file->flush();
  if (platform::Status closed = file->close(); s.ok()) s = closed;
  if (!s.ok()) {
    s = platform::Status(platform::Code::kOther, "unable to record local port");
  }
  if (s.ok() && beforeRename) beforeRename(written);
  if (s.ok() && overEmpty) {
    // Another copy started at the same moment may have recorded its own
    // port over the empty file since it was read: only an empty file is
    // replaced.
    platform::Result<std::string> now =
        platform::readSmallFile(portFile, maxPortFileBytes);
    if (now.ok()) {
      s = now->empty() ? platform::replaceFile(written, portFile)
                       : platform::Status(platform::Code::kExists,
                                          portFile + ": recorded meanwhile");
    } else if (now.status().code() == platform::Code::kNotFound) {
      s = platform::renameNew(written, portFile);
    } else {
      s = now.status();
    }
  } else if (s.ok()) {
    // Where a second copy recorded its port first, this one fails, as the
    // exclusive creation of the file itself would.
    s = platform::renameNew(written, portFile);
  }
  if (!s.ok()) {
    [[maybe_unused]] platform::Status gone = platform::removeFile(written);
  }
  return s;
}

}  // namespace

platform::Result<platform::Listener> listen(const std::string& profileDir,
                                            const BeforeRename& beforeRename) {
  const std::string portFile = platform::joinPath(profileDir, "port");

  std::uint16_t port = 0;
  bool record = false;
  bool overEmpty = false;
  // Another local program may have put anything in its place; none of it
  // may hold up the start or fill the memory.
  platform::Result<std::string> content =
      platform::readSmallFile(portFile, maxPortFileBytes);
  if (content.ok()) {
    const PortRecord recorded = readPortRecord(*content);
    switch (recorded.kind) {
      case PortRecord::kInvalid:
        return platform::Status(platform::Code::kInvalid, "invalid local port");
      case PortRecord::kNone:
        record = overEmpty = true;
        break;
      case PortRecord::kPort:
        port = recorded.port;
        break;
    }
  } else if (content.status().code() == platform::Code::kNotFound) {
    record = true;
  } else {
    return content.status();
  }

  platform::Result<platform::Listener> listener =
      platform::Listener::openLoopback(port);
  if (!listener.ok() || !record) return listener;
  // On failure the listener closes as it goes.
  if (platform::Status recorded =
          recordPort(portFile, listener->port(), overEmpty, beforeRename);
      !recorded.ok()) {
    return recorded;
  }
  return listener;
}

}  // namespace server
