#include "tests/fake_shell/record.h"

namespace e2e {
namespace {

std::string escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string> unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

void line(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += ' ';
  out += escape(value);
  out += '\n';
}

}  // namespace

std::string formatRecord(const ShellRecord& record) {
  std::string out;
  for (const std::string& arg : record.args) line(out, "arg", arg);
  if (record.commandLine) line(out, "cmdline", *record.commandLine);
  line(out, "cwd", record.workingDirectory);
  for (const std::string& entry : record.environment) line(out, "env", entry);
  for (const std::string& h : record.standardHandles) line(out, "std", h);
  for (const std::string& h : record.otherHandles) line(out, "other", h);
  line(out, "fetch", record.fetch);
  return out;
}

std::optional<ShellRecord> parseRecord(std::string_view text) {
  ShellRecord record;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view entry = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::size_t space = entry.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view key = entry.substr(0, space);
    std::optional<std::string> value = unescape(entry.substr(space + 1));
    if (!value) return std::nullopt;
    if (key == "arg") {
      record.args.push_back(std::move(*value));
    } else if (key == "cmdline") {
      record.commandLine = std::move(*value);
    } else if (key == "cwd") {
      record.workingDirectory = std::move(*value);
    } else if (key == "env") {
      record.environment.push_back(std::move(*value));
    } else if (key == "std") {
      record.standardHandles.push_back(std::move(*value));
    } else if (key == "other") {
      record.otherHandles.push_back(std::move(*value));
    } else if (key == "fetch") {
      record.fetch = std::move(*value);
    } else {
      return std::nullopt;
    }
  }
  return record;
}

}  // namespace e2e
