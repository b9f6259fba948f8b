#pragma once

#include <cstdint>
#include <vector>

#include "rtmp/flv_tags.h"
#include "rtmp/rtmp_connection.h"

namespace quillix::rtmp {

// Takes the next audio, video, data or aggregate message from the client and formats it with
// formatFlvMessage at the start of `buffer`. Returns the number of bytes to write, 0 when the
// message gave nothing to write, or -1 when the stream has ended or the message could not be
// formatted (the connection is then closed). `mediaTimestamp`, the download's running time,
// follows the tags written.
int nextFlvBytes(RtmpClient& client, std::vector<uint8_t>& buffer, FlvOutputState& state, int32_t& mediaTimestamp);

}  // namespace quillix::rtmp
