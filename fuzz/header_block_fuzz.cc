// A reply's header block as a system's client hands it over: every line
// that comes out is a header line (a token name, a value without line
// ends or outer white space), and the length the block declares does not
// change when its Content-Length lines are said again, while a second,
// different length always makes the framing invalid.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "http/text.h"
#include "upstream/http_header_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Input input(data, size);
  const int status = 100 + input.byte() % 500;
  const std::string_view block = input.rest();

  const http::Headers headers = upstream::splitHeaderBlock(block);
  for (const auto& [name, value] : headers.lines()) {
    MF_FUZZ_CHECK(http::isToken(name));
    MF_FUZZ_CHECK(value.find('\n') == std::string::npos);
    MF_FUZZ_CHECK(http::trimOws(value) == value);
  }

  const platform::Result<std::optional<std::uint64_t>> length =
      upstream::declaredBodyLength(headers, status);
  const bool framed = (status < 100 || status >= 200) && status != 204 &&
                      status != 304 && !headers.has("Transfer-Encoding");
  if (!framed) MF_FUZZ_CHECK(length.ok() && !*length);

  http::Headers twice = headers;
  for (std::string_view value : headers.values("Content-Length")) {
    twice.add("Content-Length", std::string(value));
  }
  const platform::Result<std::optional<std::uint64_t>> again =
      upstream::declaredBodyLength(twice, status);
  MF_FUZZ_CHECK(again.ok() == length.ok());
  if (length.ok()) MF_FUZZ_CHECK(*again == *length);

  if (framed && length.ok() && *length && **length < UINT64_MAX) {
    http::Headers other = headers;
    other.add("Content-Length", std::to_string(**length + 1));
    MF_FUZZ_CHECK(!upstream::declaredBodyLength(other, status).ok());
  }
  return 0;
}
