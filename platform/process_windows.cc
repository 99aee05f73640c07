#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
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
  // REQUIRES: the handles stay open while the list is used.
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

namespace {

// The exit status of a child ended by endGroup.
constexpr UINT kEndedExitCode = 1;

// Whether two environment variable names are the same, as Windows compares
// them: without regard to letter case.
bool sameName(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Our environment block with the changes made; nullopt when a name or
// value is not text.
std::optional<std::wstring> childEnvironment(
    const std::vector<LaunchOptions::EnvChange>& changes) {
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> wide;
  for (const LaunchOptions::EnvChange& c : changes) {
    std::optional<std::wstring> name = toWide(c.name);
    if (!name || name->empty() || name->find(L'=') != std::wstring::npos) {
      return std::nullopt;
    }
    std::optional<std::wstring> value;
    if (c.value) {
      value = toWide(*c.value);
      if (!value) return std::nullopt;
    }
    wide.emplace_back(std::move(*name), std::move(value));
  }
  std::wstring block;
  wchar_t* ours = ::GetEnvironmentStringsW();
  if (ours != nullptr) {
    for (const wchar_t* entry = ours; *entry != L'\0';
         entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      // Entries such as "=C:=C:\dir" begin with their '='.
      const std::size_t equals = text.find(L'=', 1);
      const std::wstring_view name = text.substr(0, equals);
      const bool changed =
          std::any_of(wide.begin(), wide.end(),
                      [&](const auto& c) { return sameName(c.first, name); });
      if (!changed) {
        block += text;
        block.push_back(L'\0');
      }
    }
    ::FreeEnvironmentStringsW(ours);
  }
  for (const auto& [name, value] : wide) {
    if (!value) continue;
    block += name + L"=" + *value;
    block.push_back(L'\0');
  }
  // An empty block still needs its two terminators.
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// A handle the child inherits while the launch runs: ours made
// inheritable for the time being, or a copy of its own.
class Inherited {
 public:
  Inherited() = default;
  Inherited(const Inherited&) = delete;
  Inherited& operator=(const Inherited&) = delete;
  ~Inherited() {
    for (HANDLE h : lent_) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
  DWORD lend(HANDLE handle) {
    if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT,
                                HANDLE_FLAG_INHERIT)) {
      return ::GetLastError();
    }
    lent_.push_back(handle);
    add(handle);
    return ERROR_SUCCESS;
  }
  // An inheritable copy of `handle`, or nullptr for none to give.
  DWORD copy(HANDLE handle, HANDLE& into) {
    into = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
      return ERROR_SUCCESS;
    }
    HANDLE copied = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(),
                           &copied, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      return ::GetLastError();
    }
    own_.emplace_back(copied);
    into = copied;
    add(copied);
    return ERROR_SUCCESS;
  }
  void own(HANDLE handle) {
    own_.emplace_back(handle);
    add(handle);
  }
  std::vector<HANDLE>& list() { return list_; }

 private:
  // The attribute list refuses a handle named twice.
  void add(HANDLE handle) {
    if (std::find(list_.begin(), list_.end(), handle) == list_.end()) {
      list_.push_back(handle);
    }
  }
  std::vector<HANDLE> lent_;
  // Copies and opened files, each checked as it was made.
  std::vector<KernelObjectHandle> own_;
  std::vector<HANDLE> list_;
};

HANDLE asHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

