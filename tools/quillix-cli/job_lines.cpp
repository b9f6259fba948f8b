#include "tools/quillix-cli/job_lines.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/conversion_worker.h"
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

// The conversion states are stored by the worker; it reports each one as it stores it.
bool isConversionState(JobState state) { return state >= JobState::Converting && state <= JobState::Done; }

// Collects the states the conversion worker reports for one job while it is followed.
class ReportedConversionStates {
 public:
  explicit ReportedConversionStates(int slot) {
    setConversionStateObserver([this, slot](int reportedSlot, JobState state) {
      if (reportedSlot != slot) return;
      std::lock_guard lock(mutex_);
      states_.push_back(state);
    });
  }
  ~ReportedConversionStates() { setConversionStateObserver(nullptr); }
  ReportedConversionStates(const ReportedConversionStates&) = delete;
  ReportedConversionStates& operator=(const ReportedConversionStates&) = delete;

  std::vector<JobState> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(states_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<JobState> states_;
};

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

int followJob(int slot, const std::function<void()>& start, std::initializer_list<JobState> success,
              std::initializer_list<JobState> failure) {
  const DownloadJob& job = JobTable[slot];
  ReportedConversionStates conversion(slot);
  std::optional<JobState> shown;
  auto show = [&shown](JobState state) {
    if (state != shown) std::printf("state %s\n", std::string(jobStateName(state)).c_str());
    shown = state;
  };
  // The state the job was handed over in comes first, before any worker can move it on.
  show(job.currentState());
  std::fflush(stdout);
  start();
  Progress shownProgress{};
  int64_t lastProgressMs = sys::tickMs() - ProgressIntervalMs;
  for (;;) {
    // The conversion worker reports its states itself, however briefly they last; the others are
    // seen by looking. Reports come first: a job that has any has already left the states before.
    std::vector<JobState> states = conversion.take();
    const JobState polled = job.currentState();
    if (!isConversionState(polled)) states.push_back(polled);
    const JobState state = states.empty() ? shown.value_or(polled) : states.back();
    // Progress lines follow their download state, at most every 200 ms; the final count comes as
    // soon as the download has ended, before the state that follows it.
    const Progress progress = progressOf(job);
    auto showProgress = [&](bool dueOrFinal) {
      if (progress == shownProgress || !dueOrFinal) return;
      printProgress(progress);
      shownProgress = progress;
      lastProgressMs = sys::tickMs();
    };
    for (const JobState next : states) {
      if (!isDownloading(next)) showProgress(true);
      // A conversion starts only from ConvertQueued, however briefly the job stayed there.
      const bool converting = shown && (isConversionState(*shown) || *shown == JobState::ConvertQueued);
      if (isConversionState(next) && !converting) show(JobState::ConvertQueued);
      show(next);
    }
    if (isDownloading(state)) showProgress(sys::tickMs() - lastProgressMs >= ProgressIntervalMs);
    std::fflush(stdout);
    if (isOneOf(state, success)) return ExitOk;
    if (isOneOf(state, failure)) return ExitFailed;
    sys::sleepMs(PollIntervalMs);
  }
}

}  // namespace quillix::cli
