// The subcommands of marrowfields-pack, each in a file of its own, and
// what they share: the table each one's arguments are read from and its
// usage printed from, the exit statuses and the console output.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pack {

// Exit statuses: done (check: no errors), refused (check: errors found),
// wrong usage or something that cannot be read.
inline constexpr int kOk = 0;
inline constexpr int kRefused = 1;
inline constexpr int kUsage = 2;

using Args = std::vector<std::string>;

// One argument of a command, in the order its usage shows them: an
// operand, a switch ("--json") or an option with a value ("--allow
// FILE"). Options are optional and bracketed unless required(), which
// only the usage shows: the command itself words what is missing.
struct Arg {
  enum class Kind { kOperand, kSwitch, kOption };
  Kind kind = Kind::kOperand;
  std::string_view name;   // "GAME_DIR", "--json", "--allow"
  std::string_view value;  // an option's value, as the usage names it
  bool isRequired = false;
  // An option given with `with` and only with it, inside its brackets
  // ("--key" with "--cert"), or one that needs `within` and is bracketed
  // inside its group ("--timestamp" within "--cert"). Either counts as
  // given when its value is not empty.
  std::string_view withName;
  std::string_view withinName;
  bool newLine = false;  // the usage breaks its line before this one

  static constexpr Arg operand(std::string_view name) {
    Arg a;
    a.name = name;
    return a;
  }
  static constexpr Arg flag(std::string_view name) {
    Arg a;
    a.kind = Kind::kSwitch;
    a.name = name;
    return a;
  }
  static constexpr Arg option(std::string_view name, std::string_view value) {
    Arg a;
    a.kind = Kind::kOption;
    a.name = name;
    a.value = value;
    return a;
  }
  constexpr Arg required() const {
    Arg a = *this;
    a.isRequired = true;
    return a;
  }
  constexpr Arg with(std::string_view other) const {
    Arg a = *this;
    a.withName = other;
    return a;
  }
  constexpr Arg within(std::string_view other) const {
    Arg a = *this;
    a.withinName = other;
    return a;
  }
  constexpr Arg onNewLine() const {
    Arg a = *this;
    a.newLine = true;
    return a;
  }
};

// A command's arguments as read against its table.
struct Invocation {
  std::vector<std::string> operands;  // as many as the table names
  // Each switch and option given, by name, with its value ("" for a
  // switch); of one given twice, the last.
  std::map<std::string, std::string, std::less<>> options;

  bool has(std::string_view name) const { return options.contains(name); }
  // The option's value; "" when it was not given.
  std::string value(std::string_view name) const {
    const auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
  }
};

struct Command {
  std::string_view name;
  std::span<const Arg> args;
  std::string_view summary;  // what it does, for --help
  int (*run)(const Invocation&);
};

extern const Command kCheckCommand;
extern const Command kInstallCommand;
extern const Command kArchiveCommand;
extern const Command kInstallerCommand;
extern const Command kReleaseCommand;
// Exit status 0: the game loaded with no problem; 1: it had problems; 2:
// not tried.
extern const Command kSmokeCommand;

// Standard output and error, readable in a Windows console too.
void out(std::string_view text);
void err(std::string_view text);

// Says what is wrong on standard error, points at --help, returns kUsage.
int usageError(std::string_view problem);

// The folder of the running tool, which holds installer.nsi and sign.sh.
std::string toolDirectory();

}  // namespace pack
