#include "engine/offer.h"

#include "capture/job_table.h"
#include "engine/job_naming.h"

namespace quillix {

bool OfferOpen = false;

namespace {

std::optional<int> lowestFreeSlot() {
  for (int slot = 0; slot < UsableSlots; ++slot) {
    if (JobTable[slot].currentState() == JobState::Free) return slot;
  }
  return std::nullopt;
}

void copyHttpRequest(const Detection& detection, DownloadJob& job) {
  job.host = detection.host;
  job.path = detection.path;
  job.referer = detection.referer;
  job.userAgent = detection.userAgent;
  job.cookie = detection.cookie;
  job.pageHeaders = detection.pageHeaders;
  job.stream = detection.stream;
  job.fromBrowser = detection.fromBrowser;
  job.pageTitle = detection.pageTitle;
  job.retryCount = 0;
  job.poorConnection = 0;
  job.totalBytes = 0;
  job.doneBytes = 0;
}

void copyRtmpRequest(const Detection& detection, DownloadJob& job) {
  job.rtmpServiceHost = detection.rtmpServiceHost;
  job.rtmpApp = detection.rtmpApp;
  job.rtmpSwfUrl = detection.rtmpSwfUrl;
  job.rtmpPageUrl = detection.rtmpPageUrl;
  job.rtmpTcUrl = detection.rtmpTcUrl;
  job.rtmpHost = detection.rtmpHost;
  job.rtmpPlayPath = detection.rtmpPlayPath;
  job.rtmpPort = detection.rtmpPort;
  job.doneBytes = 0;
}

}  // namespace

std::optional<int> TakeNextDetection() {
  if (OfferOpen) return std::nullopt;
  for (int row = 0; row < UsableSlots; ++row) {
    Detection& detection = DetectionTable[row];
    if (detection.offerPending.load(std::memory_order_acquire) != 1) continue;
    OfferedDetection = row;
    detection.offerPending.store(0, std::memory_order_relaxed);
    OfferOpen = true;
    return row;
  }
  return std::nullopt;
}

std::optional<int> AcceptOffer(const std::string& typedName) {
  if (!OfferOpen) return std::nullopt;  // nothing is on offer, so there is nothing to accept
  const std::optional<int> slot = lowestFreeSlot();
  if (slot) {
    const Detection& detection = DetectionTable[OfferedDetection];
    DownloadJob& job = JobTable[*slot];
    if (detection.isRtmp()) {
      copyRtmpRequest(detection, job);
    } else {
      copyHttpRequest(detection, job);
    }
    JobNames names = nameNewJob(detection, *slot, typedName);
    job.sourceExt = std::move(names.sourceExt);
    job.downloadPath = claimDownloadPath(names.downloadPath);
    job.displayName = std::move(names.displayName);
    job.outputPath = std::move(names.outputPath);
    job.convertTemplate = std::move(names.convertTemplate);
    job.handOver(JobState::Queued);
  }
  OfferOpen = false;
  return slot;
}

void DropOffer() { OfferOpen = false; }

}  // namespace quillix
