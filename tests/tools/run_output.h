#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/support/files.h"

namespace quillix::test {

// Follows what `quillix-cli run` prints: each job it announces ("job N: URL", then its name and
// download lines), the last state each job reported ("job N state STATE") and the file a done job
// wrote ("job N output PATH").
class RunOutput {
 public:
  explicit RunOutput(peers::ChildProcess& run) : run_(run) {}

  // Reads lines until the job of `url` is announced; false at the end of the output or after
  // `timeout`.
  bool waitForJob(const std::string& url, std::chrono::milliseconds timeout) {
    return readUntil(
        [&] { return std::any_of(urls_.begin(), urls_.end(), [&](const auto& job) { return job.second == url; }); },
        timeout);
  }

  // Reads lines until the job of `url` reports `state`; false at the end of the output or after
  // `timeout`.
  bool waitForState(const std::string& url, const std::string& state, std::chrono::milliseconds timeout) {
    return readUntil([&] { return stateOf(url) == state; }, timeout);
  }

  // Reads lines until the job of `url` names the file it wrote, which it does once it is done.
  bool waitForOutput(const std::string& url, std::chrono::milliseconds timeout) {
    return readUntil([&] { return outputs_.contains(url); }, timeout);
  }

  // The slot of the job of `url`, once it was announced.
  std::optional<int> slotOf(const std::string& url) const {
    for (const auto& [slot, jobUrl] : urls_) {
      if (jobUrl == url) return slot;
    }
    return std::nullopt;
  }
  std::string stateOf(const std::string& url) const { return valueOf(states_, url); }
  std::string outputOf(const std::string& url) const { return valueOf(outputs_, url); }
  // Everything read so far, for failure messages.
  const std::string& transcript() const { return transcript_; }

 private:
  template <typename Reached>
  bool readUntil(Reached reached, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reached()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const std::optional<std::string> line = run_.readLine(left);
      if (!line) return false;
      take(*line);
    }
    return true;
  }

  void take(const std::string& line) {
    transcript_ += line + "\n";
    int slot = 0;
    size_t used = 0;
    if (line.starts_with("job ") && std::sscanf(line.c_str(), "job %d%zn", &slot, &used) == 1) {
      const std::string rest = line.substr(used);
      if (rest.starts_with(": ")) {
        urls_[slot] = rest.substr(2);
      } else if (rest.starts_with(" state ")) {
        states_[urls_[slot]] = rest.substr(7);
      } else if (rest.starts_with(" output ")) {
        outputs_[urls_[slot]] = rest.substr(8);
      }
    }
  }

  static std::string valueOf(const std::map<std::string, std::string>& values, const std::string& url) {
    const auto found = values.find(url);
    return found == values.end() ? std::string() : found->second;
  }

  peers::ChildProcess& run_;
  std::map<int, std::string> urls_;
  std::map<std::string, std::string> states_;
  std::map<std::string, std::string> outputs_;
  std::string transcript_;
};

// Writes a capture of GET requests for `host` with tests/tools/forged_requests.py: `targets` is a
// count of forged requests or the paths of the requests; each carries `cookie` unless it is empty.
inline std::string writeCapture(const std::string& file, const std::string& host,
                                const std::vector<std::string>& targets, const std::string& cookie = {}) {
  std::vector<std::string> argv = {"python3", std::string(QUILLIX_SOURCE_DIR) + "/tests/tools/forged_requests.py"};
  if (!cookie.empty()) argv.insert(argv.end(), {"--cookie", cookie});
  argv.insert(argv.end(), {file, host});
  argv.insert(argv.end(), targets.begin(), targets.end());
  peers::ChildProcess script({argv, {}, "", false});
  EXPECT_EQ(script.waitExit(std::chrono::seconds(60)), 0) << file;
  return file;
}

// The process quillix-cli runs in: the child itself, or the one it started inside the namespace.
inline pid_t programPid(pid_t child) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error).filename() == "quillix-cli") return child;
  const std::string children =
      readFile("/proc/" + std::to_string(child) + "/task/" + std::to_string(child) + "/children");
  return static_cast<pid_t>(std::atoi(children.c_str()));
}

}  // namespace quillix::test
