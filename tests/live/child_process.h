#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillix::test {

using Deadline = std::chrono::steady_clock::time_point;

// Runs a program (looked up in PATH) to its end with its output discarded; its exit status, or -1
// when it could not be started or did not exit normally.
int runQuietly(const std::vector<std::string>& argv);

// A program started in the background. It is sent SIGTERM and reaped when the object goes, so a
// failing test leaves nothing running.
class ChildProcess {
 public:
  // Starts `argv` with stderr inherited; with `readOutput` its stdout comes to nextLine(),
  // otherwise it is discarded.
  ChildProcess(const std::vector<std::string>& argv, bool readOutput);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] bool started() const { return childPid > 0; }

  // The next complete line of the program's stdout, without its newline, or nothing when none
  // arrives before `deadline` or the program has closed its stdout.
  std::optional<std::string> nextLine(Deadline deadline);

 private:
  pid_t childPid = -1;
  int outputFd = -1;
  std::string pendingOutput;
};

}  // namespace quillix::test
