#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rtmp/flv_format.h"

// The bytes of an FLV file made from media messages: the file header, the tags and their
// previous-tag sizes. Nothing here reads or writes anything but memory.
namespace quillix::rtmp {

using FlvFileHeader = std::array<uint8_t, FlvFileHeaderSize>;

// The file header with these type flags, followed by the first previous-tag size.
FlvFileHeader flvFileHeader(uint8_t typeFlags);

// A media message as it came from the server. Audio, video and data messages become one tag of
// their own type (the message types are the tag types); any other type is an aggregate message,
// whose payload is a run of tags.
struct FlvMessage {
  uint8_t type = 0;
  uint32_t timestamp = 0;
  std::span<const uint8_t> payload;
};

// What one file carries from one message to the next.
struct FlvOutputState {
  // The type flags of every tag so far, for the file header once the file is complete.
  uint8_t flvTypeFlags = 0;
  // True until bytes have been formatted: those then start with the file header.
  bool headerPending = true;
};

// The bytes formatted from one message: `size` bytes at the start of the buffer, and the time of
// the last tag among them.
struct FlvBytes {
  size_t size = 0;
  uint32_t timestamp = 0;
};

// Formats `message` as FLV bytes at the start of `buffer`, which grows when the bytes need more
// room. Audio and video messages too small to hold a frame, and empty aggregates, give no bytes
// (size 0). The tags of an aggregate are copied with their previous-tag sizes repaired, the last
// one's added when it is missing; each tag must lie wholly inside the payload, followed by its
// previous-tag size unless it is the last. Nothing when an aggregate breaks that rule or the
// buffer cannot grow.
std::optional<FlvBytes> formatFlvMessage(const FlvMessage& message, std::vector<uint8_t>& buffer,
                                         FlvOutputState& state);

}  // namespace quillix::rtmp
