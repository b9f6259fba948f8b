#pragma once

#include <string>
#include <vector>

#include "base/job_types.h"
#include "engine/http_download_thread.h"

namespace quillix {

// Downloads the video-only file (the job's host and path) and the audio-only file (its audioHost
// and audioPath) a page played side by side, each whole or in the page's pieces, beside the job's
// download file, and merges the video of the one and the audio of the other into the download
// file as a stream's tracks are merged, each request with the page's header lines it may repeat.
// The two track files are removed either way.
DownloadResult downloadPairedTracks(DownloadJob& job, const std::vector<std::string>& pageLines);

}  // namespace quillix
