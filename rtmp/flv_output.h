#pragma once

#include <cstdint>
#include <vector>

#include "rtmp/rtmp_connection.h"
#include "rtmp/rtmp_packet.h"

namespace quillix::rtmp {

// Type flags of the FLV file header, written at FlvTypeFlagsOffset once the download ends.
inline constexpr uint8_t FlvAudioPresent = 0x04;
inline constexpr uint8_t FlvVideoPresent = 0x01;
inline constexpr long FlvTypeFlagsOffset = 4;
inline constexpr size_t FlvFileHeaderSize = 13;
inline constexpr size_t FlvTagHeaderSize = 11;

// What one download carries from one call of nextFlvBytes to the next.
struct FlvOutputState {
  uint8_t flvTypeFlags = 0;
  // True until a call has returned bytes to write: those bytes then start with the file header.
  bool headerPending = true;
};

// Takes the next audio, video, data or aggregate message from the client and formats it as FLV
// tags at the start of `buffer`, which grows when a message needs more room. Returns the number
// of bytes to write, 0 when the message gave nothing to write, or -1 when the stream has ended,
// the buffer cannot grow, or an aggregate message is malformed (the connection is then closed).
// Tag times come from `mediaTimestamp`, the download's running timestamp.
int nextFlvBytes(RtmpClient& client, std::vector<uint8_t>& buffer, uint32_t* timestampOut, FlvOutputState& state,
                 int32_t& mediaTimestamp);

}  // namespace quillix::rtmp
