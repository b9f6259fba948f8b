#include "platform/sys/program_launch.h"

#include <fcntl.h>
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

// A browser or file manager started from the desktop program would otherwise read from and
// write its messages into the terminal the program was started from; it gets /dev/null instead,
// and no other descriptor of ours, such as the capture's packet socket.
class QuietStreams {
 public:
  QuietStreams() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  ~QuietStreams() { posix_spawn_file_actions_destroy(&actions_); }
  QuietStreams(const QuietStreams&) = delete;
  QuietStreams& operator=(const QuietStreams&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::optional<pid_t> spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  std::vector<char*> arguments = argumentPointers(argv);
  const QuietStreams streams;
  pid_t pid = 0;
  if (posix_spawnp(&pid, arguments[0], streams.actions(), nullptr, arguments.data(), environ) != 0) return std::nullopt;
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

// The opener takes an empty argument for a request without a target and shows its usage, or an
// error, instead of a folder.
bool exploreFolder(const std::string& folder) { return !folder.empty() && launchProgram({"xdg-open", folder}); }

}  // namespace quillix::sys
