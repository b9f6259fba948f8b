#include "tools/quillix-cli/job_lines.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "base/unicode_text.h"
#include "engine/conversion_worker.h"
#include "engine/job_table.h"
#include "engine/offer.h"
#include "platform/sys/files.h"
#include "platform/sys/time_service.h"
#include "tools/quillix-cli/commands.h"

namespace quillix::cli {
namespace {

constexpr int PollIntervalMs = 20;
constexpr int64_t ProgressIntervalMs = 200;

constexpr std::array<std::string_view, 20> StateNames = {
    "Free",
    "Queued",
    "Downloading",
    "ConvertQueued",
    "Converting",
    "DecodingFlv",
    "Assembling",
    "ImportingItunes",
    "Done",
    "HttpFailed",
    "HttpRestart",
    "RtmpDownloading",
    "RtmpFailed",
    "RtmpRestart",
    "ConversionFailed",
    "StreamDownloading",
    "StreamRecording",
    "StreamFailed",
    "StreamRestart",
    "StreamProtected",
};

bool isOneOf(JobState state, std::initializer_list<JobState> states) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

bool isDownloading(JobState state) {
  return state == JobState::Downloading || state == JobState::RtmpDownloading || state == JobState::StreamDownloading ||
         state == JobState::StreamRecording;
}

// The conversion states are stored by the worker; it reports each one as it stores it.
bool isConversionState(JobState state) {
  return (state >= JobState::Converting && state <= JobState::Done) || state == JobState::ConversionFailed;
}

}  // namespace

std::string_view jobStateName(JobState state) {
  const auto index = static_cast<size_t>(state);
  return index < StateNames.size() ? StateNames[index] : std::string_view("Unknown");
}

void printJob(int slot) {
  const DownloadJob& job = JobTable[slot];
  std::printf("job %d: %s\n", slot, escapedText(job.isRtmp() ? job.rtmpTcUrl : job.host + job.path).c_str());
  std::printf("  name: %s\n  download: %s\n", escapedText(job.displayName).c_str(),
              escapedText(job.downloadPath).c_str());
  // Only a stream, or a page that names text tracks, brings subtitles to keep.
  if (job.stream != StreamKind::None || !job.pageTextTracks.empty()) {
    std::printf("  subtitles: %s\n", job.subtitles.text().c_str());
  }
  std::fflush(stdout);
}

ReportedConversionStates::ReportedConversionStates() {
  setConversionStateObserver([this](int slot, JobState state) {
    std::lock_guard lock(mutex_);
    states_[slot].push_back(state);
  });
}

ReportedConversionStates::~ReportedConversionStates() { setConversionStateObserver(nullptr); }

std::vector<JobState> ReportedConversionStates::take(int slot) {
  std::lock_guard lock(mutex_);
  const auto found = states_.find(slot);
  return found == states_.end() ? std::vector<JobState>() : std::exchange(found->second, {});
}

JobLines::JobLines(int slot, std::string prefix)
    : slot_(slot), prefix_(std::move(prefix)), lastProgressMs_(sys::tickMs() - ProgressIntervalMs) {}

// A finished job names the file its conversion wrote, under the free name it took.
void JobLines::showState(JobState state) {
  if (state == shown_) return;
  if (hasFailed(state)) {
    const std::string reason = JobTable[slot_].failureReason.get();
    if (!reason.empty()) std::printf("%sreason %s\n", prefix_.c_str(), escapedText(reason).c_str());
  }
  std::printf("%sstate %s\n", prefix_.c_str(), std::string(jobStateName(state)).c_str());
  shown_ = state;
  const std::string& output = JobTable[slot_].outputPath;
  if (state == JobState::Done && sys::fileExists(output)) {
    std::printf("%soutput %s\n", prefix_.c_str(), escapedText(output).c_str());
  }
}

void JobLines::showProgress(const Progress& progress) {
  if (progress == shownProgress_) return;
  const auto [done, total, retries, poor, doneParts, totalParts] = progress;
  if (JobTable[slot_].stream != StreamKind::None) {
    std::printf("%sprogress %d kb, parts %d/%d\n", prefix_.c_str(), done / 1024, doneParts, totalParts);
  } else {
    std::printf("%sprogress %d kb, total %d bytes, retry %d/20%s\n", prefix_.c_str(), done / 1024, total, retries,
                poor != 0 ? ", redownload due to poor connection" : "");
  }
  shownProgress_ = progress;
  lastProgressMs_ = sys::tickMs();
}

JobState JobLines::update(std::vector<JobState> states) {
  const DownloadJob& job = JobTable[slot_];
  // Reports come first: a job that has any has already left the states before them.
  const JobState polled = job.currentState();
  if (!isConversionState(polled)) states.push_back(polled);
  // Progress lines follow their download state; the final count comes as soon as the download
  // has ended, before the state that follows it.
  const Progress progress{job.doneBytes,      job.totalBytes, job.retryCount,
                          job.poorConnection, job.doneParts,  job.totalParts};
  for (const JobState next : states) {
    if (!isDownloading(next)) showProgress(progress);
    // A conversion starts only from ConvertQueued, however briefly the job stayed there.
    const bool converting = shown_ && (isConversionState(*shown_) || *shown_ == JobState::ConvertQueued);
    if (isConversionState(next) && !converting) showState(JobState::ConvertQueued);
    showState(next);
  }
  if (shown_ && isDownloading(*shown_) && sys::tickMs() - lastProgressMs_ >= ProgressIntervalMs) {
    showProgress(progress);
  }
  std::fflush(stdout);
  return shown_.value_or(polled);
}

bool JobLines::hasEnded() const { return shown_ && quillix::hasEnded(*shown_); }

int followJob(int slot, const std::function<void()>& start, std::initializer_list<JobState> success,
              std::initializer_list<JobState> failure) {
  ReportedConversionStates conversion;
  JobLines lines(slot, "");
  // The state the job was handed over in comes first, before any worker can move it on.
  lines.update({});
  start();
  for (;;) {
    const JobState state = lines.update(conversion.take(slot));
    if (isOneOf(state, success)) return ExitOk;
    if (isOneOf(state, failure)) return ExitFailed;
    sys::sleepMs(PollIntervalMs);
  }
}

}  // namespace quillix::cli
