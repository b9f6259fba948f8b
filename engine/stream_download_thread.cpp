#include "engine/stream_download_thread.h"

#include <optional>
#include <string>
#include <vector>

#include "engine/job_table.h"
#include "engine/stream_job.h"
#include "engine/worker_start.h"
#include "platform/http/request_checks.h"
#include "platform/sys/threads.h"

namespace quillix {

std::optional<std::vector<std::string>> pageHeaderLines(const HttpRequestFields& request) {
  std::vector<std::string> lines;
  for (const HeaderField& field : request.pageHeaders) {
    if (field.name.empty() || http::hasControlCharacter(field.name) || http::hasControlCharacter(field.value)) {
      return std::nullopt;
    }
    lines.push_back(field.name + ": " + field.value);
  }
  return lines;
}

int StreamDownloadThread(int slot) {
  // The dispatcher has handed the job over as StreamDownloading already; unlike a file download, a
  // stream starts at once, since its many requests take long enough as they are.
  DownloadJob& job = JobTable[slot];
  job.stopRequested = 0;
  job.diskFull = 0;
  job.setFailure(FailureKind::Unknown, "");
  const std::optional<std::vector<std::string>> headerLines = pageHeaderLines(job);
  if (!headerLines) job.failureReason = "the request's headers cannot be sent again";
  const JobState end = headerLines ? StreamJob(job, *headerLines).run() : JobState::StreamFailed;
  job.handOver(end);
  return end == JobState::ConvertQueued ? 0 : 1;
}

void startStreamDownloadThread(int slot) { sys::startDetachedThread(StreamDownloadThread, slot); }

}  // namespace quillix
