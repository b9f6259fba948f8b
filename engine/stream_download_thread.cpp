#include "engine/stream_download_thread.h"

#include <optional>
#include <string>
#include <vector>

#include "engine/job_table.h"
#include "engine/page_header_lines.h"
#include "engine/stream_job.h"
#include "engine/worker_start.h"
#include "platform/sys/threads.h"

namespace quillix {

int StreamDownloadThread(int slot) {
  // The dispatcher has handed the job over as StreamDownloading already; unlike a file download, a
  // stream starts at once, since its many requests take long enough as they are.
  DownloadJob& job = JobTable[slot];
  job.stopRequested = 0;
  job.diskFull = 0;
  job.setFailure(FailureKind::Unknown, "");
  const std::optional<std::vector<std::string>> headerLines = pageHeaderLines(job.pageHeaders);
  if (!headerLines) job.failureReason = UnsendableHeaders;
  const JobState end = headerLines ? StreamJob(job, *headerLines).run() : JobState::StreamFailed;
  job.handOver(end);
  return end == JobState::ConvertQueued ? 0 : 1;
}

void startStreamDownloadThread(int slot) { sys::startDetachedThread(StreamDownloadThread, slot); }

}  // namespace quillix
