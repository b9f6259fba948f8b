#pragma once

namespace quillix {

// Downloads the RTMP job in JobTable slot `slot` into its FLV file, started anew, and hands the
// job to conversion when any byte arrived, otherwise marks it failed. Runs as a worker thread
// and returns 0.
int RtmpDownloadThread(int slot);

}  // namespace quillix
