// The static name choice: a decoded request path names a file directly in
// the game folder, with a listed extension and its content type, or
// nothing; no name reaches the file system that it could read otherwise.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "server/static_files.h"

namespace {

bool deviceAnswer = false;
bool answerDevice(const std::string&) { return deviceAnswer; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Input input(data, size);
  deviceAnswer = input.byte() % 2 == 0;
  const std::string_view path = input.rest();
  const server::FileChoice choice = server::chooseFile(path, answerDevice);
  MF_FUZZ_CHECK(choice.ok() == !choice.contentType.empty());
  if (!choice.ok()) return 0;

  const std::string& name = choice.name;
  MF_FUZZ_CHECK(!name.empty());
  // One name in one folder: no separator, no drive, no hidden or parent
  // name, and no NUL that the system would cut the name at.
  MF_FUZZ_CHECK(name.find_first_of(std::string_view("/\\:\0", 4)) ==
                std::string::npos);
  MF_FUZZ_CHECK(!name.starts_with('.'));
  const std::string_view extension =
      std::string_view(name).substr(name.rfind('.'));
  const auto row = std::find_if(
      std::begin(server::contentTypes), std::end(server::contentTypes),
      [&](const server::ContentType& t) { return t.extension == extension; });
  MF_FUZZ_CHECK(row != std::end(server::contentTypes));
  MF_FUZZ_CHECK(row->value == choice.contentType);
  // A name the device test would call a device is never chosen.
  const std::optional<bool> device = server::deviceCandidate(name);
  if (device) MF_FUZZ_CHECK(!*device && !deviceAnswer);
  return 0;
}
