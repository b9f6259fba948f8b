#pragma once

#include <span>
#include <string>

namespace quillix::cli {

// Exit statuses shared by every subcommand.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2;

// Prints "quillix-cli: MESSAGE" on stderr and returns ExitUsage.
int usageError(const std::string& message);

// Each subcommand receives the arguments after its own name.
int runDetect(std::span<char*> args);
int runFetch(std::span<char*> args);
int runConvert(std::span<char*> args);
int runRun(std::span<char*> args);

}  // namespace quillix::cli
