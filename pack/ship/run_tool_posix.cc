#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pack/ship/run_tool.h"

extern char** environ;

namespace pack {

platform::Result<int> runTool(const ToolRun& run) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : run.environment) {
      if (entry.starts_with(name + "=")) replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : run.environment) {
    env.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStore;
  argStore.push_back(run.program);
  argStore.insert(argStore.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int error = ::posix_spawn_file_actions_init(&actions); error != 0) {
    return platform::Status(platform::Code::kOther,
                            run.program + ": " + std::strerror(error));
  }
  int error = 0;
  if (!run.workingDirectory.empty()) {
    error = ::posix_spawn_file_actions_addchdir_np(
        &actions, run.workingDirectory.c_str());
  }
  pid_t pid = -1;
  if (error == 0) {
    error = ::posix_spawnp(&pid, run.program.c_str(), &actions, nullptr,
                           argv.data(), envp.data());
  }
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    return platform::Status(
        platform::Code::kOther,
        "cannot run " + run.program + ": " + std::strerror(error));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return platform::Status(
          platform::Code::kOther,
          "waiting for " + run.program + ": " + std::strerror(errno));
    }
  }
  if (WIFSIGNALED(status)) {
    return platform::Status(
        platform::Code::kOther,
        run.program + " ended by signal " + std::to_string(WTERMSIG(status)));
  }
  return WEXITSTATUS(status);
}

}  // namespace pack
