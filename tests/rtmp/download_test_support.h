#pragma once

#include <string>

#include "engine/job_table.h"

namespace quillix::rtmp::test {

// Fills a job slot the way job creation does for an RTMP detection, handed over as the
// dispatcher hands a queued job to its download thread.
inline DownloadJob& rtmpJob(int slot, const std::string& host, int port, const std::string& app,
                            const std::string& playPath, const std::string& downloadPath) {
  DownloadJob& job = JobTable[static_cast<size_t>(slot)];
  job.rtmpHost = host;
  job.rtmpPort = port;
  job.rtmpApp = app;
  job.rtmpTcUrl = "rtmp://" + host + ":" + std::to_string(port) + "/" + app;
  job.rtmpPlayPath = playPath;
  job.rtmpSwfUrl.clear();
  job.rtmpPageUrl.clear();
  job.downloadPath = downloadPath;
  job.sourceExt = "flv";
  job.doneBytes = 0;
  job.handOver(JobState::Downloading);
  return job;
}

}  // namespace quillix::rtmp::test
