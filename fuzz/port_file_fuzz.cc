// The profile's "port" file: any content reads as a port from 1024 to
// 65535 or as nothing, nothing longer than the bound reads as a port, only
// an empty file reads as no record, and what a first run writes reads
// back.
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "server/listen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::optional<std::uint16_t> port =
      server::parsePortFile(fuzz::asText(data, size));
  const server::PortRecord record =
      server::readPortRecord(fuzz::asText(data, size));
  MF_FUZZ_CHECK((record.kind == server::PortRecord::kNone) == (size == 0));
  MF_FUZZ_CHECK((record.kind == server::PortRecord::kPort) == port.has_value());
  if (port) MF_FUZZ_CHECK(record.port == *port);
  if (port) {
    MF_FUZZ_CHECK(*port >= 1024);
    MF_FUZZ_CHECK(size <= server::maxPortFileBytes);
    MF_FUZZ_CHECK(server::parsePortFile(server::formatPortFile(*port)) == port);
  }
  if (size >= 2) {
    const auto chosen = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const std::optional<std::uint16_t> back =
        server::parsePortFile(server::formatPortFile(chosen));
    MF_FUZZ_CHECK(back ==
                  (chosen >= 1024 ? std::optional(chosen) : std::nullopt));
  }
  return 0;
}
