// The loopback listener on the persistent port. The port the system picks
// on the first run is recorded in the profile's "port" file, so the local
// origin stays the same from one run to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/socket.h"
#include "platform/status.h"

namespace server {

// The most the port file may hold. A port is five digits and a line end;
// this leaves room for an editor's padding, and more is never read.
inline constexpr std::size_t maxPortFileBytes = 64;

// The recorded port: at most maxPortFileBytes, white space trimmed at both
// ends, an optional sign, decimal digits (leading zeros allowed), a value
// from 1024 to 65535. nullopt for anything else.
std::optional<std::uint16_t> parsePortFile(std::string_view content);

// What a "port" file of that content says: an empty one is no record (it
// is only ever left by a first run whose write failed: the file is written
// beside and renamed into place now, and once was not), any other content
// a port or nothing valid.
struct PortRecord {
  enum Kind { kNone, kPort, kInvalid };
  Kind kind = kNone;
  std::uint16_t port = 0;  // for kPort
};
PortRecord readPortRecord(std::string_view content);

// What a first run writes: the port in decimal and one line feed.
std::string formatPortFile(std::uint16_t port);

// Runs with the path of the new file once it is written and flushed,
// before it is renamed to "port"; tests end the process there.
using BeforeRename = std::function<void(const std::string& written)>;

// Opens 127.0.0.1 on the port recorded in profileDir's "port" file, or on
// a free port that it then records: written whole to a new file beside
// "port" and renamed to it, so that a full disk or a process killed on the
// way leaves no "port", or a whole one, never part of one. An existing
// "port" is never replaced, except an empty one. A "port" that is not an
// ordinary file (a link, a FIFO, a device) fails to read. No listener
// stays open on an error, and no new file stays beside "port".
platform::Result<platform::Listener> listen(
    const std::string& profileDir, const BeforeRename& beforeRename = {});

}  // namespace server
