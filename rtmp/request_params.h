#pragma once

#include "engine/job_table.h"
#include "rtmp/rtmp_connection.h"

namespace quillix::rtmp {

// The connect and play values of a sniffed request, as the program replays them.
RtmpConnectParams paramsFor(const RtmpRequestFields& request);

}  // namespace quillix::rtmp
