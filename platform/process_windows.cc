#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/cmdline.h"
#include "platform/error_windows.h"
#include "platform/fs.h"
#include "platform/handle_windows.h"
#include "platform/native.h"
#include "platform/process.h"
#include "platform/unicode_windows.h"

namespace platform {
namespace {

// The attribute list that names the only handles a child may inherit.
class AttributeList {
 public:
  // REQUIRES: handle stays open while the list is used.
  DWORD init(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return ::GetLastError();
    }
    if (!::UpdateProcThreadAttribute(
            list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
            count * sizeof(HANDLE), nullptr, nullptr)) {
      return ::GetLastError();
    }
    return ERROR_SUCCESS;
  }
  ~AttributeList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  // operator new storage is aligned for any object the list holds.
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Past the longest path any Windows accepts (32,767 characters).
constexpr std::size_t kMaxPathChars = 1 << 16;

}  // namespace

Result<std::string> executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetModuleFileNameW(nullptr, buffer.data(),
                                           static_cast<DWORD>(buffer.size()));
    if (got == 0) {
      return systemErrorStatus("GetModuleFileName", ::GetLastError());
    }
    // A result that fills the buffer has been cut short.
    if (got < buffer.size()) {
      buffer.resize(got);
      return toUtf8(buffer);
    }
    if (buffer.size() >= kMaxPathChars) {
      return systemErrorStatus("GetModuleFileName", ERROR_INSUFFICIENT_BUFFER);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> getEnv(const std::string& name) {
  const std::optional<std::wstring> wide = toWide(name);
  if (!wide || wide->empty()) return std::nullopt;
  std::wstring buffer(256, L'\0');
  for (;;) {
    // 0 is both "unset" and "set and empty"; only the last error tells.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD got = ::GetEnvironmentVariableW(
        wide->c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (got < buffer.size()) {
      buffer.resize(got);
      return toUtf8(buffer);
    }
    // Too small: got is the size needed, terminator included. Another
    // thread may grow the value meanwhile, hence the loop.
    buffer.resize(got);
  }
}

std::vector<std::string> commandLineArgs() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(toUtf8(argv[i]));
  ::LocalFree(argv);
  return args;
}

namespace native {

Result<std::uint32_t> startAndWait(const std::string& program,
                                   const std::vector<std::string>& args,
                                   const std::string& workingDirectory) {
  const std::string what = "fork/exec " + program;
  const std::optional<std::wstring> wideProgram = toWide(program);
  if (!wideProgram) return systemErrorStatus(what, ERROR_INVALID_NAME);
  std::optional<std::wstring> commandLine =
      toWide(buildCommandLine(program, args));
  if (!commandLine) return systemErrorStatus(what, ERROR_INVALID_PARAMETER);
  const std::optional<std::wstring> wideDirectory = toWide(workingDirectory);
  if (!wideDirectory) return systemErrorStatus(what, ERROR_DIRECTORY);

  // One inheritable handle on the null device for all three standard
  // handles; the attribute list makes it the only handle the child gets,
  // even while other threads create inheritable handles of their own.
  SECURITY_ATTRIBUTES inheritable = {};
  inheritable.nLength = sizeof inheritable;
  inheritable.bInheritHandle = TRUE;
  KernelHandle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!nul.valid()) return systemErrorStatus(what, ::GetLastError());
  HANDLE inherited[] = {nul.get()};
  AttributeList attributes;
  if (DWORD error = attributes.init(inherited, 1); error != ERROR_SUCCESS) {
    return systemErrorStatus(what, error);
  }

  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = nul.get();
  startup.StartupInfo.hStdError = nul.get();
  startup.lpAttributeList = attributes.get();

  PROCESS_INFORMATION info = {};
  // The application name is given, so the system never looks for the
  // program by splitting the command line at spaces. No window flags: the
  // child is a GUI program in its own right.
  if (!::CreateProcessW(
          wideProgram->c_str(), commandLine->data(), nullptr, nullptr, TRUE,
          EXTENDED_STARTUPINFO_PRESENT, nullptr,
          wideDirectory->empty() ? nullptr : wideDirectory->c_str(),
          &startup.StartupInfo, &info)) {
    return systemErrorStatus(what, ::GetLastError());
  }
  KernelHandle process(info.hProcess);
  KernelHandle thread(info.hThread);
  thread.reset();
  nul.reset();

  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    return systemErrorStatus("wait " + program, ::GetLastError());
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) {
    return systemErrorStatus("wait " + program, ::GetLastError());
  }
  return static_cast<std::uint32_t>(code);
}

}  // namespace native

void ignoreSigpipe() {}

void exitImmediately(int status) {
  std::fflush(nullptr);
  // Not exit(), which runs the C runtime's atexit list (our static
  // destructors among it) while other threads live, nor ExitProcess,
  // whose DLL detach notifications run library teardown, the C runtime's
  // included, after the other threads were stopped wherever they stood,
  // locks held. Ending ourselves this way returns only if the system
  // refuses, and then ExitProcess is the next best.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
