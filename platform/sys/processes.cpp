#include "platform/sys/processes.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace quillix::sys {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The program name: quotes only group (and are dropped); it ends at the first blank outside them.
size_t takeProgramName(std::string_view line, std::string& name) {
  size_t i = 0;
  bool quoted = false;
  for (; i < line.size() && (quoted || !isBlank(line[i])); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else {
      name += line[i];
    }
  }
  return i;
}

// Appends the backslashes that precede position `i` (and a quote, if one follows) to `argument`.
// Returns the position after the run and whether a quote that toggles grouping follows.
size_t takeBackslashes(std::string_view line, size_t i, std::string& argument, bool& togglesQuote) {
  size_t count = 0;
  while (i < line.size() && line[i] == '\\') {
    ++count;
    ++i;
  }
  togglesQuote = false;
  if (i < line.size() && line[i] == '"') {
    argument.append(count / 2, '\\');
    if (count % 2 == 1) {
      argument += '"';
      ++i;
    } else {
      togglesQuote = true;
    }
  } else {
    argument.append(count, '\\');
  }
  return i;
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Looks for `name` in each absolute folder of PATH. Empty and relative entries name the current
// directory or folders below it, which may be folders that other users can write: they are passed over.
std::optional<std::string> findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "";
  while (!folders.empty()) {
    const size_t end = std::min(folders.find(':'), folders.size());
    const std::string_view folder = folders.substr(0, end);
    folders.remove_prefix(std::min(end + 1, folders.size()));
    if (!folder.starts_with('/')) continue;
    const std::string candidate = std::string(folder) + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> findBesideProgram(const std::string& name) {
  const std::string beside = executableFolder();
  if (beside.empty() || !isExecutableFile(beside + "/" + name)) return std::nullopt;
  return beside + "/" + name;
}

// Keeps the last line of what a program writes to its standard error that says something, passing
// everything on to ours. Lines end at LF or CR (progress lines are rewritten with CR).
class LastErrorLine {
 public:
  static constexpr size_t LongestLine = 512;

  void take(std::string_view bytes) {
    for (const char c : bytes) {
      if (c == '\n' || c == '\r') {
        endLine();
      } else if (current_.size() < LongestLine) {
        current_ += c;
      }
    }
  }
  std::string finish() {
    endLine();
    return last_;
  }

 private:
  // ffmpeg closes every failure with this line; the one before it names the fault.
  static bool saysSomething(const std::string& line) {
    return line.find_first_not_of(" \t") != std::string::npos && line != "Conversion failed!";
  }
  void endLine() {
    if (saysSomething(current_)) last_ = current_;
    current_.clear();
  }

  std::string current_;
  std::string last_;
};

void readErrors(int fd, LastErrorLine& errors) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t count = read(fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    const std::string_view bytes(buffer.data(), static_cast<size_t>(count));
    errors.take(bytes);
    [[maybe_unused]] const ssize_t passed = write(STDERR_FILENO, bytes.data(), bytes.size());
  }
}

// What a child gets before its program starts: standard input from /dev/null, standard error
// into `errorFd` when one is given, and at most `addressSpaceBytes` of address space when that is set.
// It keeps no other descriptor of ours.
struct ChildSetup {
  int errorFd = -1;
  uint64_t addressSpaceBytes = 0;
};

// Waits for the exec of a forked child: the pipe closes on a successful exec, or brings the
// errno of a failed one.
bool execSucceeded(int startedFd) {
  int error = 0;
  ssize_t got = 0;
  do {
    got = read(startedFd, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  return got == 0;
}

// Starts `program` as `setup` says. A limit must be set between fork and exec, where only calls
// that are safe after a fork in a threaded process are made: everything is prepared before.
// Every descriptor above standard error closes at the exec, whether or not whoever opened it
// asked for that: the capture's packet socket, above all, must never reach a program that reads
// hostile media. The pipe that reports a failed exec stays open until then.
std::optional<pid_t> spawnProgram(const std::string& program, const std::vector<std::string>& argv,
                                  const ChildSetup& setup = {}) {
  const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::array<int, 2> started{-1, -1};
  if (nullFd < 0 || pipe2(started.data(), O_CLOEXEC) != 0) {
    if (nullFd >= 0) close(nullFd);
    return std::nullopt;
  }
  std::vector<char*> pointers = argumentPointers(argv);
  const rlimit addressSpace{setup.addressSpaceBytes, setup.addressSpaceBytes};
  const pid_t child = fork();
  if (child == 0) {
    dup2(nullFd, STDIN_FILENO);
    if (setup.errorFd >= 0) dup2(setup.errorFd, STDERR_FILENO);
    if (close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0 &&
        (setup.addressSpaceBytes == 0 || setrlimit(RLIMIT_AS, &addressSpace) == 0)) {
      execve(program.c_str(), pointers.data(), environ);
    }
    const int error = errno;
    [[maybe_unused]] const ssize_t told = write(started[1], &error, sizeof error);
    _exit(127);
  }
  close(nullFd);
  close(started[1]);
  const bool running = child > 0 && execSucceeded(started[0]);
  close(started[0]);
  if (child > 0 && !running) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (!running) return std::nullopt;
  return child;
}

int exitStatusOf(int status) { return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status); }

std::optional<int> spawnAndWait(const std::string& program, const std::vector<std::string>& argv,
                                std::string* lastErrorLine = nullptr) {
  std::array<int, 2> errorPipe{-1, -1};
  if (lastErrorLine != nullptr && pipe2(errorPipe.data(), O_CLOEXEC) != 0) return std::nullopt;
  const std::optional<pid_t> child = spawnProgram(program, argv, {errorPipe[1], 0});
  if (lastErrorLine != nullptr) {
    close(errorPipe[1]);
    if (child) {
      LastErrorLine errors;
      readErrors(errorPipe[0], errors);
      *lastErrorLine = errors.finish();
    }
    close(errorPipe[0]);
  }
  if (!child) return std::nullopt;
  int status = 0;
  while (waitpid(*child, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return exitStatusOf(status);
}

// Looks at the child every few milliseconds; at the deadline, or once it is to stop, it is killed
// and reaped.
std::optional<int> spawnAndWaitWithin(const std::string& program, const std::vector<std::string>& argv,
                                      const ToolBounds& bounds) {
  constexpr auto PollInterval = std::chrono::milliseconds(5);
  const std::optional<pid_t> child = spawnProgram(program, argv, {-1, bounds.addressSpaceBytes});
  if (!child) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bounds.timeoutMs);
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(*child, &status, WNOHANG);
    if (ended == *child) return exitStatusOf(status);
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline || (bounds.stopped && bounds.stopped())) break;
    std::this_thread::sleep_for(PollInterval);
  }
  kill(*child, SIGKILL);
  while (waitpid(*child, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

}  // namespace

std::vector<char*> argumentPointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> arguments;
  std::string program;
  size_t i = takeProgramName(line, program);
  arguments.push_back(program);
  for (;;) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || !isBlank(line[i]))) {
      if (line[i] == '\\') {
        bool togglesQuote = false;
        i = takeBackslashes(line, i, argument, togglesQuote);
        if (!togglesQuote) continue;
      }
      if (line[i] != '"') {
        argument += line[i++];
      } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        argument += '"';
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::string quoteArgument(std::string_view argument) {
  std::string text = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, '\\');
  return text + "\"";
}

std::string executableFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string();
}

