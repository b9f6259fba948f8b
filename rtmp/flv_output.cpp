#include "rtmp/flv_output.h"

#include "rtmp/rtmp_packet.h"

namespace quillix::rtmp {

static_assert(AudioMessage == FlvAudioTag && VideoMessage == FlvVideoTag && DataMessage == FlvScriptTag);

int nextFlvBytes(RtmpClient& client, std::vector<uint8_t>& buffer, FlvOutputState& state, int32_t& mediaTimestamp) {
  // Tags are formatted straight from the message where it was read, so each message is held once.
  const RtmpPacket* message = client.nextMediaMessage();
  if (message == nullptr) return -1;
  const std::optional<FlvBytes> bytes =
      formatFlvMessage({message->messageType, message->absoluteTimestamp, message->payload()}, buffer, state);
  if (!bytes) {
    client.close();
    return -1;
  }
  if (bytes->size > 0) mediaTimestamp = static_cast<int32_t>(bytes->timestamp);
  return static_cast<int>(bytes->size);
}

}  // namespace quillix::rtmp
