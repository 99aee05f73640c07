// The subcommands of marrowfields-pack, each in a file of its own, and
// what they share: the exit statuses and the console output.
#pragma once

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

// Standard output and error, readable in a Windows console too.
void out(std::string_view text);
void err(std::string_view text);

// Says what is wrong on standard error, points at --help, returns kUsage.
int usageError(std::string_view problem);

int checkCommand(const Args& args);
int installCommand(const Args& args);
int archiveCommand(const Args& args);
int installerCommand(const Args& args);
int releaseCommand(const Args& args);
// 0: the game loaded with no problem; 1: it had problems; 2: not tried.
int smokeCommand(const Args& args);

// The folder of the running tool, which holds installer.nsi and sign.sh.
std::string toolDirectory();

}  // namespace pack