namespace native {

Status startChild(const LaunchOptions& options, std::intptr_t& /*id*/,
                  FileHandle& process, FileHandle& group) {
  const std::string& program = options.program;
  const std::string what = "fork/exec " + program;
  const std::optional<std::wstring> wideProgram = toWide(program);
  if (!wideProgram) return systemErrorStatus(what, ERROR_INVALID_NAME);
  std::optional<std::wstring> commandLine =
      toWide(buildCommandLine(program, options.args));
  if (!commandLine) return systemErrorStatus(what, ERROR_INVALID_PARAMETER);
  const std::optional<std::wstring> wideDirectory =
      toWide(options.workingDirectory);
  if (!wideDirectory) return systemErrorStatus(what, ERROR_DIRECTORY);
  std::optional<std::wstring> environment;
  if (!options.environment.empty()) {
    environment = childEnvironment(options.environment);
    if (!environment) {
      return systemErrorStatus(what, ERROR_ENVVAR_NOT_FOUND);
    }
  }

  // The attribute list makes these the only handles the child gets, even
  // while other threads create inheritable handles of their own.
  Inherited inherited;
  SECURITY_ATTRIBUTES inheritable = {};
  inheritable.nLength = sizeof inheritable;
  inheritable.bInheritHandle = TRUE;
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  using Stdio = LaunchOptions::Stdio;
  if (options.stdio == Stdio::kOurs) {
    for (auto [id, into] : {std::pair{STD_INPUT_HANDLE, &input},
                            std::pair{STD_OUTPUT_HANDLE, &output},
                            std::pair{STD_ERROR_HANDLE, &error}}) {
      if (DWORD e = inherited.copy(::GetStdHandle(id), *into);
          e != ERROR_SUCCESS) {
        return systemErrorStatus(what, e);
      }
    }
  } else {
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) {
      return systemErrorStatus(what, ::GetLastError());
    }
    inherited.own(nul);
    input = output = error = nul;
  }
  if (options.stdio == Stdio::kFile) {
    const std::optional<std::wstring> path = toWide(options.outputFile);
    if (!path) {
      return systemErrorStatus("open " + options.outputFile,
                               ERROR_INVALID_NAME);
    }
    // FILE_APPEND_DATA alone makes every write go to the end.
    HANDLE file = ::CreateFileW(
        path->c_str(), options.appendOutput ? FILE_APPEND_DATA : GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
        options.appendOutput ? OPEN_ALWAYS : CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return systemErrorStatus("open " + options.outputFile, ::GetLastError());
    }
    inherited.own(file);
    output = error = file;
  }
  for (const LaunchOptions::Pass& p : options.pass) {
    if (DWORD e = inherited.lend(asHandle(p.handle)); e != ERROR_SUCCESS) {
      return systemErrorStatus(what + ": handle " + std::to_string(p.handle),
                               e);
    }
  }
  AttributeList attributes;
  if (!inherited.list().empty()) {
    if (DWORD e =
            attributes.init(inherited.list().data(), inherited.list().size());
        e != ERROR_SUCCESS) {
      return systemErrorStatus(what, e);
    }
  }

  KernelObjectHandle job;
  if (options.ownGroup) {
    job.reset(::CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) {
      return systemErrorStatus(what + ": job object", ::GetLastError());
    }
  }

  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = attributes.get();

  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (attributes.get() != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
  // Suspended until it is in its job, so that nothing it starts escapes.
  if (options.ownGroup) flags |= CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION info = {};
  // The application name is given unless a search is asked for, so the
  // system never looks for the program by splitting the command line at
  // spaces. No window flags: the child is a GUI program in its own right.
  if (!::CreateProcessW(
          options.searchPath ? nullptr : wideProgram->c_str(),
          commandLine->data(), nullptr, nullptr, !inherited.list().empty(),
          flags, environment ? environment->data() : nullptr,
          wideDirectory->empty() ? nullptr : wideDirectory->c_str(),
          &startup.StartupInfo, &info)) {
    return systemErrorStatus(what, ::GetLastError());
  }
  KernelObjectHandle thread(info.hThread);
  process.reset(reinterpret_cast<std::intptr_t>(info.hProcess));
  if (options.ownGroup) {
    if (!::AssignProcessToJobObject(job.get(), info.hProcess)) {
      const DWORD e = ::GetLastError();
      ::TerminateProcess(info.hProcess, kEndedExitCode);
      ::WaitForSingleObject(info.hProcess, INFINITE);
      process.reset();
      return systemErrorStatus(what + ": job object", e);
    }
    ::ResumeThread(info.hThread);
    group.reset(reinterpret_cast<std::intptr_t>(job.release()));
  }
  return Status();
}

}  // namespace native

std::string signalText(int signal) { return std::to_string(signal); }

Result<ExitStatus> Child::wait(Deadline deadline) {
  if (ended_) return *ended_;
  if (!process_.valid()) return Status::invalid("wait: no child");
  const HANDLE handle = asHandle(process_.get());
  const std::string what = "wait " + program_;
  for (;;) {
    const int ms = pollTimeoutMs(deadline);
    const DWORD got = ::WaitForSingleObject(
        handle, ms < 0 ? INFINITE : static_cast<DWORD>(ms));
    if (got == WAIT_OBJECT_0) break;
    if (got != WAIT_TIMEOUT) return systemErrorStatus(what, ::GetLastError());
    if (Clock::now() >= deadline) {
      return Status::timeout(what + ": still running");
    }
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(handle, &code)) {
    return systemErrorStatus(what, ::GetLastError());
  }
  ended_ = ExitStatus{static_cast<std::uint32_t>(code), 0};
  return *ended_;
}

Status Child::endGroup() {
  if (group_.valid()) {
    if (!::TerminateJobObject(asHandle(group_.get()), kEndedExitCode)) {
      return systemErrorStatus("end " + program_, ::GetLastError());
    }
    return Status();
  }
  if (!process_.valid()) return Status::invalid("end: no child");
  if (ended_) return Status();
  if (!::TerminateProcess(asHandle(process_.get()), kEndedExitCode)) {
    const DWORD e = ::GetLastError();
    // Access is denied to a process that has just ended by itself.
    if (::WaitForSingleObject(asHandle(process_.get()), 0) == WAIT_OBJECT_0) {
      return Status();
    }
    return systemErrorStatus("end " + program_, e);
  }
  return Status();
}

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
