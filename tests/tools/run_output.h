#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "tests/peers/child_process.h"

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

}  // namespace quillix::test
