#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/job_types.h"

namespace quillix::cli {

std::string_view jobStateName(JobState state);

// Prints the job's URL, name and download file, and the subtitles it keeps when it may find any.
// The output file follows once the job is done.
void printJob(int slot);

// Collects the states the conversion worker reports for every job while the object lives; the
// worker stores some of them only for moments, too briefly to be seen by looking.
class ReportedConversionStates {
 public:
  ReportedConversionStates();
  ~ReportedConversionStates();
  ReportedConversionStates(const ReportedConversionStates&) = delete;
  ReportedConversionStates& operator=(const ReportedConversionStates&) = delete;

  // The states reported for `slot` since the last call, oldest first.
  std::vector<JobState> take(int slot);

 private:
  std::mutex mutex_;
  std::map<int, std::vector<JobState>> states_;
};

// Prints one job's states and download progress as they change, each line led by `prefix`.
class JobLines {
 public:
  JobLines(int slot, std::string prefix);

  // Prints every state the job entered since the last call (the reported conversion states
  // included) and, while it downloads, a progress line at most every 200 ms. Returns the job's
  // state as shown.
  JobState update(std::vector<JobState> reportedConversionStates);

  // Whether the last state printed is one the job ends in.
  bool hasEnded() const;

 private:
  using Progress = std::tuple<int32_t, int32_t, int32_t, uint8_t, int32_t, int32_t>;

  void showState(JobState state);
  void showProgress(const Progress& progress);

  int slot_;
  std::string prefix_;
  std::optional<JobState> shown_;
  Progress shownProgress_{};
  int64_t lastProgressMs_;
};

// Prints the job's state, runs `start` (which sets the job going) and prints a line for every
// state the job enters and its progress, until the job reaches one of `success` (returns ExitOk)
// or `failure` (ExitFailed).
int followJob(int slot, const std::function<void()>& start, std::initializer_list<JobState> success,
              std::initializer_list<JobState> failure);

}  // namespace quillix::cli
