#include "engine/job_keys.h"

#include <mutex>

#include "capture/detection_table.h"
#include "engine/job_table.h"
#include "engine/offer.h"

namespace quillix {
namespace {

// Reads other jobs' keys under detectionLock(), which AcceptOffer also holds while it writes one.
bool anotherJobKeeps(const DownloadJob& job) {
  for (int slot = 0; slot < UsableSlots; ++slot) {
    const DownloadJob& other = JobTable[slot];
    if (&other != &job && keepsVideoFromOffers(other.currentState()) && other.seenKey == job.seenKey) return true;
  }
  return false;
}

}  // namespace

bool keepsVideoFromOffers(JobState state) { return state != JobState::Free && !hasFailed(state); }

void followJobKey(const DownloadJob& job, JobState next) {
  const bool keptBefore = keepsVideoFromOffers(job.currentState());
  const bool keptAfter = keepsVideoFromOffers(next);
  if (job.seenKey.empty() || keptBefore == keptAfter) return;
  const std::lock_guard lock(detectionLock());
  if (keptAfter) {
    rememberSeenKey(job.seenKey);
  } else if (hasFailed(next) && !anotherJobKeeps(job) && !isKeyAwaitingAnswer(job.seenKey)) {
    // A new play of the video waiting for its answer keeps the key, or it would be offered twice.
    forgetSeenKey(job.seenKey);
  }
}

std::optional<JobState> jobStateOfKey(const std::string& seenKey) {
  std::optional<JobState> found;
  for (int slot = 0; slot < UsableSlots && !seenKey.empty(); ++slot) {
    const DownloadJob& job = JobTable[slot];
    if (job.seenKey != seenKey) continue;
    const JobState state = job.currentState();
    if (keepsVideoFromOffers(state)) return state;
    if (!found || *found == JobState::Free) found = state;
  }
  return found;
}

}  // namespace quillix
