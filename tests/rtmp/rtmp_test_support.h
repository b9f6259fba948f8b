#pragma once

#include <string>
#include <vector>

#include "platform/sys/time_service.h"
#include "rtmp/amf0.h"
#include "rtmp/rtmp_connection.h"
#include "tests/peers/scripted_rtmp_server.h"

namespace quillix::rtmp::test {

// Runs the time service faster for as long as it lives: the product's waits and pauses keep
// their values and pass in a fraction of the real time.
class TimeSpeedUp {
 public:
  explicit TimeSpeedUp(double factor) { sys::setTimeSpeedUp(factor); }
  ~TimeSpeedUp() { sys::setTimeSpeedUp(1); }
  TimeSpeedUp(const TimeSpeedUp&) = delete;
  TimeSpeedUp& operator=(const TimeSpeedUp&) = delete;
};

inline RtmpConnectParams loopbackParams(uint16_t port, const std::string& playPath = "clip") {
  RtmpConnectParams params;
  params.host = "127.0.0.1";
  params.port = port;
  params.app = "vod";
  params.tcUrl = "rtmp://127.0.0.1:" + std::to_string(port) + "/vod";
  params.flashVer = "WIN 10,0,1.2,36";
  params.playPath = playPath;
  return params;
}

inline AmfObject decodeBody(const quillix::peers::ClientMessage& message) {
  AmfObject decoded;
  decoded.decode(message.body, false);
  return decoded;
}

// Pumps until the connection ends and returns every media message handed out.
inline std::vector<RtmpPacket> pumpUntilClosed(RtmpClient& client) {
  std::vector<RtmpPacket> packets;
  RtmpPacket packet;
  while (client.getNextMediaPacket(packet)) {
    RtmpPacket copy;
    copy.takeMessageFrom(packet);
    packets.push_back(std::move(copy));
  }
  return packets;
}

}  // namespace quillix::rtmp::test
