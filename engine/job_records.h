#pragma once

#include <memory>
#include <string>

#include "base/job_types.h"
#include "store/job_store.h"

namespace quillix {

// The store of the video folder, once opened; null before, and when it could not be used.
store::JobStore* jobStore();

// The name of the store in the video folder.
inline constexpr const char* StoreFileName = "jobs.db";

// From now on every change of state of a job of the table lets its duplicate key go or takes it
// back (engine/job_keys) and is written to `store` (none: the run keeps no store), which is never
// destroyed.
void recordJobStates(std::unique_ptr<store::JobStore> store);

// The job as the store keeps it, in state `state`.
store::StoredJob storedJobOf(int slot, const DownloadJob& job, JobState state);

// Writes the progress of the running jobs that changed since the last call, in one transaction,
// and the dialog's conversion choices into the rows of the jobs that follow them once they changed.
void recordProgress();

// Records every job's progress once a second, on a thread of its own, so that no transfer waits
// for the disk.
void startProgressRecorder();

// Before the process ends with jobs running: writes out what downloads hold in memory, records
// how far every job came, removes the pieces folder of each live recording, whose joined file
// holds what was recorded, and closes the store, leaving its database file alone on the disk.
void keepJobsAtQuit();

}  // namespace quillix
