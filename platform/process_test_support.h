// Pieces of the process contract test: the child modes of the test program
// (process_test.cc) and the checks each system makes in its own file
// (process_posix_test.cc, process_windows_test.cc).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The first argument that makes the test program a child, before
// GoogleTest starts.
inline constexpr char kChildFlag[] = "--mf-child";

// Runs the test program itself as a child with `mode` and its arguments,
// in `workingDirectory`; yields its exit status (the test fails on error).
std::uint32_t runChild(const std::vector<std::string>& modeAndArgs,
                       const std::string& workingDirectory);

// Starts a child that stays running while it holds a connection to us,
// then runs closeOurListener and checks that `port` can be bound again
// while that child still runs: it holds no copy of our listening socket.
void expectPortFreeWhileChildRuns(
    std::uint16_t port, const std::function<void()>& closeOurListener);

// Per system:
bool stdioIsNullDevice();
void setEnvironmentForTest(const std::string& name, const std::string& value);
// Writes `text` to the handle a parent passed, given as the number the
// child was told (POSIX: its descriptor; Windows: the handle's value).
bool writeToInheritedHandle(const std::string& number, const std::string& text);
// Exit statuses a child can report exactly on this system.
std::vector<std::uint32_t> exitStatusesToCheck();

}  // namespace platform
