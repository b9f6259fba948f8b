#include "rtmp/flv_tags.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/byte_cursor.h"

namespace quillix::rtmp {

using base::ByteCursor;

namespace {

void putInt24(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 16);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value);
}

void putPreviousTagSize(uint8_t* out, uint32_t size) {
  out[0] = static_cast<uint8_t>(size >> 24);
  putInt24(out + 1, size);
}

// The bytes a tag holding `dataSize` bytes takes, its previous-tag size included.
size_t flvTagBytes(size_t dataSize) { return FlvTagHeaderSize + dataSize + FlvPreviousTagSizeBytes; }

// Writes at `out`, which has room for flvTagBytes(data.size()), a tag of `tagType` at `timestamp`
// holding `data`, and its previous-tag size.
void putFlvTag(uint8_t* out, uint8_t tagType, uint32_t timestamp, std::span<const uint8_t> data) {
  const auto dataSize = static_cast<uint32_t>(data.size());
  out[0] = tagType;
  putInt24(out + 1, dataSize);
  putInt24(out + 4, timestamp);
  out[7] = static_cast<uint8_t>(timestamp >> 24);
  putInt24(out + 8, 0);
  out = std::copy(data.begin(), data.end(), out + FlvTagHeaderSize);
  putPreviousTagSize(out, dataSize + static_cast<uint32_t>(FlvTagHeaderSize));
}

// The flag a tag of this type sets in the file header; 0 for tags that set none.
uint8_t flvTypeFlag(uint8_t tagType) {
  if (tagType == FlvAudioTag) return FlvAudioPresent;
  if (tagType == FlvVideoTag) return FlvVideoPresent;
  return 0;
}

// Media messages too small to hold a frame are not written.
bool isTooSmall(const FlvMessage& message) {
  return (message.type == FlvVideoTag && message.payload.size() <= 5) ||
         (message.type == FlvAudioTag && message.payload.size() <= 1);
}

bool isSingleTag(uint8_t messageType) {
  return messageType == FlvAudioTag || messageType == FlvVideoTag || messageType == FlvScriptTag;
}

// How an aggregate message (a run of FLV tags) is written out.
struct AggregatePlan {
  // Previous-tag sizes to write over the copied payload: (offset in the payload, value).
  std::vector<std::pair<size_t, uint32_t>> repairs;
  // The last tag lacks its previous-tag size, which then follows the payload.
  bool appendLastSize = false;
  uint32_t lastSize = 0;
  uint8_t typeFlags = 0;
  uint32_t lastTimestamp = 0;
};

// Walks the embedded tags; nothing when one of them breaks the rule formatFlvMessage states.
std::optional<AggregatePlan> planAggregate(std::span<const uint8_t> payload) {
  AggregatePlan plan;
  size_t position = 0;
  while (position < payload.size()) {
    ByteCursor tag(payload.subspan(position));
    if (tag.remaining() < FlvTagHeaderSize) return std::nullopt;
    const uint8_t type = *tag.readByte();
    const uint32_t dataSize = *tag.readInt24();
    const uint32_t time = *tag.readInt24();
    const uint8_t timeHigh = *tag.readByte();
    if (!tag.skip(3) || !tag.skip(dataSize)) return std::nullopt;
    const uint32_t tagSize = dataSize + static_cast<uint32_t>(FlvTagHeaderSize);
    plan.typeFlags |= flvTypeFlag(type);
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
    position = sizeOffset + FlvPreviousTagSizeBytes;
  }
  return plan;
}

// Gives `buffer` room for `needed` bytes; false when memory for them cannot be had.
bool ensureRoom(std::vector<uint8_t>& buffer, size_t needed) {
  if (buffer.size() >= needed) return true;
  try {
    buffer.resize(needed);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

size_t headerBytes(const FlvOutputState& state) { return state.headerPending ? FlvFileHeaderSize : 0; }

// Writes the file header at `out` when the file still lacks it; returns where the tags go. The
// type flags stay 0: they are known only once the file is complete.
uint8_t* startFile(uint8_t* out, FlvOutputState& state) {
  if (!state.headerPending) return out;
  state.headerPending = false;
  const FlvFileHeader header = flvFileHeader(0);
  return std::copy(header.begin(), header.end(), out);
}

std::optional<FlvBytes> formatSingleTag(const FlvMessage& message, std::vector<uint8_t>& buffer,
                                        FlvOutputState& state) {
  const size_t size = headerBytes(state) + flvTagBytes(message.payload.size());
  if (!ensureRoom(buffer, size)) return std::nullopt;
  putFlvTag(startFile(buffer.data(), state), message.type, message.timestamp, message.payload);
  state.flvTypeFlags |= flvTypeFlag(message.type);
  return FlvBytes{size, message.timestamp};
}

std::optional<FlvBytes> formatAggregate(std::span<const uint8_t> payload, std::vector<uint8_t>& buffer,
                                        FlvOutputState& state) {
  if (payload.empty()) return FlvBytes{};
  const std::optional<AggregatePlan> plan = planAggregate(payload);
  if (!plan) return std::nullopt;
  const size_t appended = plan->appendLastSize ? FlvPreviousTagSizeBytes : 0;
  const size_t size = headerBytes(state) + payload.size() + appended;
  if (!ensureRoom(buffer, size)) return std::nullopt;
  uint8_t* const tags = startFile(buffer.data(), state);
  uint8_t* const end = std::copy(payload.begin(), payload.end(), tags);
  for (const auto& [offset, value] : plan->repairs) putPreviousTagSize(tags + offset, value);
  if (plan->appendLastSize) putPreviousTagSize(end, plan->lastSize);
  state.flvTypeFlags |= plan->typeFlags;
  return FlvBytes{size, plan->lastTimestamp};
}

}  // namespace

FlvFileHeader flvFileHeader(uint8_t typeFlags) {
  return {'F', 'L', 'V', 1, typeFlags, 0, 0, 0, FlvHeaderSize, 0, 0, 0, 0};
}

std::optional<FlvBytes> formatFlvMessage(const FlvMessage& message, std::vector<uint8_t>& buffer,
                                         FlvOutputState& state) {
  if (isTooSmall(message)) return FlvBytes{};
  if (isSingleTag(message.type)) return formatSingleTag(message, buffer, state);
  return formatAggregate(message.payload, buffer, state);
}

}  // namespace quillix::rtmp
