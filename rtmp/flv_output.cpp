#include "rtmp/flv_output.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <span>

#include "base/byte_cursor.h"

namespace quillix::rtmp {

using base::ByteCursor;

namespace {

constexpr std::array<uint8_t, FlvFileHeaderSize> FileHeader = {'F', 'L', 'V', 1, 0, 0, 0, 0, 9, 0, 0, 0, 0};
constexpr size_t PreviousTagSizeBytes = 4;

void putInt24(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 16);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value);
}

void putInt32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  putInt24(at + 1, value);
}

uint8_t typeFlag(uint8_t tagType) {
  if (tagType == AudioMessage) return FlvAudioPresent;
  if (tagType == VideoMessage) return FlvVideoPresent;
  return 0;
}

// Media messages too small to hold a frame are not written.
bool isTooSmall(const RtmpPacket& packet) {
  return (packet.messageType == VideoMessage && packet.bodySize <= 5) ||
         (packet.messageType == AudioMessage && packet.bodySize <= 1);
}

bool isSingleTag(uint8_t messageType) {
  return messageType == AudioMessage || messageType == VideoMessage || messageType == DataMessage;
}

// How an aggregate message (a run of FLV tags) is written out.
struct AggregatePlan {
  // Previous-tag sizes to write over the copied body: (offset in the body, value).
  std::vector<std::pair<size_t, uint32_t>> repairs;
  // The last tag lacks its previous-tag size, which then follows the body.
  bool appendLastSize = false;
  uint32_t lastSize = 0;
  uint8_t typeFlags = 0;
  uint32_t lastTimestamp = 0;
};

// Walks the embedded tags. Each must lie wholly inside the body and be followed by its 4-byte
// previous-tag size, except the last, whose size may be missing altogether; anything else is
// malformed.
std::optional<AggregatePlan> planAggregate(std::span<const uint8_t> body) {
  AggregatePlan plan;
  size_t position = 0;
  while (position < body.size()) {
    ByteCursor tag(body.subspan(position));
    if (tag.remaining() < FlvTagHeaderSize) return std::nullopt;
    const uint8_t type = *tag.readByte();
    const uint32_t dataSize = *tag.readInt24();
    const uint32_t time = *tag.readInt24();
    const uint8_t timeHigh = *tag.readByte();
    if (!tag.skip(3) || !tag.skip(dataSize)) return std::nullopt;
    const uint32_t tagSize = dataSize + static_cast<uint32_t>(FlvTagHeaderSize);
    plan.typeFlags |= typeFlag(type);
    plan.lastTimestamp = time | (uint32_t{timeHigh} << 24);
    const size_t sizeOffset = position + tagSize;
    if (tag.remaining() == 0) {
      plan.appendLastSize = true;
      plan.lastSize = tagSize;
      return plan;
    }
    const auto previousTagSize = tag.readInt32();
    if (!previousTagSize) return std::nullopt;
    if (*previousTagSize != tagSize) plan.repairs.emplace_back(sizeOffset, tagSize);
    position = sizeOffset + PreviousTagSizeBytes;
  }
  return plan;
}

bool ensureRoom(std::vector<uint8_t>& buffer, size_t needed) {
  if (buffer.size() >= needed) return true;
  try {
    buffer.resize(needed);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

int nextFlvBytes(RtmpClient& client, std::vector<uint8_t>& buffer, uint32_t* timestampOut, FlvOutputState& state,
                 int32_t& mediaTimestamp) {
  // Tags are formatted straight from the message where it was read, so each message is held once.
  const RtmpPacket* message = client.nextMediaMessage();
  if (message == nullptr) return -1;
  const RtmpPacket& packet = *message;
  if (isTooSmall(packet)) return 0;
  const auto body = packet.payload();
  const bool singleTag = isSingleTag(packet.messageType);

  std::optional<AggregatePlan> plan;
  if (!singleTag) {
    if (body.empty()) return 0;
    plan = planAggregate(body);
    if (!plan) {
      client.close();
      return -1;
    }
  }

  const size_t fileHeader = state.headerPending ? FlvFileHeaderSize : 0;
  const size_t tagFraming = singleTag ? FlvTagHeaderSize + PreviousTagSizeBytes : 0;
  const size_t appended = plan && plan->appendLastSize ? PreviousTagSizeBytes : 0;
  const size_t size = body.size() + fileHeader + tagFraming + appended;
  if (!ensureRoom(buffer, size + 4)) return -1;

  uint8_t* out = buffer.data();
  if (state.headerPending) out = std::copy(FileHeader.begin(), FileHeader.end(), out);
  if (singleTag) {
    state.flvTypeFlags |= typeFlag(packet.messageType);
    mediaTimestamp = static_cast<int32_t>(packet.absoluteTimestamp);
    const auto time = static_cast<uint32_t>(mediaTimestamp);
    out[0] = packet.messageType;
    putInt24(out + 1, packet.bodySize);
    putInt24(out + 4, time);
    out[7] = static_cast<uint8_t>(time >> 24);
    putInt24(out + 8, 0);
    out += FlvTagHeaderSize;
  }
  uint8_t* const bodyOut = out;
  out = std::copy(body.begin(), body.end(), out);
  if (singleTag) {
    putInt32(out, packet.bodySize + static_cast<uint32_t>(FlvTagHeaderSize));
  } else {
    for (const auto& [offset, value] : plan->repairs) putInt32(bodyOut + offset, value);
    if (plan->appendLastSize) putInt32(out, plan->lastSize);
    state.flvTypeFlags |= plan->typeFlags;
    mediaTimestamp = static_cast<int32_t>(plan->lastTimestamp);
  }
  if (timestampOut != nullptr) *timestampOut = static_cast<uint32_t>(mediaTimestamp);
  state.headerPending = false;
  return static_cast<int>(size);
}

}  // namespace quillix::rtmp
