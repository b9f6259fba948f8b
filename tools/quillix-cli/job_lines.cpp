#include "tools/quillix-cli/job_lines.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <tuple>

#include "platform/sys/time_service.h"
#include "tools/quillix-cli/commands.h"

namespace quillix::cli {
namespace {

constexpr int PollIntervalMs = 20;
constexpr int64_t ProgressIntervalMs = 200;

constexpr std::array<std::string_view, 14> StateNames = {
    "Free",        "Queued",          "Downloading",     "ConvertQueued", "Converting",
    "DecodingFlv", "Assembling",      "ImportingItunes", "Done",          "HttpFailed",
    "HttpRestart", "RtmpDownloading", "RtmpFailed",      "RtmpRestart",
};

bool isOneOf(JobState state, std::initializer_list<JobState> states) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

bool isDownloading(JobState state) { return state == JobState::Downloading || state == JobState::RtmpDownloading; }

using Progress = std::tuple<int32_t, int32_t, int32_t, uint8_t>;

Progress progressOf(const DownloadJob& job) {
  return {job.doneBytes, job.totalBytes, job.retryCount, job.poorConnection};
}

void printProgress(const Progress& progress) {
  const auto [done, total, retries, poor] = progress;
  std::printf("progress %d kb, total %d bytes, retry %d/20%s\n", done / 1024, total, retries,
              poor != 0 ? ", redownload due to poor connection" : "");
}

}  // namespace

std::string_view jobStateName(JobState state) {
  const auto index = static_cast<size_t>(state);
  return index < StateNames.size() ? StateNames[index] : std::string_view("Unknown");
}

void printJob(int slot) {
  const DownloadJob& job = JobTable[slot];
  std::printf("job %d: %s\n", slot, job.isRtmp() ? job.rtmpTcUrl.c_str() : (job.host + job.path).c_str());
  std::printf("  name: %s\n  download: %s\n  output: %s\n", job.displayName.c_str(), job.downloadPath.c_str(),
              job.outputPath.c_str());
  std::fflush(stdout);
}

int followJob(int slot, const std::function<void()>& startWork, std::initializer_list<JobState> success,
              std::initializer_list<JobState> failure) {
  const DownloadJob& job = JobTable[slot];
  JobState shown = job.currentState();
  std::printf("state %s\n", std::string(jobStateName(shown)).c_str());
  std::fflush(stdout);
  startWork();
  Progress shownProgress = progressOf(job);
  int64_t lastProgressMs = sys::tickMs() - ProgressIntervalMs;
  for (;;) {
    const JobState state = job.currentState();
    const Progress progress = progressOf(job);
    const bool finished = isOneOf(state, success) || isOneOf(state, failure);
    const bool progressDue = sys::tickMs() - lastProgressMs >= ProgressIntervalMs;
    if (progress != shownProgress && (isDownloading(state) || finished) && (progressDue || finished)) {
      printProgress(progress);
      shownProgress = progress;
      lastProgressMs = sys::tickMs();
    }
    if (state != shown) {
      std::printf("state %s\n", std::string(jobStateName(state)).c_str());
      shown = state;
    }
    std::fflush(stdout);
    if (isOneOf(state, success)) return ExitOk;
    if (isOneOf(state, failure)) return ExitFailed;
    sys::sleepMs(PollIntervalMs);
  }
}

}  // namespace quillix::cli
