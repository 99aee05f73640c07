#include "platform/cmdline.h"

namespace platform {

std::string quoteArgument(std::string_view argument) {
  if (argument.empty()) return "\"\"";
  const bool hasSpace = argument.find_first_of(" \t") != std::string_view::npos;
  const bool hasQuote = argument.find('"') != std::string_view::npos;
  if (!hasSpace && !hasQuote) return std::string(argument);

  std::string out;
  out.reserve(argument.size() + 8);
  if (hasSpace) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only right before a quote: there each one is
    // doubled, and the quote itself gets one more.
    const std::size_t copies = c == '"' ? 2 * backslashes + 1 : backslashes;
    out.append(copies, '\\');
    backslashes = 0;
    out += c;
  }
  // Before the closing quote, trailing backslashes would escape it.
  out.append(hasSpace ? 2 * backslashes : backslashes, '\\');
  if (hasSpace) out += '"';
  return out;
}

std::string buildCommandLine(std::string_view program,
                             const std::vector<std::string>& args) {
  std::string line = quoteArgument(program);
  for (const std::string& arg : args) {
    line += ' ';
    line += quoteArgument(arg);
  }
  return line;
}

}  // namespace platform
