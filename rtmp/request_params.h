#pragma once

#include "base/job_types.h"
#include "rtmp/rtmp_connection.h"

namespace quillix::rtmp {

// The connect and play values of a sniffed request, as the program replays them.
RtmpConnectParams paramsFor(const RtmpRequestFields& request);

}  // namespace quillix::rtmp
