// marrowfields-pack: the studio's tool for shipping a web build with the
// launcher. Each subcommand is one row of the table below, its code and
// its arguments' table in a file of its own; the arguments are read and
// the usage is printed here, from those tables.
#include <string>
#include <string_view>

#include "pack/commands/commands.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/status.h"

namespace pack {
namespace {

constexpr const Command* kCommands[] = {
    &kCheckCommand,     &kInstallCommand, &kArchiveCommand,
    &kInstallerCommand, &kReleaseCommand, &kSmokeCommand,
};

constexpr std::string_view kContinued = "\n      ";

const Arg* findArg(const Command& c, std::string_view name) {
  for (const Arg& a : c.args) {
    if (a.kind != Arg::Kind::kOperand && a.name == name) return &a;
  }
  return nullptr;
}

std::string_view separator(const Arg& a) {
  return a.newLine ? kContinued : std::string_view(" ");
}

// One argument as the usage writes it, with the options that go with it
// or need it inside its brackets.
std::string usageOf(const Command& c, const Arg& arg) {
  if (arg.kind == Arg::Kind::kOperand) return std::string(arg.name);
  // Appended piece by piece: GCC 12 at -O3 warns wrongly of an
  // overlapping copy in operator+(const char*, string&&).
  std::string text(arg.isRequired ? "" : "[");
  text += arg.name;
  if (arg.kind == Arg::Kind::kOption) {
    text += ' ';
    text += arg.value;
  }
  for (const Arg& a : c.args) {
    if (a.withName == arg.name) {
      text += separator(a);
      text += a.name;
      text += ' ';
      text += a.value;
    }
  }
  for (const Arg& a : c.args) {
    if (a.withinName == arg.name) {
      text += separator(a);
      text += usageOf(c, a);
    }
  }
  if (!arg.isRequired) text += ']';
  return text;
}

std::string usageOf(const Command& c) {
  std::string text(c.name);
  for (const Arg& a : c.args) {
    if (a.withName.empty() && a.withinName.empty()) {
      text += separator(a);
      text += usageOf(c, a);
    }
  }
  text += kContinued;
  text += c.summary;
  return text;
}

// The arguments read against the command's table, or what is wrong with
// them.
platform::Result<Invocation> parse(const Command& c, const Args& args) {
  auto wrong = [](std::string why) {
    return platform::Status::invalid(std::move(why));
  };
  Invocation in;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!args[i].starts_with("--")) {
      in.operands.push_back(args[i]);
      continue;
    }
    const std::string& name = args[i];
    const Arg* arg = findArg(c, name);
    if (!arg) return wrong("unknown option " + name);
    std::string value;
    if (arg->kind == Arg::Kind::kOption) {
      if (i + 1 == args.size()) {
        return wrong(name + " needs " + std::string(arg->value));
      }
      value = args[++i];
    }
    in.options[name] = std::move(value);
  }
  std::vector<std::string_view> operands;
  for (const Arg& a : c.args) {
    if (a.kind == Arg::Kind::kOperand) operands.push_back(a.name);
  }
  if (in.operands.size() != operands.size()) {
    std::string want = operands.size() == 1 ? "one" : "";
    for (std::string_view o : operands) {
      if (!want.empty()) want += ' ';
      want += o;
    }
    return wrong(std::string(c.name) + " takes " + want);
  }
  for (const Arg& a : c.args) {
    if (!a.withName.empty() &&
        in.value(a.name).empty() != in.value(a.withName).empty()) {
      return wrong(std::string(a.withName) + " and " + std::string(a.name) +
                   " go together");
    }
  }
  for (const Arg& a : c.args) {
    if (a.withinName.empty() || in.value(a.name).empty() ||
        !in.value(a.withinName).empty()) {
      continue;
    }
    std::string needed(a.withinName);
    for (const Arg& partner : c.args) {
      if (partner.withName == a.withinName) {
        needed += " and " + std::string(partner.name);
      }
    }
    return wrong(std::string(a.name) + " needs " + needed);
  }
  return in;
}

std::string help() {
  std::string text = "usage:\n";
  for (const Command* c : kCommands) {
    text += "  marrowfields-pack " + usageOf(*c) + "\n";
  }
  text +=
      "The allow file (GAME_DIR/../marrowfields-pack.allow, or --allow FILE)\n"
      "names findings that do not break the game, one a line:\n"
      "  PATH:LINE: NAME # REASON\n"
      "Exit status: 0 done (check: no errors), 1 refused (check: errors),\n"
      "2 wrong usage or a folder that cannot be read.\n";
  return text;
}

}  // namespace

void out(std::string_view text) {
  platform::writeText(platform::Stream::kOut, text);
}

void err(std::string_view text) {
  platform::writeText(platform::Stream::kErr, text);
}

int usageError(std::string_view problem) {
  err("marrowfields-pack: " + std::string(problem) +
      "\n(marrowfields-pack --help shows the usage)\n");
  return kUsage;
}

}  // namespace pack

int main() {
  pack::Args args = platform::commandLineArgs();
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    pack::out(pack::help());
    return pack::kOk;
  }
  if (args.empty()) {
    pack::err(pack::help());
    return pack::kUsage;
  }
  const std::string name = args[0];
  args.erase(args.begin());
  for (const pack::Command* c : pack::kCommands) {
    if (c->name != name) continue;
    platform::Result<pack::Invocation> parsed = pack::parse(*c, args);
    if (!parsed.ok()) return pack::usageError(parsed.status().message());
    return c->run(*parsed);
  }
  return pack::usageError("unknown command " + name);
}
