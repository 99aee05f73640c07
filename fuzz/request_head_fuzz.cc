// The request head as the connection hands it over: the server looks for
// the blank line in everything read so far and parses the whole head with
// a fresh parser, then the target; requests without a body may follow one
// another in the same buffer.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "http/request_parser.h"
#include "http/target.h"

namespace {

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

void checkTarget(std::string_view method, std::string_view target) {
  const auto parts = http::parseTarget(method, target);
  if (!parts.ok()) return;
  MF_FUZZ_CHECK(!fuzz::hasControlByte(target));
  if (parts->authority) MF_FUZZ_CHECK(http::validHost(*parts->authority));
  if (target.empty() || target[0] != '/') return;

  // Origin form: the query is what follows the first "?", the path is
  // the rest decoded, and it is kept as sent exactly when canonical
  // escaping would not give the sent bytes back.
  const std::size_t question = target.find('?');
  const std::string_view sentPath = target.substr(0, question);
  MF_FUZZ_CHECK(parts->rawQuery == (question == std::string_view::npos
                                        ? std::string_view()
                                        : target.substr(question + 1)));
  const std::string canonical = http::canonicalEscapePath(parts->path);
  if (parts->rawPath) {
    MF_FUZZ_CHECK(*parts->rawPath == sentPath);
    MF_FUZZ_CHECK(canonical != sentPath);
  } else {
    MF_FUZZ_CHECK(canonical == sentPath);
  }
  MF_FUZZ_CHECK(http::unescapePath(canonical) == parts->path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view buffer = fuzz::asText(data, size);
  for (int requests = 0; requests < 8; ++requests) {
    const std::size_t found = buffer.find("\r\n\r\n");
    if (found == std::string_view::npos) return 0;
    const std::string_view head = buffer.substr(0, found + 4);
    buffer.remove_prefix(found + 4);

    http::RequestParser parser;
    const platform::Status parsed = parser.parseHeader(head);
    // The same bytes give the same answer.
    http::RequestParser again;
    MF_FUZZ_CHECK(again.parseHeader(head).ok() == parsed.ok());
    if (!parsed.ok()) return 0;
    MF_FUZZ_CHECK(again.method() == parser.method());
    MF_FUZZ_CHECK(again.target() == parser.target());
    MF_FUZZ_CHECK(again.fields().lines() == parser.fields().lines());

    MF_FUZZ_CHECK(isToken(parser.method()));
    MF_FUZZ_CHECK(!parser.target().empty());
    MF_FUZZ_CHECK(parser.version() >= 0 && parser.version() <= 99);
    // Nothing that could split a header line reaches a handler.
    for (const auto& [name, value] : parser.fields().lines()) {
      MF_FUZZ_CHECK(isToken(name));
      MF_FUZZ_CHECK(value.find_first_of(std::string_view("\r\n\0", 3)) ==
                    std::string::npos);
    }
    MF_FUZZ_CHECK(!(parser.chunked() && parser.contentLength()));

    checkTarget(parser.method(), parser.target());
    if (!parser.bodyDone()) return 0;
  }
  return 0;
}
