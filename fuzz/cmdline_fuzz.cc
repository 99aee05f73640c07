// The command-line quoting: a program path and arguments written into one
// command line split back, by the C runtime's rule, into exactly the same
// strings.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "platform/cmdline.h"

namespace {

// The Microsoft C runtime's splitting (as CommandLineToArgvW does it): the
// program name runs to the next space or tab, or between quotes with no
// escapes; then 2n backslashes before a quote are n backslashes and the
// quote opens or closes quoting, 2n+1 are n backslashes and a literal
// quote; inside quotes, "" is a literal quote; other backslashes are
// themselves.
std::vector<std::string> split(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  std::string program;
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') program += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      program += line[i++];
    }
  }
  out.push_back(program);

  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return out;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (c == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (!quoted && (c == ' ' || c == '\t')) {
        break;
      } else {
        arg += c;
        ++i;
      }
    }
    out.push_back(std::move(arg));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Input input(data, size);
  // A Windows program path holds no quote and does not end in a
  // backslash (it names a file); arguments hold anything but NUL.
  const std::string program(input.piece('\0'));
  if (program.empty() || program.find('"') != std::string::npos ||
      program.back() == '\\') {
    return 0;
  }
  std::vector<std::string> args;
  while (!input.empty()) args.emplace_back(input.piece('\0'));

  for (const std::string& arg : args) {
    const std::string quoted = platform::quoteArgument(arg);
    MF_FUZZ_CHECK(split("p " + quoted) == (std::vector<std::string>{"p", arg}));
  }
  const std::string line = platform::buildCommandLine(program, args);
  std::vector<std::string> want{program};
  want.insert(want.end(), args.begin(), args.end());
  MF_FUZZ_CHECK(split(line) == want);
  return 0;
}