std::optional<std::string> findProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return name;
    return std::nullopt;
  }
  return findInstalledTool(name);
}

std::optional<std::string> findInstalledTool(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  if (std::optional<std::string> beside = findBesideProgram(name)) return beside;
  return findOnPath(name);
}

std::optional<int> runProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  const std::optional<std::string> program = findProgram(argv[0]);
  if (!program) return std::nullopt;
  return spawnAndWait(*program, argv);
}

std::optional<int> runInstalledTool(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  const std::optional<std::string> program = findInstalledTool(argv[0]);
  if (!program) return std::nullopt;
  return spawnAndWait(*program, argv);
}

std::optional<int> runInstalledToolWithin(const std::vector<std::string>& argv, const ToolBounds& bounds) {
  if (argv.empty()) return std::nullopt;
  const std::optional<std::string> program = findInstalledTool(argv[0]);
  if (!program) return std::nullopt;
  return spawnAndWaitWithin(*program, argv, bounds);
}

std::optional<int> runHidden(std::string_view commandLine, std::string* lastErrorLine) {
  const std::vector<std::string> argv = splitCommandLine(commandLine);
  const std::optional<std::string> program = findInstalledTool(argv[0]);
  if (!program) return std::nullopt;
  return spawnAndWait(*program, argv, lastErrorLine);
}

}  // namespace quillix::sys
