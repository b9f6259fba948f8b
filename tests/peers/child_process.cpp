/*
 * Starts a program with posix_spawnp, with its stdout piped back to the test, its stdin either a
 * pipe or /dev/null, and its environment the test's own with overrides merged in. Output is read
 * through buffer_: fillBuffer waits on the pipe until a deadline and appends one read, readLine
 * cuts whole lines from the buffer, and readRest drains whatever is left. waitExit polls waitpid
 * and caches the status, and stop and the destructor go through it, so the child is reaped only
 * once. freeLoopbackPort asks the kernel for a currently unused loopback port.
 */
#include "tests/peers/child_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "platform/sys/processes.h"

extern char** environ;

namespace quillix::peers {
namespace {

using Clock = std::chrono::steady_clock;

// The map keeps one value per name and lets `extra` win, so an inherited HOME is replaced by
// {"HOME", "/tmp/x"} as HOME=/tmp/x; environ entries without '=' are dropped.
std::vector<std::string> mergedEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : extra) variables[name] = value;
  std::vector<std::string> merged;
  for (const auto& [name, value] : variables) merged.push_back(name + "=" + value);
  return merged;
}

}  // namespace

ChildProcess::ChildProcess(const Options& options) {
  int outPipe[2];
  int inPipe[2] = {-1, -1};
  // Both pipes are close-on-exec, so the child keeps only the copies dup2'd onto descriptors 0 and
  // 1. If a pipe cannot be made, pid_ stays -1 and started() is false.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return;
  if (options.pipeStdin && pipe2(inPipe, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  if (options.pipeStdin) {
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }
  const std::vector<std::string> environment = mergedEnvironment(options.environment);
  std::vector<char*> argvPointers = sys::argumentPointers(options.argv);
  std::vector<char*> environmentPointers = sys::argumentPointers(environment);
  pid_t pid = -1;
  const int error =
      posix_spawnp(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(), environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its copy of the write end, or reads would never see end of output after
  // the child exits.
  close(outPipe[1]);
  if (options.pipeStdin) close(inPipe[0]);
  stdoutFd_ = outPipe[0];
  stdinFd_ = inPipe[1];
  // On spawn failure pid_ stays -1, but the read end is still kept; with every writer closed, it
  // reports end of output at once.
  if (error == 0) pid_ = pid;
}

// The child is stopped and reaped before the pipe ends are closed.
ChildProcess::~ChildProcess() {
  stop();
  closeStdin();
  if (stdoutFd_ >= 0) close(stdoutFd_);
}

// Waits at most until `deadline` and appends a single read of up to 4096 bytes. The remaining time
// is truncated to whole milliseconds, so 0.7 ms left counts as none. At end of output or on a read
// error the descriptor is closed and set to -1, so every later call returns false at once.
bool ChildProcess::fillBuffer(Clock::time_point deadline) {
  if (stdoutFd_ < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  pollfd poller{stdoutFd_, POLLIN, 0};
  if (left <= 0 || poll(&poller, 1, static_cast<int>(left)) <= 0) return false;
  char chunk[4096];
  const ssize_t count = read(stdoutFd_, chunk, sizeof chunk);
  if (count <= 0) {
    close(stdoutFd_);
    stdoutFd_ = -1;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(count));
  return true;
}

// One deadline covers every partial read. Lines already buffered are still returned after stdout
// has closed; a trailing piece without a newline stays in buffer_ for readRest.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    if (!fillBuffer(deadline)) return std::nullopt;
  }
}

// Hands over the whole buffer, partial last line included, and leaves buffer_ empty.
std::string ChildProcess::readRest(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (fillBuffer(deadline)) {
  }
  return std::exchange(buffer_, std::string());
}

void ChildProcess::closeStdin() {
  if (stdinFd_ < 0) return;
  close(stdinFd_);
  stdinFd_ = -1;
}

// A cached status is returned without waiting again. The child is polled every 5 ms; a child
// killed by SIGKILL (9) yields 137. With a zero timeout this checks only once.
std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
  if (exitStatus_ || pid_ <= 0) return exitStatus_;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitStatus_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Does nothing if the program never started or has already been reaped; the SIGKILL wait is capped
// at ten seconds.
void ChildProcess::stop() {
  if (pid_ <= 0 || exitStatus_) return;
  kill(pid_, SIGTERM);
  if (!waitExit(std::chrono::seconds(1))) {
    kill(pid_, SIGKILL);
    waitExit(std::chrono::seconds(10));
  }
}

// Binding to port 0 lets the kernel choose a port, which getsockname reads back. Closing the
// socket releases the port, so another process may take it before the caller binds. Returns 0 if
// bind or getsockname fails.
int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace quillix::peers
