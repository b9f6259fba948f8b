#pragma once

#include <optional>
#include <string>

#include "base/job_types.h"

namespace quillix {

// A job keeps its video's duplicate key seen while it waits, downloads, converts and once it is
// done, so that the same video is not offered again. A failed job does not: a new play of a video
// whose only job failed is offered again (once: while that offer waits, the key stays seen), and a
// failed job started again takes its key back.

// Whether a job in this state keeps its video from being offered again.
bool keepsVideoFromOffers(JobState state);

// Follows a change of the job's state (called before the new state is stored, on the thread that
// hands the job over) and lets its key go or takes it back. Takes detectionLock().
void followJobKey(const DownloadJob& job, JobState next);

// The state of a job of this duplicate key: one that keeps the video from offers first, else a
// failed one, else a slot emptied since; nothing when no job has the key. The caller holds
// detectionLock(), under which jobs take their keys.
std::optional<JobState> jobStateOfKey(const std::string& seenKey);

}  // namespace quillix
