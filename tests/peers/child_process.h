#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillix::peers {

// A program a test starts (a server, or the program under test) with its stdout piped to the
// test. It is stopped and reaped when the object goes.
class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;                                 // argv[0] is looked up in PATH
    std::vector<std::pair<std::string, std::string>> environment;  // added to or replacing the test's own
    std::string workingDirectory;                                  // empty: the test's own
    bool pipeStdin = false;                                        // otherwise stdin is /dev/null
  };

  explicit ChildProcess(const Options& options);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of stdout without its newline; nothing at the end of output or after `timeout`.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Everything stdout still delivers until it ends or `timeout` passes.
  std::string readRest(std::chrono::milliseconds timeout);
  void closeStdin();
  // The exit status once the program has ended (128 + signal when killed); nothing after `timeout`.
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL if the program does not end within a second.
  void stop();

 private:
  bool fillBuffer(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  int stdinFd_ = -1;
  std::string buffer_;
  std::optional<int> exitStatus_;
};

// A loopback port nobody listens on at the moment of the call.
int freeLoopbackPort();

}  // namespace quillix::peers
