/*
 * Starts the launcher with CreateProcessW and then stands in for the player: wait() polls the
 * process handle and, between polls, looks through the top-level windows for the launcher's
 * message box, reads its text, probes a port if asked and posts the click on OK. start() hands the
 * process handles to an Impl, whose destructor ends a launcher that still runs and closes them.
 * The window callbacks pass what they find back through the pointer in their LPARAM. Strings are
 * UTF-8 towards the tests and are converted to UTF-16 at the Win32 calls that take or return text.
 */
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <string>

#include "platform/cmdline.h"
#include "tests/e2e/launcher_process.h"

namespace e2e {

namespace {

// How often the message-box watch looks for the launcher's window while it
// waits on the process handle; Wine gives no cross-process window event.
constexpr DWORD kWatchIntervalMs = 10;

std::wstring toWide(std::string_view text) {
  // MultiByteToWideChar fails on a length of zero, so empty text never reaches it. The first call
  // below only measures and the second fills; with an explicit length, no terminator is counted.
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(
      CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        out.data(), size);
  return out;
}

std::string toUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                         static_cast<int>(text.size()), nullptr,
                                         0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        out.data(), size, nullptr, nullptr);
  return out;
}

// Names compare like the system compares them: ASCII letters fold.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

// Entries like "=C:=C:\dir" keep a drive's directory; their name starts
// after the first character.
std::string_view nameOf(std::string_view entry) {
  // Searching from index 1 steps over a leading '=': "=C:=C:\dir" gives "=C:", and "PATH=x" gives
  // "PATH".
  return entry.substr(0, entry.find('=', 1));
}

struct WindowSearch {
  DWORD pid;
  HWND found;
};

// The message box: a dialog of the launcher's process captioned
// "MarrowFields". Other tests' launchers may show theirs at the same time.
BOOL CALLBACK findBox(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  // Visible only once its texts are set.
  if (owner != search->pid || !::IsWindowVisible(window)) return TRUE;
  wchar_t className[16] = {};
  wchar_t caption[32] = {};
  ::GetClassNameW(window, className, 16);
  ::GetWindowTextW(window, caption, 32);
  if (std::wcscmp(className, L"#32770") == 0 &&
      std::wcscmp(caption, L"MarrowFields") == 0) {
    search->found = window;
    // Ends the enumeration at the first match. EnumWindows then returns FALSE as well, so the
    // caller goes by `found`, not by that result.
    return FALSE;
  }
  return TRUE;
}

// The message is the one static control with text; the icon's static has
// none. Its control ID differs between Windows and Wine.
BOOL CALLBACK findText(HWND child, LPARAM param) {
  auto* text = reinterpret_cast<std::wstring*>(param);
  wchar_t className[16] = {};
  ::GetClassNameW(child, className, 16);
  if (::_wcsicmp(className, L"Static") != 0) return TRUE;
  const int length = ::GetWindowTextLengthW(child);
  if (length <= 0) return TRUE;
  // One more character for the terminator GetWindowTextW writes. A text of 5 needs a buffer of 6;
  // the resize to the count copied cuts the terminator off again.
  std::wstring value(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(child, value.data(), length + 1);
  value.resize(static_cast<std::size_t>(std::max(got, 0)));
  *text = value;
  return FALSE;
}

DWORD remainingMs(platform::Deadline deadline) {
  // Rounding up keeps the result above 0 until the deadline is reached: 0.3 ms left gives 1.
  // wait() takes 0 as expired. A negative rest is clamped first, since as a DWORD it would become
  // a very long wait.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - platform::Clock::now());
  return static_cast<DWORD>(std::max<long long>(0, left.count()));
}

}  // namespace

Environment currentEnvironment() {
  Environment env;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return env;
  // The block is a run of terminated strings closed by an empty one, hence the step of length plus
  // one.
  for (const wchar_t* entry = block; *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    env.push_back(toUtf8(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return env;
}

void unsetVariable(Environment& env, const std::string& name) {
  std::erase_if(env, [&](const std::string& entry) {
    return sameName(nameOf(entry), name);
  });
}

void setVariable(Environment& env, const std::string& name,
                 const std::string& value) {
  // Removing first leaves one entry per name in whatever case: setting "Path" replaces "PATH=...".
  unsetVariable(env, name);
  env.push_back(name + "=" + value);
}

char pathSeparator() { return '\\'; }

bool wideExitStatuses() { return true; }

std::string nullDeviceHandle() { return "char"; }

// Win32 makes no FIFOs; under Wine a Linux one behaves as a pipe (the
// launcher's own tests on Linux cover it).
bool makeFifo(const std::string&) { return false; }

int usableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
    return 1;
  }
  int count = 0;
  // Each step clears the lowest set bit, so the steps count the processors: 1011 becomes 1010,
  // 1000, then 0, which makes 3.
  for (; process != 0; process &= process - 1) ++count;
  return std::max(1, count);
}

std::optional<unsigned> permissionBits(const std::string&) {
  return std::nullopt;
}

std::string whyMessagesAreHidden() {
  // Wine maps the Unix environment into the Windows one.
  if (::GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0) {
    return "no X display: Wine's MessageBoxW then fails at once (error "
           "1400), so the launcher's message cannot be read";
  }
  return {};
}

// The fixture that starts the fake services has put their authority into
// the prefix's LocalMachine "Root" store already.
std::string whyTestAuthorityCannotBeTrusted() { return {}; }

struct LauncherProcess::Impl {
  PROCESS_INFORMATION process = {};
  std::optional<std::uint16_t> probePort;
  // Set by wait() once the process has ended or been killed; the destructor then only closes the
  // handles.
  bool exited = false;

  ~Impl() {
    if (process.hProcess != nullptr) {
      if (!exited &&
          ::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process.hProcess, 255);
        ::WaitForSingleObject(process.hProcess, 5000);
      }
      ::CloseHandle(process.hProcess);
    }
    if (process.hThread != nullptr) ::CloseHandle(process.hThread);
  }
};

