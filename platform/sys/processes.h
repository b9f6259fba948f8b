#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillix::sys {

// Splits a command line into arguments by the rules Windows programs use: blanks and tabs
// separate arguments; double quotes group; 2n backslashes before a quote give n backslashes and
// the quote groups, 2n+1 give n backslashes and a literal quote; other backslashes are literal;
// "" inside a quoted stretch is a literal quote. The first argument, the program, ends at the
// next blank unless it is quoted, and backslashes in it are always literal.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// One argument in double quotes that splitCommandLine gives back unchanged, whatever it holds:
// its quotes are escaped, and the backslashes before an escaped quote or the closing quote are
// doubled. A path with a quote in it thus stays one argument and cannot add options.
std::string quoteArgument(std::string_view argument);

// The folder that holds the running program's executable; empty when it cannot be read.
std::string executableFolder();

// Finds a program: a name with a "/" is taken as it stands; a bare name is looked for as
// findInstalledTool looks for it. Empty when nothing executable is found.
std::optional<std::string> findProgram(const std::string& name);

// Finds a program the conversion starts by its bare name: codec.dll and sinken.dll, which the
// build and the package put beside the running program, and tools the system provides, such as
// ffmpeg. It is looked for beside the running program, then in the absolute folders of PATH. Never
// in the current directory, which is the program folder in the user's own folders or a folder
// that other users can write: empty and relative PATH entries are passed over. Empty when nothing
// executable is found or the name holds a "/".
std::optional<std::string> findInstalledTool(const std::string& name);

// Starts the program named by argv[0] (looked up with findProgram) with these arguments, without
// a shell, with standard input from /dev/null, and waits for it to end. Returns its exit status;
// a program ended by a signal gives 128 + the signal number. Empty when it could not be started.
std::optional<int> runProcess(const std::vector<std::string>& argv);

// Starts a tool as runProcess starts a program, with argv[0] looked up by findInstalledTool.
std::optional<int> runInstalledTool(const std::vector<std::string>& argv);

// What a tool run by runInstalledToolWithin may take.
struct ToolBounds {
  int timeoutMs = 0;
  // The most address space the tool may map (RLIMIT_AS, set before it starts): its allocations
  // beyond this fail, whatever its input asks for. 0 leaves it unbounded.
  uint64_t addressSpaceBytes = 0;
  // Asked every few milliseconds while the tool runs; once it says yes the tool is ended.
  std::function<bool()> stopped;
};

// Runs a tool as runInstalledTool does, but within `bounds`: a tool still running at the
// time-out, or when `stopped` says so, is killed, and the result is empty as for one that could
// not be started.
std::optional<int> runInstalledToolWithin(const std::vector<std::string>& argv, const ToolBounds& bounds);

// The null-terminated array of pointers that posix_spawn takes as argv or envp. It points into
// `texts`, which must outlive it.
std::vector<char*> argumentPointers(const std::vector<std::string>& texts);

// Runs a whole command line (split with splitCommandLine) hidden and waits for it to end; its
// program is looked up with findInstalledTool. Returns its exit status as runProcess does; empty
// when it could not be started. With `lastErrorLine`, what the program writes to its standard
// error still reaches ours, and the last line of it that names a fault is kept there.
std::optional<int> runHidden(std::string_view commandLine, std::string* lastErrorLine = nullptr);

}  // namespace quillix::sys
