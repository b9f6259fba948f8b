#pragma once

namespace quillix {

// Downloads the stream job in `slot` (an HLS playlist or a DASH manifest): reads the playlist with
// the page's own headers, fetches its segments side by side into the job's parts folder, joins
// them into one file in the video folder and ends in ConvertQueued with that file as the
// download (returns 0). A live stream is recorded until it ends or the person stops it. A stream
// under DRM ends in StreamProtected with nothing written; any other failure in StreamFailed with
// the finished segments kept for a restart (both return 1), with `diskFull` set when a write
// would have left less than the disk reserve free.
int StreamDownloadThread(int slot);

}  // namespace quillix
