/*
 * Starts programs with posix_spawnp and reaps them. runQuietly runs a program to its end with
 * stdout and stderr sent to /dev/null. ChildProcess keeps a program running and, when asked, puts
 * its stdout on a pipe; nextLine() reads that pipe against a deadline. pendingOutput holds bytes
 * read past the last returned line, which carry over between nextLine() calls. The destructor
 * sends SIGTERM, waits for the program to exit, and then closes the pipe.
 */
#include "tests/live/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>

extern char** environ;

namespace quillix::test {
namespace {

// posix_spawnp needs a null-terminated array; the pointers borrow from argv's strings, so argv
// must outlive the array.
std::vector<char*> argumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Starts `argv` with stdout going to `stdoutFd` (or /dev/null when it is -1), stderr to /dev/null
// when `quiet`, and `closeInChild` closed; the pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, int stdoutFd, bool quiet, int closeInChild) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (closeInChild >= 0) posix_spawn_file_actions_addclose(&actions, closeInChild);
  pid_t pid = -1;
  std::vector<char*> arguments = argumentPointers(argv);
  // Looks arguments[0] up in PATH; if spawning fails, pid is reset to -1 so callers see a failed
  // start.
  if (posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitForExit(pid_t pid) {
  int status = 0;
  // Retries when a signal interrupts the wait.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A program ended by a signal, such as the destructor's SIGTERM, yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int runQuietly(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv, -1, true, -1);
  return pid > 0 ? waitForExit(pid) : -1;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool readOutput) {
  if (!readOutput) {
    childPid = spawn(argv, -1, false, -1);
    return;
  }
  std::array<int, 2> pipeFds{};
  // If the pipe cannot be made, childPid stays -1 and started() reports false.
  if (pipe2(pipeFds.data(), O_CLOEXEC) != 0) return;
  childPid = spawn(argv, pipeFds[1], false, pipeFds[0]);
  // The parent closes its write end, so read() returns 0 once the child closes its stdout.
  close(pipeFds[1]);
  outputFd = pipeFds[0];
}

ChildProcess::~ChildProcess() {
  if (childPid > 0) {
    kill(childPid, SIGTERM);
    waitForExit(childPid);
  }
  if (outputFd >= 0) close(outputFd);
}

std::optional<std::string> ChildProcess::nextLine(Deadline deadline) {
  for (;;) {
    const size_t newline = pendingOutput.find('\n');
    if (newline != std::string::npos) {
      std::string line = pendingOutput.substr(0, newline);
      pendingOutput.erase(0, newline + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (outputFd < 0 || left.count() <= 0) return std::nullopt;
    pollfd output{outputFd, POLLIN, 0};
    // Waits at most one second per round so the deadline is rechecked; with 2500 ms left, the
    // waits are 1000, 1000 and then 500 ms.
    const int ready = poll(&output, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    std::array<char, 4096> buffer{};
    const ssize_t count = read(outputFd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    // On end of file or an error, any partial line without a newline stays in pendingOutput and is
    // never returned.
    if (count <= 0) return std::nullopt;
    pendingOutput.append(buffer.data(), static_cast<size_t>(count));
  }
}

}  // namespace quillix::test
