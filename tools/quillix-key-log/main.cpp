// quillix-key-log: the launcher's helper for the TLS key log, so that the launcher puts the file
// where the programs follow and empty it, by their own rule, or refuses when there is no private
// folder for it. Its messages are the launcher's, so they carry the launcher's name.
//   quillix-key-log make     creates the key log when missing (mode 0600, what it holds is kept) and
//                            prints "memory PATH" or "disk PATH" on one line: where it lies
//   quillix-key-log remove   removes the key log from every place a launcher may have put it
// Exit status 0; 1 with the reason on stderr when that fails; 2 on bad usage.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "tls/key_log_file.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

int failed(const std::string& problem) {
  std::fprintf(stderr, "quillix-dodar: %s\n", problem.c_str());
  return ExitFailed;
}

int makeKeyLog() {
  const quillix::tls::RuntimeKeyLog keyLog = quillix::tls::runtimeKeyLog();
  if (keyLog.path.empty()) return failed(*keyLog.problem);
  if (const std::optional<std::string> problem = quillix::tls::makeKeyLogFile(keyLog.path)) return failed(*problem);
  std::printf("%s %s\n", keyLog.inMemory ? "memory" : "disk", keyLog.path.c_str());
  return ExitOk;
}

int removeKeyLogs() {
  const std::optional<std::string> problem = quillix::tls::removeKeyLogFiles();
  return problem ? failed(*problem) : ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc == 2 ? argv[1] : "";
  if (command == "make") return makeKeyLog();
  if (command == "remove") return removeKeyLogs();
  std::fputs("usage: quillix-key-log make|remove\n", stderr);
  return ExitUsage;
}
