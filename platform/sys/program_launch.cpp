#include "platform/sys/program_launch.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/sys/processes.h"

extern char** environ;

namespace quillix::sys {
namespace {

constexpr auto ExitPollInterval = std::chrono::milliseconds(10);

std::optional<pid_t> spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  std::vector<char*> arguments = argumentPointers(argv);
  pid_t pid = 0;
  if (posix_spawnp(&pid, arguments[0], nullptr, nullptr, arguments.data(), environ) != 0) return std::nullopt;
  return pid;
}

void reapInBackground(pid_t pid) {
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace

bool launchProgram(const std::vector<std::string>& argv) {
  const std::optional<pid_t> pid = spawn(argv);
  if (!pid) return false;
  reapInBackground(*pid);
  return true;
}

bool runHandOffProgram(const std::vector<std::string>& argv, int graceMs) {
  const std::optional<pid_t> pid = spawn(argv);
  if (!pid) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t ended = waitpid(*pid, &status, WNOHANG);
    if (ended == *pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ended < 0) return false;
    std::this_thread::sleep_for(ExitPollInterval);
  }
  reapInBackground(*pid);
  return true;
}

bool exploreFolder(const std::string& folder) { return launchProgram({"xdg-open", folder}); }

}  // namespace quillix::sys
