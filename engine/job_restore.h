#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/job_store.h"

namespace quillix {

// The state a job kept by an earlier run goes on in, or nothing for a job that is over. Downloads
// that were under way start again (HTTP from the bytes on the disk, streams with their finished
// pieces), an interrupted conversion is queued again, a failed job stays failed.
std::optional<JobState> resumedState(const store::StoredJob& job);

// Tidies what the process left half done for the state the job goes on in: a join that was cut
// short, the pieces folder of a recording whose joined file is converted. A recording with
// nothing joined is recorded again. The output an encoder was writing is left where it is and
// forgotten, so that the conversion, started again, writes beside it under a free name.
void tidyForResume(store::StoredJob& job, JobState& resumed);

// Entries of `videoFolder` that look like downloads (QX<n> files and folders, unfinished merges)
// and that none of `jobs` names.
std::vector<std::string> leftoverNames(const std::string& videoFolder, std::span<const store::StoredJob> jobs);

// Start-up, before capture: opens the store of the video folder, puts its unfinished jobs back
// into rows 0, 1, ... in their earlier order with their names, states and progress, lets the
// duplicate rules know them (not a failed one: its video may be offered again), and records every
// change of state from then on. Returns what the person is to be told: a store that had to be set
// aside, each row set aside because a path or setting in it is not the program's own
// (foreignPartOf) or that another row already claims, each output a conversion cut short had
// written (left in place), and the leftovers found beside a new store.
std::vector<std::string> restoreJobs(const std::string& videoFolder);

// Once capture has given up its capabilities (a thread started before would keep them) and the
// user interface is up: records the jobs' progress once a second and shows the messages of
// restoreJobs, neither making anyone wait.
void startKeepingJobs();

}  // namespace quillix
