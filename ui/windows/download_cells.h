#pragma once

#include "base/job_types.h"
#include "ui/skin/cell_info.h"

namespace quillix {

// Fills the record of one cell of the download list from the job it shows: row colours for
// every cell, the display name in column 0, the status text with its progress bar in column 1,
// and for a failed or retrying job the reason as every cell's tip. Reads the job's numbers while workers change them, so one answer may mix old and
// new values.
void describeDownloadCell(const DownloadJob& job, CellInfo& info);

// The filled share of a running download in percent, truncated: 0 while the size is unknown,
// and at least 100 (never beyond the int32 range) once more than the announced size arrived.
int32_t downloadPercent(int32_t doneBytes, int32_t totalBytes);

// What a double click on a job's row did.
enum class RowActivation { Restarted, RecordingQuestioned, OpenOutputFolder };

// The question a double click on a live recording asks.
inline constexpr const char* StopRecordingQuestion = "Stop recording and convert what was recorded?";

// A failed download is handed back to the dispatcher for a fresh start (its counters cleared,
// the state stored last; a stream keeps the segments it has on the disk); a live recording asks
// whether to stop, and on Yes its worker joins and converts what it has; any other job asks for
// its folder to be opened (download_folders.h).
RowActivation activateDownloadRow(DownloadJob& job);

}  // namespace quillix
