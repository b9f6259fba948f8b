#include "engine/job_dispatcher.h"

#include "engine/job_table.h"
#include "engine/worker_start.h"
#include "platform/sys/threads.h"
#include "platform/sys/ui_hooks.h"

namespace quillix {

RelaxedAtomic<uint32_t> StartedJobCount{0};

namespace {

constexpr int ScanPauseMs = 1000;

bool isRunningDownload(JobState state) {
  return state == JobState::Downloading || state == JobState::RtmpDownloading || state == JobState::StreamDownloading ||
         state == JobState::StreamRecording;
}

int runningDownloads() {
  int running = 0;
  for (int slot = 0; slot < UsableSlots; ++slot) running += isRunningDownload(JobTable[slot].currentState()) ? 1 : 0;
  return running;
}

// A new job gets its list row and the list window comes up before its download starts. The job is
// handed over first: the list draws a row's name only from that state on, and draws the name
// column again only when rows are added, so a row drawn while its job still waited would stay
// without its name.
void startQueuedJob(int slot, DownloadJob& job, const DispatchEffects& effects) {
  StartedJobCount += 1;
  RowCount = slot + 1;
  job.handOver(job.stream != StreamKind::None ? JobState::StreamDownloading : JobState::Downloading);
  effects.refreshDownloadList();
  effects.showListWindow();
  if (job.stream != StreamKind::None) {
    effects.startStreamDownload(slot);
    return;
  }
  if (job.isRtmp()) {
    effects.startRtmpDownload(slot);
  } else {
    effects.startHttpDownload(slot);
  }
}

}  // namespace

DispatchEffects productionDispatchEffects() {
  return {startHttpDownloadThread,
          startRtmpDownloadThread,
          startConversionWorker,
          RefreshDownloadList,
          [] { sys::uiHooks().showListWindow(); },
          startStreamDownloadThread};
}

bool dispatchNextJob(const DispatchEffects& effects) {
  // Jobs whose download would start wait in their state while the bound is reached.
  const bool downloadsFull = runningDownloads() >= MaxRunningDownloads;
  for (int slot = 0; slot < UsableSlots; ++slot) {
    DownloadJob& job = JobTable[slot];
    const JobState state = job.currentState();
    if (downloadsFull && state != JobState::ConvertQueued) continue;
    switch (state) {
      case JobState::Queued:
        startQueuedJob(slot, job, effects);
        return true;
      case JobState::ConvertQueued:
        effects.startConversion(slot);
        return true;
      case JobState::HttpRestart:
        effects.refreshDownloadList();
        job.handOver(JobState::Downloading);
        effects.startHttpDownload(slot);
        return true;
      case JobState::RtmpRestart:
        effects.refreshDownloadList();
        job.handOver(JobState::RtmpDownloading);
        effects.startRtmpDownload(slot);
        return true;
      case JobState::StreamRestart:
        effects.refreshDownloadList();
        job.handOver(JobState::StreamDownloading);
        effects.startStreamDownload(slot);
        return true;
      default:
        break;
    }
  }
  return false;
}

int runJobDispatcher(const DispatchEffects& effects) {
  // Rows that start-up put back are listed before any of them is served.
  if (!StopFlag.load() && StartedJobCount > 0) {
    effects.refreshDownloadList();
    effects.showListWindow();
  }
  while (!StopFlag.load()) {
    const uint64_t seen = jobChanges().count();
    if (dispatchNextJob(effects)) {
      pauseUnlessStopping(ScanPauseMs);
    } else {
      // Nothing to serve: only a job handed over (or the stop) can change that.
      waitForJobChange(seen);
    }
  }
  return 1;
}

int JobDispatcher(int) { return runJobDispatcher(productionDispatchEffects()); }

void RefreshDownloadList() { sys::uiHooks().refreshDownloadList(); }

void startJobDispatcher() { sys::startDetachedThread(JobDispatcher, 0); }

}  // namespace quillix
