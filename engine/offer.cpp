#include "engine/offer.h"

#include <mutex>
#include <optional>

#include "capture/detection_table.h"
#include "capture/held_detections.h"
#include "capture/paired_tracks.h"
#include "engine/job_naming.h"
#include "engine/job_table.h"
#include "engine/offer_facts.h"
#include "platform/sys/time_service.h"

namespace quillix {

bool OfferOpen = false;

namespace {

std::optional<int> lowestFreeSlot() {
  for (int slot = 0; slot < UsableSlots; ++slot) {
    if (JobTable[slot].currentState() == JobState::Free) return slot;
  }
  return std::nullopt;
}

}  // namespace

bool hasFailed(JobState state) {
  switch (state) {
    case JobState::ConversionFailed:
    case JobState::HttpFailed:
    case JobState::RtmpFailed:
    case JobState::StreamFailed:
      return true;
    default:
      return false;
  }
}

bool hasEnded(JobState state) {
  return state == JobState::Done || state == JobState::StreamProtected || hasFailed(state);
}

bool hasFreeSlot() { return lowestFreeSlot().has_value(); }

void freeEndedSlot(int slot) {
  if (hasEnded(JobTable[slot].currentState())) JobTable[slot].handOver(JobState::Free);
}

namespace {

// Both halves are copied: the detection's other half is empty, and a reused slot may still hold
// the request of its earlier job.
void copyRequest(const Detection& detection, DownloadJob& job) {
  static_cast<HttpRequestFields&>(job) = detection;
  static_cast<RtmpRequestFields&>(job) = detection;
  {
    // Another job's worker reads the keys of all jobs when its own fails (engine/job_keys).
    const std::lock_guard lock(detectionLock());
    job.seenKey = detection.seenKey;
  }
  job.validator.clear();
  job.expectedBytes = 0;
  job.publishWholeRanges(std::nullopt);
  job.resumeFromDisk = false;
  job.joinedTracks.clear();
  job.subtitleFiles.clear();
  job.programWritten = false;
  job.partialOutput.clear();
  job.retryCount = 0;
  job.poorConnection = 0;
  job.diskFull = 0;
  job.totalBytes = 0;
  job.doneBytes = 0;
  job.doneParts = 0;
  job.totalParts = 0;
  job.stopRequested = 0;
  job.keepsChoices = 0;
}

// The pending row committed first; while no row has been reused this is the lowest one. A file
// whose partner track may still come waits for it, and a segment for the playlist that may claim it.
std::optional<int> oldestPendingRow(int64_t now) {
  std::optional<int> oldest;
  for (int row = 0; row < UsableSlots; ++row) {
    const Detection& detection = DetectionTable[row];
    if (detection.offerPending.load(std::memory_order_acquire) != 1 || awaitsPartnerTrack(detection, now) ||
        awaitsItsPlaylist(detection, now)) {
      continue;
    }
    if (!oldest || detection.commitNumber < DetectionTable[*oldest].commitNumber) oldest = row;
  }
  return oldest;
}

}  // namespace

std::optional<int> TakeNextDetection() {
  if (OfferOpen) return std::nullopt;
  // Capture threads pair pending rows with the tracks that come after them.
  const std::lock_guard lock(detectionLock());
  const int64_t now = sys::tickMs();
  withdrawDetectionsNotOffered(now);
  const std::optional<int> row = oldestPendingRow(now);
  if (!row) return std::nullopt;
  OfferedDetection = *row;
  DetectionTable[*row].offerPending.store(0, std::memory_order_relaxed);
  OfferOpen = true;
  return row;
}

std::optional<int> AcceptOffer(const std::string& typedName, VariantQuality quality,
                               std::optional<SubtitleChoice> subtitles) {
  if (!OfferOpen) return std::nullopt;  // nothing is on offer, so there is nothing to accept
  const std::optional<int> slot = lowestFreeSlot();
  if (slot) {
    const Detection& detection = DetectionTable[OfferedDetection];
    DownloadJob& job = JobTable[*slot];
    copyRequest(detection, job);
    JobNames names = nameNewJob(detection, *slot, typedName);
    job.sourceExt = std::move(names.sourceExt);
    job.downloadPath = detection.stream == StreamKind::None || detection.isRtmp()
                           ? claimDownloadPath(names.downloadPath)
                           : claimPartsFolder(names.downloadPath);
    job.displayName = std::move(names.displayName);
    job.outputPath = std::move(names.outputPath);
    job.convertTemplate = std::move(names.convertTemplate);
    job.quality = quality;
    job.subtitles = subtitles ? std::move(*subtitles) : localeSubtitles(messagesLocale());
    job.handOver(JobState::Queued);
  }
  releaseDetection(OfferedDetection);
  OfferOpen = false;
  return slot;
}

void DropOffer() {
  if (OfferOpen) releaseDetection(OfferedDetection);
  OfferOpen = false;
}

}  // namespace quillix
