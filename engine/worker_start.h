#pragma once

namespace quillix {

// The worker threads the dispatcher starts, each with the job's slot index by value. A worker
// reads the index first and owns the job from then on.
void startHttpDownloadThread(int slot);
void startRtmpDownloadThread(int slot);
void startConversionWorker(int slot);
void startStreamDownloadThread(int slot);

}  // namespace quillix
