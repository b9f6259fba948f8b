#pragma once

#include "capture/job_table.h"
#include "rtmp/rtmp_connection.h"

namespace quillix::rtmp {

// The connect and play values of a sniffed request, as the program replays them.
RtmpConnectParams paramsFor(const RtmpRequestFields& request);

// Downloads the RTMP job in JobTable slot `slot` into its FLV file, started anew, and hands the
// job to conversion when any byte arrived, otherwise marks it failed. Runs as a worker thread
// and returns 0.
int RtmpDownloadThread(int slot);

}  // namespace quillix::rtmp