std::unique_ptr<LauncherProcess> LauncherProcess::start(
    const std::string& program, const std::vector<std::string>& args,
    const Environment& env, const std::string& cwd,
    std::optional<std::uint16_t> probePort, const std::string&) {
  auto impl = std::make_unique<Impl>();
  impl->probePort = probePort;
  // Each entry ends in a NUL and one more NUL closes the block: "A=1" and "B=2" become
  // A=1\0B=2\0\0.
  std::wstring block;
  for (const std::string& entry : env) {
    block += toWide(entry);
    block += L'\0';
  }
  block += L'\0';
  // Not const, because CreateProcessW may write into the command line it is given.
  std::wstring commandLine = toWide(platform::buildCommandLine(program, args));
  const std::wstring programW = toWide(program);
  const std::wstring cwdW = toWide(cwd);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  if (!::CreateProcessW(programW.c_str(), commandLine.data(), nullptr, nullptr,
                        FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                        cwdW.c_str(), &startup, &impl->process)) {
    return nullptr;
  }
  return std::make_unique<LauncherProcess>(std::move(impl));
}

LauncherProcess::LauncherProcess(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

LauncherProcess::~LauncherProcess() = default;

bool LauncherProcess::running() {
  return ::WaitForSingleObject(impl_->process.hProcess, 0) == WAIT_TIMEOUT;
}

Outcome LauncherProcess::wait(platform::Deadline deadline) {
  Impl& p = *impl_;
  Outcome outcome;
  // The click is only posted, so the same box can still be visible at the next look; remembering
  // it avoids probing and clicking twice. A later box has another handle, and its text replaces
  // the message.
  HWND dismissed = nullptr;
  for (;;) {
    const DWORD left = remainingMs(deadline);
    const DWORD waited = ::WaitForSingleObject(
        p.process.hProcess, std::min(left, kWatchIntervalMs));
    // Checked ahead of the deadline, so a launcher that ends just as time runs out still counts as
    // ended.
    if (waited == WAIT_OBJECT_0) break;
    if (left == 0) {
      ::TerminateProcess(p.process.hProcess, 255);
      ::WaitForSingleObject(p.process.hProcess, 5000);
      p.exited = true;
      // `ended` stays false, but a message or probe result gathered before the kill is kept.
      return outcome;
    }
    WindowSearch search = {p.process.dwProcessId, nullptr};
    ::EnumWindows(findBox, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr || search.found == dismissed) continue;
    std::wstring text;
    ::EnumChildWindows(search.found, findText, reinterpret_cast<LPARAM>(&text));
    if (text.empty()) continue;
    outcome.message = toUtf8(text);
    // The probe comes before the click, while the box still holds the launcher at its message.
    if (p.probePort) {
      outcome.portAnsweredDuringMessage =
          platform::connectLoopback(*p.probePort).ok();
    }
    // The player's click on OK.
    ::PostMessageW(search.found, WM_COMMAND, IDOK, 0);
    dismissed = search.found;
  }
  p.exited = true;
  DWORD code = 0;
  ::GetExitCodeProcess(p.process.hProcess, &code);
  FILETIME created, exited, kernel, user;
  if (::GetProcessTimes(p.process.hProcess, &created, &exited, &kernel,
                        &user)) {
    // 100 ns units since 1601.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(exited.dwHighDateTime) << 32) |
        exited.dwLowDateTime;
    constexpr std::uint64_t kTicksTo1970 = 116444736000000000ULL;
    // The subtraction is unsigned and would wrap for an earlier time; endedAt then stays empty.
    // One second past 1970 leaves 10,000,000 ticks, times 100 is 1,000,000,000 ns.
    if (ticks > kTicksTo1970) {
      outcome.endedAt = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::nanoseconds((ticks - kTicksTo1970) * 100)));
    }
  }
  outcome.ended = true;
  outcome.exitCode = code;
  return outcome;
}

}  // namespace e2e
