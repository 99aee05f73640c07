// For tests only: what the test program needs of its own process that the
// program itself never does. Whether it runs under Wine, to skip the cases
// that hit a documented gap of Wine's with that gap's name, and setting or
// removing one of its own environment variables.
//
// Not thread-safe: change the environment only while no other thread of
// the test may read it.
#pragma once

#include <optional>
#include <string>

namespace platform {

// True for a Windows build running under Wine (ntdll exports
// wine_get_version there, and nowhere else); false on Linux.
bool runningUnderWine();

// nullopt removes the variable.
void setEnvironmentVariable(const std::string& name,
                            const std::optional<std::string>& value);

}  // namespace platform
