#include "platform/sys/processes.h"

#include <fcntl.h>
#include <spawn.h>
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

// Looks for `name` in each folder of PATH. An empty entry means the current directory; it and
// relative entries are taken only when `relativeFolders` allows them.
std::optional<std::string> findOnPath(const std::string& name, bool relativeFolders) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "";
  while (!folders.empty()) {
    const size_t end = std::min(folders.find(':'), folders.size());
    const std::string_view folder = folders.substr(0, end);
    folders.remove_prefix(std::min(end + 1, folders.size()));
    if (!relativeFolders && !folder.starts_with('/')) continue;
    const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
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

// Starts `program` with standard input from /dev/null and, when `errorFd` is given, standard
// error into it.
std::optional<pid_t> spawnProgram(const std::string& program, const std::vector<std::string>& argv, int errorFd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (errorFd >= 0) posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
  std::vector<char*> pointers = argumentPointers(argv);
  pid_t child = 0;
  const int spawnResult = posix_spawn(&child, program.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnResult != 0) return std::nullopt;
  return child;
}

int exitStatusOf(int status) { return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status); }

std::optional<int> spawnAndWait(const std::string& program, const std::vector<std::string>& argv,
                                std::string* lastErrorLine = nullptr) {
  std::array<int, 2> errorPipe{-1, -1};
  if (lastErrorLine != nullptr && pipe2(errorPipe.data(), O_CLOEXEC) != 0) return std::nullopt;
  const std::optional<pid_t> child = spawnProgram(program, argv, errorPipe[1]);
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

// Looks at the child every few milliseconds; at the deadline it is killed and reaped.
std::optional<int> spawnAndWaitWithin(const std::string& program, const std::vector<std::string>& argv, int timeoutMs) {
  constexpr auto PollInterval = std::chrono::milliseconds(5);
  const std::optional<pid_t> child = spawnProgram(program, argv);
  if (!child) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(*child, &status, WNOHANG);
    if (ended == *child) return exitStatusOf(status);
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) break;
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
  if (isExecutableFile("./" + name)) return "./" + name;
  if (std::optional<std::string> beside = findBesideProgram(name)) return beside;
  return findOnPath(name, true);
}

std::optional<std::string> findInstalledTool(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  if (std::optional<std::string> beside = findBesideProgram(name)) return beside;
  return findOnPath(name, false);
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

std::optional<int> runInstalledToolWithin(const std::vector<std::string>& argv, int timeoutMs) {
  if (argv.empty()) return std::nullopt;
  const std::optional<std::string> program = findInstalledTool(argv[0]);
  if (!program) return std::nullopt;
  return spawnAndWaitWithin(*program, argv, timeoutMs);
}

std::optional<int> runHidden(std::string_view commandLine, std::string* lastErrorLine) {
  const std::vector<std::string> argv = splitCommandLine(commandLine);
  const std::optional<std::string> program = findProgram(argv[0]);
  if (!program) return std::nullopt;
  return spawnAndWait(*program, argv, lastErrorLine);
}

}  // namespace quillix::sys
