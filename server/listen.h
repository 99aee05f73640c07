// The loopback listener on the persistent port. The port the system picks
// on the first run is recorded in the profile's "port" file, so the local
// origin stays the same from one run to the next.
#pragma once

#include <cstddef>
#include <cstdint>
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

// What a first run writes: the port in decimal and one line feed.
std::string formatPortFile(std::uint16_t port);

// Opens 127.0.0.1 on the port recorded in profileDir's "port" file, or on
// a free port that it then records. A "port" that is not an ordinary file
// (a link, a FIFO, a device) fails to read. No listener stays open on an
// error.
platform::Result<platform::Listener> listen(const std::string& profileDir);

}  // namespace server
