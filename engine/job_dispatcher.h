#pragma once

#include <cstdint>
#include <functional>

#include "base/relaxed_atomic.h"

namespace quillix {

// At most this many downloads (HTTP, RTMP and streams) run at once; the others wait Queued.
inline constexpr int MaxRunningDownloads = 8;

// How many jobs have left Queued: the item count of the download list. A restarted job keeps its
// row and does not count again; the count never decreases.
extern RelaxedAtomic<uint32_t> StartedJobCount;

// What dispatching does outside the job table; tests replace it.
struct DispatchEffects {
  std::function<void(int slot)> startHttpDownload;
  std::function<void(int slot)> startRtmpDownload;
  std::function<void(int slot)> startConversion;
  std::function<void()> refreshDownloadList;
  std::function<void()> showListWindow;
  std::function<void(int slot)> startStreamDownload;
};

// The real worker threads and the user-interface hooks.
DispatchEffects productionDispatchEffects();

// Serves the lowest slot among 0 to 1022 that needs a worker (Queued, ConvertQueued, HttpRestart,
// RtmpRestart, StreamRestart) and returns whether there was one. While MaxRunningDownloads downloads
// run, only conversions are served.
bool dispatchNextJob(const DispatchEffects& effects);

// Serves one job a second while jobs need a worker, and sleeps while none does until a job is
// handed over; ends at once when the program stops (`stopProgram`). Returns 1.
int runJobDispatcher(const DispatchEffects& effects);

// The dispatcher thread's procedure; its parameter is unused.
int JobDispatcher(int unused);

// Sets the download list's item count to StartedJobCount and redraws its visible rows.
void RefreshDownloadList();

// Starts the dispatcher thread; capture start-up calls it once, after the capture threads.
void startJobDispatcher();

}  // namespace quillix
