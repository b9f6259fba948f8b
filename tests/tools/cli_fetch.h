#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/peers/child_process.h"

namespace quillix::test {

struct CliRun {
  std::optional<int> status;
  std::string output;  // stdout only
};

// Runs `quillix-cli fetch ARGS` in `folder`, so that its video folder lies there, with these
// environment variables added or replaced.
inline CliRun runFetch(const std::string& folder, std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> environment = {}) {
  using namespace std::chrono_literals;
  args.insert(args.begin(), {std::string(QUILLIX_BIN_DIR) + "/quillix-cli", "fetch"});
  peers::ChildProcess cli({args, std::move(environment), folder, false});
  const std::string output = cli.readRest(60s);
  return {cli.waitExit(60s), output};
}

// Each argument list is a usage error: exit status 2 and nothing on stdout.
inline void expectUsageErrors(const std::string& folder, const std::vector<std::vector<std::string>>& mistakes) {
  for (const std::vector<std::string>& args : mistakes) {
    const CliRun run = runFetch(folder, args);
    EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(run.output, "");
  }
}

}  // namespace quillix::test
