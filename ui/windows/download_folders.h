#pragma once

#include <string>

#include "base/job_types.h"

namespace quillix {

// The folder "Click here for downloaded videos ..." opens: the output folder, or the program's
// video folder when no output folder is set (a special folder the desktop does not have) or it is
// not there (removed since it was chosen). Never empty.
std::string downloadsFolder();

// The folder a double click on a job's row opens. A finished job's (Done or ConversionFailed)
// is the folder that holds its file: its output file, else its download where that was kept;
// every other row, and a finished job whose files are gone, opens downloadsFolder(). Never empty.
std::string folderOfJob(const DownloadJob& job);

}  // namespace quillix
