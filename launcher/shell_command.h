// The browser shell's side of the launch: the arguments it is started with
// and how its exit status reads in the player's message. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// The fifteen arguments after the program path, in the order the shell
// expects: the start URL, the two profile paths, then fixed switches that
// keep the shell a bare, maximised game window without background traffic.
std::vector<std::string> shellArguments(std::string_view startUrl,
                                        std::string_view browserProfile,
                                        std::string_view browserCache);

// "exit status 3" in decimal up to 65535; from 65536 on, where Windows puts
// its exception codes, "exit status 0x" and lower-case hexadecimal, the way
// such codes are usually looked up ("exit status 0xc0000005").
std::string exitStatusText(std::uint32_t status);

}  // namespace launcher
