#include <algorithm>

#include "engine/job_naming.h"
#include "engine/stream_job.h"
#include "platform/sys/files.h"
#include "platform/sys/time_service.h"

// The live half of the stream worker: a playlist without an end is read again and again, and
// every new segment is joined as soon as it and all before it have arrived, so that the joined
// file in the video folder plays at any moment, also when the process ends without warning.
namespace quillix {
namespace {

constexpr int64_t StopCheckMs = 100;
constexpr double ShortestReloadSeconds = 1;
// A playlist that has not changed for this many target durations belongs to a stream that ended.
constexpr int UnchangedTargetDurations = 3;

int64_t millisecondsOf(double seconds) { return static_cast<int64_t>(seconds * 1000); }

}  // namespace

bool StreamJob::waitUnlessStopped(int64_t milliseconds) {
  const int64_t until = sys::tickMs() + milliseconds;
  while (sys::tickMs() < until) {
    if (stopped()) return false;
    sys::sleepMs(std::min(StopCheckMs, until - sys::tickMs()));
  }
  return !stopped();
}

JobState StreamJob::record(stream::StreamPlan plan) {
  job_.handOver(JobState::StreamRecording);
  recording_ = true;
  job_.totalParts = 0;
  job_.doneParts = 0;
  // Pieces of an earlier recording of this job are numbered from zero like the new ones.
  deletePartsFolder(partsFolder_);
  if (sys::createFolderUnderFreeName(partsFolder_) != partsFolder_ || !openTracks(plan)) {
    return failed("cannot create the recording's files in " + partsFolder_);
  }
  int64_t lastChange = sys::tickMs();
  for (;;) {
    Batch batch = takeNewSegments(plan);
    const bool changed = !batch.entries.empty();
    if (changed) lastChange = sys::tickMs();
    job_.totalParts += static_cast<int32_t>(batch.entries.size());
    const stream::FetchResult result = fetchBatch(batch);
    // At the disk reserve nothing more is written; what was joined before stays playable.
    const bool appended = result != stream::FetchResult::DiskFull && appendFinished(batch);
    for (const Entry& entry : batch.entries) sys::deleteFile(entry.segmentPath);
    if (!appended) {
      return failedAt(result == stream::FetchResult::DiskFull || joinerReachedReserve(),
                      "the recorded file could not be written");
    }
    if (result == stream::FetchResult::Failed) return failed(pieceFailure());
    texts_.take(plan, clock_, [this] { return quitting(); });
    const double target = std::max(plan.reloadSeconds, ShortestReloadSeconds);
    const bool ended = result == stream::FetchResult::Stopped || !plan.live ||
                       sys::tickMs() - lastChange >= millisecondsOf(UnchangedTargetDurations * target);
    if (ended || !waitUnlessStopped(millisecondsOf(changed ? target : target / 2))) break;
    stream::PlanReading reading = readPlan();
    // A playlist that can no longer be read ends the recording with what it has.
    if (!std::holds_alternative<stream::StreamPlan>(reading)) break;
    plan = std::get<stream::StreamPlan>(std::move(reading));
    if (plan.tracks.size() != trackPaths_.size()) break;
  }
  return finishOutput(plan);
}

}  // namespace quillix
