#include "base/job_types.h"

namespace quillix {

namespace {

std::atomic<JobStateRecorder> stateRecorder{nullptr};

}  // namespace

RequestClient piecedClient(const RequestClient& first, const RequestClient& second) {
  RequestClient pieced = first.thisMachine ? second : first;
  pieced.thisMachine = first.thisMachine && second.thisMachine;
  return pieced;
}

void setJobStateRecorder(JobStateRecorder recorder) { stateRecorder.store(recorder); }

ChangeSignal& jobChanges() {
  // Never destroyed: detached workers may hand jobs over while the process ends.
  static auto* changes = new ChangeSignal();
  return *changes;
}

void DownloadJob::recordJobState(const DownloadJob& job, JobState next) {
  const JobStateRecorder recorder = stateRecorder.load();
  if (recorder != nullptr) recorder(job, next);
}

}  // namespace quillix
